#pragma once
// Software updates. Linux installs updates through the package manager, so no update
// framework is loaded: the controller is never made, a background check records when
// it was due and starts nothing, and a user's check does nothing. What stays is the
// rule that an install waiting for the application to be idle runs once it is.

#include "core/policy/UpdatePolicy.hpp"
#include "core/util/Clock.hpp"
#include "platform/defaults/UserDefaults.hpp"

#include <QObject>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel::model {

class Updater final : public QObject {
    Q_OBJECT
public:
    using Action = std::function<void()>;

    // The settings key of the background checks' switch.
    static constexpr std::string_view automaticChecksKey = "checksForUpdatesAutomatically";

    // `defaults` and `clock` must outlive the updater.
    Updater(const UserDefaults& defaults, const Clock& clock, QObject* parent = nullptr);

    // Where updates come from, as the menu and the settings say it.
    static std::string packageManagerSentence();

    // The setting's value when it is a Boolean; true when absent or of another kind.
    bool checksAutomatically() const;

    // The background check: records the moment when one is due.
    void checkIfDue();
    // The user's check; nothing serves it here.
    void checkNow() {}
    // Keeps `action` back while the model is busy; false when it may run at once.
    bool holdUnlessIdle(Action action, const std::string& version);
    // Runs an install that waited, once the model is idle.
    void activityEnded();

    // What the model is doing; the model installs its own function.
    std::function<UpdatePolicy::Activity()> currentActivity = [] {
        return UpdatePolicy::Activity::idle;
    };
    const UpdatePolicy::Standing& standing() const { return standing_; }
    void setStanding(UpdatePolicy::Standing standing);
    std::optional<Date> lastChecked() const { return lastChecked_; }

Q_SIGNALS:
    void standingChanged();
    // Told at every activityEnded(), whether or not an install waited.
    void activityHasEnded();

private:
    const UserDefaults& defaults_;
    const Clock& clock_;
    Action installWhenIdle_;
    UpdatePolicy::Standing standing_ = UpdatePolicy::Standing::neverChecked();
    std::optional<Date> lastChecked_;
};

}  // namespace tandrel::model
