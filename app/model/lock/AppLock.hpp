#pragma once
// The application lock: covers the main window (and the settings window) with a locked
// screen whenever the application stops being the active one, and uncovers them only
// after the machine's owner authenticates. Backups, the scheduling loop and the tray
// panel go on while locked. The on/off switch is kept in the settings.

#include "app/platform/Authenticator.hpp"
#include "platform/defaults/UserDefaults.hpp"

#include <QObject>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel::model {

// How the lock asks the machine's owner to prove who they are.
using Authenticator = qtplatform::Authenticator;

class AppLock final : public QObject {
    Q_OBJECT
public:
    enum class State { unlocked, locked };

    static constexpr std::string_view notAvailableSentence =
        "This computer has no login password set for you, so there is nothing to lock with.";
    static constexpr std::string_view reason = "unlock Tandrel";
    static constexpr std::string_view turnOnReason = "turn on the lock";
    static constexpr std::string_view notConfirmedSentence =
        "Your password was not accepted, so the lock stays off.";
    static constexpr std::string_view refusedSentence =
        "That password was not accepted, so Tandrel is still locked. Try again with your "
        "login password.";

    // Unlocked; enabled as stored under AppLockRule::defaultsKey (absent reads as off).
    explicit AppLock(UserDefaults& defaults, QObject* parent = nullptr);
    ~AppLock() override;

    State state() const { return state_; }
    bool enabled() const { return enabled_; }

    // Says availabilityChanged: a view built before the authenticator was given must
    // learn that the machine can lock after all.
    void setAuthenticator(std::unique_ptr<Authenticator> authenticator);
    // Nothing when the machine can lock; otherwise the sentence that says why not.
    std::optional<std::string> availability();
    // False, changing nothing, when the machine cannot lock or its owner does not
    // authenticate; otherwise switches the lock on (the window locks the next time the
    // application is left). Asking first proves the password is known and set, so
    // nobody locks themselves out of their own window.
    bool turnOn();
    // Switches the lock off and uncovers the windows. While locked this needs the same
    // authentication as unlocking: false, changing nothing, when it is not given.
    bool turnOff();
    // At start-up: a lock that is on locks the window, or is switched off when the
    // machine can no longer authenticate.
    void restore();
    // The application stopped being the active one: locks when the lock is on.
    void applicationDeactivated();
    // Asks for authentication; unlocked only when it is given. A password that was not
    // accepted is said in refusal(); a cancelled prompt says nothing.
    void unlock();
    // Why the last unlocking failed; nothing after a success, a cancel or a new lock.
    const std::optional<std::string>& refusal() const { return refusal_; }

Q_SIGNALS:
    void stateChanged();
    void enabledChanged();
    void refusalChanged();
    void availabilityChanged();

private:
    void setState(State state);
    void setEnabled(bool enabled);
    void setRefusal(std::optional<std::string> refusal);

    UserDefaults& defaults_;
    std::unique_ptr<Authenticator> authenticator_;
    State state_ = State::unlocked;
    bool enabled_ = false;
    std::optional<std::string> refusal_;
};

}  // namespace tandrel::model
