/*
 * Keeps an install back while the model is busy and runs it once activityEnded() finds the model
 * idle. A background check only notes its time, in memory.
 */
#include "app/model/status/Updater.hpp"

#include "core/wording/LocalizedText.hpp"

namespace tandrel::model {

Updater::Updater(const UserDefaults& defaults, const Clock& clock, QObject* parent)
    : QObject(parent), defaults_(defaults), clock_(clock) {}

std::string Updater::packageManagerSentence() {
    return localized(
        "Tandrel is updated by your system's package manager. Use it to check for updates.");
}

bool Updater::checksAutomatically() const {
    const auto value = defaults_.value(automaticChecksKey);
    // A stored string "false" is not a Boolean and so gives true.
    return value && value->is_boolean() ? value->get<bool>() : true;
}

void Updater::checkIfDue() {
    if (!checksAutomatically()) return;
    const Date now = clock_.now();
    // Only a due check moves the time, so that asking often does not postpone the next one.
    if (!UpdatePolicy::shouldCheck(lastChecked_, now, UpdatePolicy::checkInterval)) return;
    lastChecked_ = now;
}

bool Updater::holdUnlessIdle(Action action, const std::string& version) {
    const UpdatePolicy::Activity activity = currentActivity();
    if (activity == UpdatePolicy::Activity::idle) return false;
    // A later install replaces one still waiting.
    installWhenIdle_ = std::move(action);
    setStanding(UpdatePolicy::Standing::waitingUntilIdle(version, activity));
    return true;
}

void Updater::activityEnded() {
    Q_EMIT activityHasEnded();
    if (!installWhenIdle_ || currentActivity() != UpdatePolicy::Activity::idle) return;
    // Taken out and emptied before the call, so that an action which calls holdUnlessIdle() again
    // does not lose what it stores there.
    Action action = std::move(installWhenIdle_);
    installWhenIdle_ = nullptr;
    action();
}

void Updater::setStanding(UpdatePolicy::Standing standing) {
    if (standing == standing_) return;
    standing_ = std::move(standing);
    Q_EMIT standingChanged();
}

}  // namespace tandrel::model
