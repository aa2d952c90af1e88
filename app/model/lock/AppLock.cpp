/*
 * Keeps two separate facts, whether the lock is switched on and whether the windows are covered
 * right now, and moves both through setters that signal only real changes. restore() and
 * applicationDeactivated() cover the windows without asking; unlock(), and turnOff() while locked,
 * uncover them only after the authenticator agrees. The switch is loaded from the defaults on
 * construction and written back by setEnabled, while the locked state and the refusal message live
 * in memory only.
 */
#include "app/model/lock/AppLock.hpp"

#include "core/policy/LaunchAtLoginState.hpp"
#include "core/wording/LocalizedText.hpp"

namespace tandrel::model {

AppLock::AppLock(UserDefaults& defaults, QObject* parent) : QObject(parent), defaults_(defaults) {
    const auto stored = defaults_.value(AppLockRule::defaultsKey);
    // A stored value of another type, such as the number 1 or the text "true", reads as off.
    enabled_ = stored && stored->is_boolean() && stored->get<bool>();
}

AppLock::~AppLock() = default;

void AppLock::setAuthenticator(std::unique_ptr<Authenticator> authenticator) {
    authenticator_ = std::move(authenticator);
    Q_EMIT availabilityChanged();
}

std::optional<std::string> AppLock::availability() {
    if (authenticator_ && authenticator_->available()) return std::nullopt;
    return localized(notAvailableSentence);
}

bool AppLock::turnOn() {
    // An empty availability() means authenticator_ is set, so the call after || cannot meet a null
    // pointer.
    if (availability() || !authenticator_->authenticate(localized(turnOnReason))) return false;
    setEnabled(true);
    return true;
}

bool AppLock::turnOff() {
    // Whoever sits at a locked machine must not be able to switch the lock off.
    if (state_ == State::locked &&
        !(authenticator_ && authenticator_->authenticate(localized(reason))))
        return false;
    setEnabled(false);
    setState(State::unlocked);
    return true;
}

void AppLock::restore() {
    if (!enabled_) return;
    if (availability()) {
        setEnabled(false);
        setState(State::unlocked);
        return;
    }
    setState(State::locked);
}

void AppLock::applicationDeactivated() {
    if (!enabled_) return;
    // A new lock starts without the last attempt's message.
    if (state_ == State::unlocked) setRefusal(std::nullopt);
    setState(State::locked);
}

void AppLock::unlock() {
    const bool granted = authenticator_ && authenticator_->authenticate(localized(reason));
    // Asked only after a failed attempt, so that a cancel clears the message instead of showing
    // refusedSentence.
    const bool cancelled = !granted && authenticator_ && authenticator_->lastWasCancelled();
    setRefusal(granted || cancelled ? std::nullopt
                                    : std::optional<std::string>(localized(refusedSentence)));
    setState(granted ? State::unlocked : State::locked);
}

void AppLock::setRefusal(std::optional<std::string> refusal) {
    if (refusal == refusal_) return;
    refusal_ = std::move(refusal);
    Q_EMIT refusalChanged();
}

void AppLock::setState(State state) {
    if (state == state_) return;
    state_ = state;
    Q_EMIT stateChanged();
}

void AppLock::setEnabled(bool enabled) {
    try {
        defaults_.set(AppLockRule::defaultsKey, enabled);
    } catch (const std::exception&) {
        // The switch still holds for this run.
    }
    if (enabled == enabled_) return;
    enabled_ = enabled;
    Q_EMIT enabledChanged();
}

}  // namespace tandrel::model
