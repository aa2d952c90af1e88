#pragma once
// How the application meets the machine it runs on: whether it opens at login
// (LaunchAtLoginState), whether it starts locked (AppLockRule), and whether a restore
// brought application settings back (PreferencesAdvice).

#include "platform/files/FileManager.hpp"

#include <string>
#include <string_view>

namespace tandrel {

class LaunchAtLoginState {
public:
    enum class Kind { unavailable, enabled, off, waitingForApproval };

    // The login item's status numbers. On Linux the login item is an XDG autostart
    // entry, and autostartStatus() gives the number that stands for what was found.
    static constexpr int notRegistered = 0;
    static constexpr int statusEnabled = 1;
    static constexpr int requiresApproval = 2;
    static constexpr int notFound = 3;

    static LaunchAtLoginState unavailable(std::string reason) {
        return LaunchAtLoginState(Kind::unavailable, std::move(reason));
    }
    static LaunchAtLoginState enabled() { return LaunchAtLoginState(Kind::enabled, {}); }
    static LaunchAtLoginState off() { return LaunchAtLoginState(Kind::off, {}); }
    static LaunchAtLoginState waitingForApproval() {
        return LaunchAtLoginState(Kind::waitingForApproval, {});
    }

    // 0 and 3 are off, 1 enabled, 2 waiting for approval; any other number is
    // unavailable with a sentence saying it was not recognised.
    static LaunchAtLoginState fromServiceStatus(int status);
    // The status number of an autostart entry: no entry, or one marked hidden (which
    // the desktop treats as deleted), is not registered; an entry whose program is
    // missing is not found; otherwise it is enabled. Approval is never asked for.
    static int autostartStatus(bool entryExists, bool entryHidden, bool programExists);

    Kind kind() const { return kind_; }
    // The reason of unavailable; empty otherwise.
    const std::string& reason() const { return reason_; }
    // True only for enabled.
    bool canRunUnattended() const { return kind_ == Kind::enabled; }
    // Whether backups run without the window being open, for the schedule settings.
    std::string scheduleClaim(bool isScheduled) const;

    friend bool operator==(const LaunchAtLoginState&, const LaunchAtLoginState&) = default;

private:
    LaunchAtLoginState(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {}
    Kind kind_;
    std::string reason_;
};

namespace AppLockRule {

// The settings key of the application lock's on/off switch.
inline constexpr std::string_view defaultsKey = "tandrel.appLock.enabled";

// True only when the lock is on and the machine can authenticate its owner; a lock
// that cannot be opened again never locks the application.
inline bool shouldStartLocked(bool enabled, bool canAuthenticate) {
    return enabled && canAuthenticate;
}

}  // namespace AppLockRule

namespace PreferencesAdvice {

// The home-relative folder where applications keep their settings; many keep more of
// their state in ".local/share" beside it.
inline constexpr std::string_view relativePath = ".config";

// Whether a settings folder lies within `depth` folder levels below `folder` (depth 1:
// directly inside it): one named exactly ".config", or a "share" inside a ".local". A
// folder that cannot be listed counts as empty; a link is no folder, so the search
// cannot go round in circles.
bool settingsLanded(const std::string& folder, int depth,
                    const FileManager& fileManager = FileManager::standard());

// Said after a restore that brought settings back.
const std::string& afterRestore();
// Said where a copy of settings is made while the user is logged in.
const std::string& whenCopied();

}  // namespace PreferencesAdvice

}  // namespace tandrel
