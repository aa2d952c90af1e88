/*
 * Answers questions about a local backup folder before anything in it is changed, and builds the
 * destinations through which it is read or written. The looking functions go through a read-only
 * destination; a preparing one is made by prepared(), which openedForReading() calls only after
 * finding a configuration file. Failures while reading the configuration or keys turn into answers
 * instead of reaching the caller. The account checks ask the file system directly, each building
 * on ownedByAnotherAccount().
 */
#include "app/model/opening/BackupFolders.hpp"

#include "core/util/PathText.hpp"
#include "crypto/KeyFile.hpp"
#include "platform/files/SystemCalls.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "storage/DestinationError.hpp"

#include "core/wording/LocalizedText.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>

namespace tandrel::model::BackupFolders {
namespace {

// Each call draws a new random ID, so two destinations on the same folder do not share one.
std::shared_ptr<LocalFolderDestination> destination(
    const std::string& folder, LocalFolderDestination::Preparation preparation) {
    return std::make_shared<LocalFolderDestination>(DestinationID(UUID::random()),
                                                    DestinationKind::localFolder(), folder,
                                                    std::nullopt, preparation);
}

}  // namespace

std::string standardized(std::string_view path) {
    std::string expanded = PathText::expandingTilde(path);
    // A relative path is joined to the working folder: "photos" in /srv/work becomes
    // "/srv/work/photos", or "//photos" before standardizing when the working folder cannot be
    // read.
    if (!expanded.starts_with('/')) {
        std::error_code error;
        const auto here = std::filesystem::current_path(error);
        expanded = (error ? std::string("/") : here.string()) + "/" + expanded;
    }
    return PathText::standardizing(expanded);
}

std::shared_ptr<LocalFolderDestination> prepared(const std::string& folder) {
    return destination(folder, LocalFolderDestination::Preparation::preparing);
}

std::shared_ptr<LocalFolderDestination> openedForReading(const std::string& folder) {
    auto looking = destination(folder, LocalFolderDestination::Preparation::readingOnly);
    bool holdsRepository = false;
    try {
        holdsRepository = looking->exists(RepositoryLayout::configFile());
    } catch (const DestinationError&) {
        holdsRepository = false;
    }
    // Preparation is fixed when a destination is made, so a found repository gets a second
    // destination on the same folder and the looking one is dropped.
    return holdsRepository ? prepared(folder) : looking;
}

std::optional<RepositoryConfig> readConfig(const std::string& folder) {
    try {
        const auto looking =
            destination(standardized(folder), LocalFolderDestination::Preparation::readingOnly);
        return RepositoryConfig::decode(
            looking->read(RepositoryLayout::configFile(), std::nullopt));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<bool> opensWithPassphrase(const std::string& folder) {
    const auto config = readConfig(folder);
    if (!config) return std::nullopt;
    // Settings without a KDF settle the answer, so the key files are not looked at.
    if (!config->kdf) return false;
    try {
        const auto looking =
            destination(standardized(folder), LocalFolderDestination::Preparation::readingOnly);
        for (const RepoPath& path : looking->list(RepositoryLayout::keysDirectory())) {
            // The root is ruled out first, so back() is not called on its components.
            if (path.isRoot() || !path.components().back().ends_with(RepositoryLayout::keySuffix))
                continue;
            try {
                const KeyFile file = KeyFile::decode(looking->read(path, std::nullopt));
                if (file.method == KeyFile::Method::passphrase) return true;
            } catch (const std::exception&) {
                // A file that does not read opens nothing.
            }
        }
        // The listing worked but no readable key file uses a passphrase; a damaged one counts as
        // absent.
        return false;
    } catch (const std::exception&) {
        // The keys cannot be listed: the backup's own settings are the best word there is.
        return true;
    }
}

std::string folderName(std::string_view path) {
    return std::string(PathText::lastPathComponent(standardized(path)));
}

bool ownedByAnotherAccount(const std::string& folder) {
    struct stat info {};
    // When the status cannot be read the answer is false, so a missing folder is not reported as
    // another account's.
    return SystemCalls::statusAt(AT_FDCWD, folder.c_str(), info, 0) && info.st_uid != ::geteuid();
}

bool unwritableOfAnotherAccount(const std::string& folder) {
    // A folder of another owner that this account may still write in (a shared
    // folder, a network share mounted for everyone) is backed up to as any other.
    return ownedByAnotherAccount(folder) && SystemCalls::checkAccess(folder.c_str(), W_OK) != 0;
}

bool unreadableOfAnotherAccount(const std::string& folder) {
    if (!ownedByAnotherAccount(folder)) return false;
    const auto closed = [](const std::string& path, int access) {
        return SystemCalls::checkAccess(path.c_str(), access) != 0;
    };
    // Older backups have open folders but private files, and their owner's next backup
    // adds private files deep inside them: anything closed anywhere closes the backup.
    // Looked at level by level, the top first, and at most so many entries, so a large
    // backup is not walked whole to tell.
    std::size_t budget = unreadableLookBudget;
    std::deque<std::string> folders{folder};
    while (!folders.empty()) {
        const std::string at = std::move(folders.front());
        folders.pop_front();
        // Listing a folder needs read permission, and reaching what is inside it needs execute
        // permission, so lacking either one closes it.
        if (closed(at, R_OK | X_OK)) return true;
        std::error_code error;
        for (std::filesystem::directory_iterator entries(at, error), end; !error && entries != end;
             entries.increment(error)) {
            // The budget is shared by all folders, and links count too: 2,000 entries are looked
            // at, and the next one ends the walk with false, meaning only that nothing closed was
            // found so far.
            if (budget-- == 0) return false;
            const auto& entry = *entries;
            std::error_code kind;
            // Links are skipped before is_directory(), which would follow them: one pointing to a
            // parent folder could send the walk round in circles.
            if (entry.is_symlink(kind)) continue;
            if (entry.is_directory(kind))
                folders.push_back(entry.path());
            else if (entry.is_regular_file(kind) && closed(entry.path(), R_OK))
                return true;
        }
    }
    return false;
}

std::string anotherAccountsUnreadableSentence(const std::string& folder,
                                              const std::string& userName) {
    // The arguments follow the order of the placeholders: the account name for chown first, then
    // the folder.
    return localized(
        "Tandrel does not have permission to read that location: its files belong to another "
        "account, on this computer or on the one that made the backup. If the backup is yours, "
        "make this account their owner (for example, sudo chown -R %@ \"%@\") and try again; "
        "otherwise open it from the account that made it.",
        {userName, folder});
}

}  // namespace tandrel::model::BackupFolders
