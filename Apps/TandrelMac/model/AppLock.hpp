#pragma once
// The application lock: covers the main window until the owner authenticates. Built
// here as far as the model's construction needs (its state and its stored switch);
// authentication and locking on deactivation come with the lock itself.

#include "platform/defaults/UserDefaults.hpp"

#include <QObject>

#include <string>

namespace tandrel::model {

class AppLock final : public QObject {
    Q_OBJECT
public:
    enum class State { unlocked, locked };

    // Unlocked; enabled as stored under AppLockRule::defaultsKey (absent reads as off).
    explicit AppLock(UserDefaults& defaults, QObject* parent = nullptr);

    State state() const { return state_; }
    bool enabled() const { return enabled_; }

Q_SIGNALS:
    void stateChanged();
    void enabledChanged();

private:
    UserDefaults& defaults_;
    State state_ = State::unlocked;
    bool enabled_ = false;
};

}  // namespace tandrel::model
