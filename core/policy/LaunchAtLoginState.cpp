/*
 * Turns what is known about the login entry into a state, and that state into the sentence shown
 * about scheduled backups. autostartStatus reduces three facts to a status number,
 * fromServiceStatus maps the number to a state, and scheduleClaim words it. Separately, a bounded
 * folder search tells whether application settings are present below a folder, with two fixed
 * texts of advice about them.
 */
#include "core/policy/LaunchAtLoginState.hpp"

#include "core/wording/LocalizedText.hpp"

namespace tandrel {

LaunchAtLoginState LaunchAtLoginState::fromServiceStatus(int status) {
    switch (status) {
        case notRegistered:
        case notFound:
            return off();
        case statusEnabled:
            return enabled();
        case requiresApproval:
            return waitingForApproval();
        // Numbers outside 0 to 3 end here, so an unexpected status is never reported as enabled or
        // off.
        default:
            return unavailable(
                localized("The desktop reported a state Tandrel does not "
                          "recognize."));
    }
}

// The order settles overlaps: a hidden entry whose program is missing gives notRegistered, not
// notFound. fromServiceStatus turns both into off.
int LaunchAtLoginState::autostartStatus(bool entryExists, bool entryHidden, bool programExists) {
    if (!entryExists || entryHidden) return notRegistered;
    if (!programExists) return notFound;
    return statusEnabled;
}

std::string LaunchAtLoginState::scheduleClaim(bool isScheduled) const {
    // Without a schedule the state does not matter, so this comes before the switch.
    if (!isScheduled) return localized("Tandrel will not back up on its own.");
    switch (kind_) {
        case Kind::enabled:
            return localized(
                "Tandrel starts in the tray when you log in, so backups keep happening without "
                "you opening anything. A computer that is asleep or shut down still cannot back "
                "up.");
        case Kind::off:
            return localized("Scheduled backups run while Tandrel is open.");
        case Kind::waitingForApproval:
            return localized(
                "Waiting for you to allow Tandrel in Settings, Startup Applications. Until then "
                "backups only run while it is open.");
        case Kind::unavailable:
            // The reason follows directly, so the space that ends the localized sentence has to
            // stay.
            return localized("Backups run while Tandrel is open. ") + reason_;
    }
    // Each Kind returns above; this gives a result even for a value outside the enum.
    return localized("Scheduled backups run while Tandrel is open.");
}

namespace {

// Depth-first search that stops at the first match. isLocal says whether `folder` was itself
// reached as a ".local", the one place where "share" counts. With depth 2, ".local/share" is
// found: ".local" is entered with depth 1 and its entries are read. With depth 1, ".local" is
// entered with depth 0 and returns at once.
bool settingsBelow(const std::string& folder, bool isLocal, int depth,
                   const FileManager& fileManager) {
    if (depth <= 0) return false;
    const auto entries = fileManager.contentsOfFolder(folder);
    if (!entries) return false;
    for (const FileManager::Entry& entry : *entries) {
        // An entry whose type is unknown is treated as no folder and is not entered.
        if (!entry.isFolder.value_or(false)) continue;
        if (entry.name == ".config" || (isLocal && entry.name == "share")) return true;
        if (settingsBelow(folder + "/" + entry.name, entry.name == ".local", depth - 1,
                          fileManager))
            return true;
    }
    return false;
}

}  // namespace

bool PreferencesAdvice::settingsLanded(const std::string& folder, int depth,
                                       const FileManager& fileManager) {
    return settingsBelow(folder, false, depth, fileManager);
}

const std::string& PreferencesAdvice::afterRestore() {
    static const std::string text = localized(
        "Your settings are back as files. The desktop and many apps read them only when they "
        "start, so log out and back in before you expect any app to use them.");
    return text;
}

const std::string& PreferencesAdvice::whenCopied() {
    static const std::string text = localized(
        "A setting changed in the last few minutes may not be in the copy yet. Apps save those "
        "files on their own schedule, a little after you change something.");
    return text;
}

}  // namespace tandrel
