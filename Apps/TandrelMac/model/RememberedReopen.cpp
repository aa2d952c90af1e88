// The backups this computer opened before: reopening one through its bookmarks with
// the key kept in the keyring, pointing one at the folder it was moved to, and how
// one's schedule stands without opening it. A remembered backup is always a folder,
// so reopening and relocating open from a folder whatever was chosen before.

#include "Apps/TandrelMac/model/BackupFolders.hpp"
#include "Apps/TandrelMac/model/ProtectionModel.hpp"
#include "TandrelRepository/format/RepositoryConfig.hpp"
#include "TandrelRepository/format/RepositoryLayout.hpp"
#include "core/model/SettingsJSON.hpp"
#include "core/util/PathText.hpp"
#include "core/wording/LocalizedText.hpp"

namespace tandrel::model {
namespace {

// The settings file of the backup in `folder`, only read (the folder is prepared by an
// opening, once it is known to be ours); nothing when there is none to read.
std::optional<RepositoryConfig> readConfig(const std::string& folder) {
    try {
        LocalFolderDestination looking(DestinationID(UUID::random()),
                                       DestinationKind::localFolder(),
                                       BackupFolders::standardized(folder), std::nullopt,
                                       LocalFolderDestination::Preparation::readingOnly);
        return RepositoryConfig::decode(looking.read(RepositoryLayout::configFile(), std::nullopt));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

void ProtectionModel::openRemembered(const RememberedBackup& backup) {
    std::vector<std::unique_ptr<ScopedFolder>> folders;
    std::optional<std::string> resolvedBackup;
    for (const auto* bookmark : {&backup.backupBookmark, &backup.sourceBookmark}) {
        if (!*bookmark) continue;
        try {
            folders.push_back(std::make_unique<ScopedFolder>(**bookmark));
            if (bookmark == &backup.backupBookmark) resolvedBackup = folders.back()->url();
        } catch (const FolderAccess::Error&) {
            // A bookmark that no longer leads anywhere is passed over.
        }
    }
    openFolders_ = std::move(folders);
    setRepositoryPath(resolvedBackup.value_or(backup.path));
    setSourceFolder(backup.sourceFolder);
    setOpenTarget(OpenTarget::folder());
    if (const auto key = secrets.secret(backup.repositoryID)) {
        setRecoveryKey(*key);
        openNow(true);
        return;
    }
    const auto config = readConfig(repositoryPath_);
    setKeyWantedHasPassphrase(config ? std::optional<bool>(config->kdf.has_value()) : std::nullopt);
    setKeyWantedFor(
        std::string(PathText::lastPathComponent(BackupFolders::standardized(backup.path))));
    setPhase(Phase::closed());
}

std::optional<std::string> ProtectionModel::relocate(const RememberedBackup& backup,
                                                     const std::string& folder) {
    const auto config = readConfig(folder);
    if (!config) return localized("That folder does not hold a Tandrel backup.");
    if (Hex::encode(config->repositoryID) != backup.repositoryID)
        return localized("That folder holds a different backup.");

    RememberedBackup moved = backup;
    moved.path = folder;
    moved.volume = VolumeIdentity::read(BackupFolders::standardized(folder));
    moved.backupBookmark.reset();
    try {
        moved.backupBookmark = FolderAccess::remember(BackupFolders::standardized(folder));
    } catch (const FolderAccess::Error&) {
        // Kept without a bookmark: reopened by its path.
    }
    // Found elsewhere: the entry moves rather than a second one being added.
    remembered.forget(backup.repositoryID, backup.path);
    remembered.remember(moved);
    openRemembered(moved);
    return std::nullopt;
}

std::optional<BackupSchedule::Standing> ProtectionModel::standing(const RememberedBackup& backup,
                                                                  Date date) const {
    const auto stored = environment_.defaults.value("schedule." + backup.repositoryID);
    if (!stored) return std::nullopt;
    try {
        return SettingsJSON::decoding(*stored).decode<BackupSchedule>().standing(date);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

}  // namespace tandrel::model
