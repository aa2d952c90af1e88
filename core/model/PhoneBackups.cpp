/*
 * Finds the phone backups under a home folder, reads what each device folder says about itself and
 * words the result for the user. `state` builds the folder's path, lists it and hands each visible
 * entry to `read`, which fills a `Backup` from two property lists. `State::sentence` and `stale`
 * then turn the outcome into text. Nothing is kept between calls except two fixed texts, each
 * built on first use and returned by reference.
 */
#include "core/model/PhoneBackups.hpp"

#include "core/model/PhoneBackupInProgress.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"
#include "platform/plist/PropertyList.hpp"

#include <algorithm>

namespace tandrel::PhoneBackups {
namespace {

// Beyond this a backup is worth a warning: 60 days.
constexpr double staleAfter = 5'184'000;

// Folds a missing list and a missing date under `key` into one empty result, so `read` can try one
// file and then the other without asking which of the two was absent.
std::optional<Date> dateOf(const std::optional<PropertyListDictionary>& list,
                           std::string_view key) {
    if (!list) return std::nullopt;
    const auto seconds = list->date(key);
    if (!seconds) return std::nullopt;
    return Date(*seconds);
}

}  // namespace

const std::string& why() {
    static const std::string text = localized(
        "Often the only copy of a phone there is. Large, so allow for the size of each one.");
    return text;
}

const std::string& whileWriting() {
    static const std::string text = localized(
        "A phone is being backed up to this computer right now. That backup is half written, so "
        "it is left out of this run and picked up by the next one.");
    return text;
}

std::string Backup::title() const {
    return deviceName ? *deviceName : localized("iPhone or iPad");
}

// A backup exactly `after` days old is not yet stale: with 60, the gap must exceed 5,184,000
// seconds. A last backup dated later than `now` gives a negative gap, which no `after` of zero or
// more calls stale.
bool Backup::isStale(Date now, std::int64_t after) const {
    if (!lastBackup) return false;
    // In floating point, as the dates are: no product of days can overflow.
    return now.timeIntervalSince(*lastBackup) > static_cast<double>(after) * 86'400;
}

std::string State::sentence() const {
    switch (kind_) {
        case Kind::none:
            return localized("No iPhone or iPad backups were found on this computer.");
        case Kind::needsFullDiskAccess:
            return localized(
                "There are iPhone or iPad backups on this computer that Tandrel cannot read. "
                "Give your account read access to their folder, and they can be included.");
        case Kind::found:
            break;
    }
    // An empty `found` would fall through to the plural text with a count of 0, which is why
    // `State::found` asks for at least one backup.
    if (backups_.size() == 1) return localized("One iPhone or iPad backup is on this computer.");
    return localized("%lld iPhone or iPad backups are on this computer.", {backups_.size()});
}

std::string folder(std::string_view home) {
    return std::string(home) + "/" + std::string(relativePath);
}

State state(std::string_view home, const FileManager& fileManager) {
    const std::string backups = folder(home);
    // Must come before the listing: otherwise a computer without such a folder would fail to list
    // it and be told to grant access.
    if (fileManager.existsAndIsFolder(backups) != true) return State::none();
    const auto entries = fileManager.contentsOfFolder(backups);
    // The folder is there, and only a lack of access keeps it from being listed.
    if (!entries) return State::needsFullDiskAccess();
    std::vector<std::string> names;
    for (const FileManager::Entry& entry : *entries)
        if (!entry.name.starts_with('.')) names.push_back(entry.name);
    // The listing's own order is not relied on. Sorting gives the ascending ids `State::found`
    // asks for, and lets two readings of an unchanged folder compare equal, since `State` compares
    // its backups in order.
    std::sort(names.begin(), names.end());
    if (names.empty()) return State::none();
    std::vector<Backup> found;
    found.reserve(names.size());
    for (const std::string& name : names)
        found.push_back(read(backups + "/" + name, name));
    return State::found(std::move(found));
}

Backup read(const std::string& deviceFolder, const std::string& id) {
    const auto info =
        PropertyListDictionary::read(deviceFolder + "/Info.plist", informationFileSizeLimit);
    const auto status = PropertyListDictionary::read(deviceFolder + "/Status.plist",
                                                     PhoneBackupInProgress::statusFileSizeLimit);
    Backup backup{id, std::nullopt, std::nullopt, true};
    if (info) {
        backup.deviceName = info->string("Device Name");
        if (!backup.deviceName) backup.deviceName = info->string("Display Name");
    }
    backup.lastBackup = dateOf(info, "Last Backup Date");
    // The date in "Info.plist" wins; the one in "Status.plist" only fills the gap.
    if (!backup.lastBackup) backup.lastBackup = dateOf(status, "Date");
    // A missing file, a missing key and any other value all leave this true.
    // `PhoneBackupInProgress` applies the same test under the same size limit, so keep the two
    // alike: otherwise a backup shown as finished could be left out of a run.
    backup.inProgress = !(status && status->string("SnapshotState") == "finished");
    return backup;
}

// The byte after the prefix keeps siblings apart: "/a/Backup2" starts with "/a/Backup" but has "2"
// where "/" must stand. A folder given as "/" shrinks to nothing, and an absolute path then passes
// through its own leading "/".
bool folder(std::string_view path, std::string_view isInsideOrIs) {
    if (isInsideOrIs.ends_with('/')) isInsideOrIs.remove_suffix(1);
    return path == isInsideOrIs ||
           (path.size() > isInsideOrIs.size() && path.starts_with(isInsideOrIs) &&
            path[isInsideOrIs.size()] == '/');
}

std::optional<std::string> stale(const std::vector<Backup>& backups, Date now) {
    std::vector<std::string> titles;
    for (const Backup& backup : backups) {
        if (backup.lastBackup && now.timeIntervalSince(*backup.lastBackup) > staleAfter)
            titles.push_back(backup.title());
    }
    if (titles.empty()) return std::nullopt;
    std::sort(titles.begin(), titles.end());
    const std::string list = Phrasing::list(titles);
    // Counts backups, not distinct names: two devices without a name give the same title twice and
    // still get the plural text.
    if (titles.size() == 1) {
        return localized(
            "The backup of %@ on this computer is more than two months old, so that is how far "
            "back it would take you. Connect it and back it up again to bring it up to date.",
            {list});
    }
    return localized(
        "The backups of %@ on this computer are more than two months old, so that is how far "
        "back they would take you. Connect them and back them up again to bring them up to date.",
        {list});
}

}  // namespace tandrel::PhoneBackups
