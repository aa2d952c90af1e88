/*
 * Restores the lock's switch from the settings at construction; anything but a stored boolean true
 * means off.
 */
#include "Apps/TandrelMac/model/AppLock.hpp"

#include "core/LaunchAtLoginState.hpp"

namespace tandrel::model {

AppLock::AppLock(UserDefaults& defaults, QObject* parent) : QObject(parent), defaults_(defaults) {
    const auto stored = defaults_.value(AppLockRule::defaultsKey);
    enabled_ = stored && stored->is_boolean() && stored->get<bool>();
}

}  // namespace tandrel::model
