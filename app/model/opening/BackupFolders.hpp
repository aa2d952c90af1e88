#pragma once
// The local folders that hold a backup, as creating, opening and relocating reach
// them. A folder is only ever prepared (its "tmp" made and cleared of what a crash
// left) once it is known to hold a repository, or when a new one is made in it: a
// folder of the user's that merely has a "tmp" of its own loses nothing.

#include "repository/format/RepositoryConfig.hpp"
#include "storage/LocalFolderDestination.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel::model::BackupFolders {

// The folder's path in standard form: absolute (against the working folder), the
// tilde expanded, "." and ".." resolved, no trailing "/".
std::string standardized(std::string_view path);

// A prepared destination on the folder, made with missing parents; throws
// DestinationError when it cannot be made.
std::shared_ptr<LocalFolderDestination> prepared(const std::string& folder);

// A destination that has only looked: the folder, when it holds a repository
// configuration, prepared for writing; otherwise left exactly as it is, so that
// whatever reads it next finds no repository there.
std::shared_ptr<LocalFolderDestination> openedForReading(const std::string& folder);

// The settings file of the backup in `folder`, only read (the folder is prepared by an
// opening, once it is known to be ours); nothing when there is none to read.
std::optional<RepositoryConfig> readConfig(const std::string& folder);

// Whether a passphrase still opens the backup in `folder`: made with one, and its key
// file still there (removing that file takes the passphrase away). Only read; nothing
// when the folder holds no backup that reads.
std::optional<bool> opensWithPassphrase(const std::string& folder);

// The folder's own name, as the person knows the backup by.
std::string folderName(std::string_view path);

// Whether the folder belongs to another account than the one Tandrel runs as.
bool ownedByAnotherAccount(const std::string& folder);
// Whether the folder belongs to another account and this one may not write in it: a
// backup there can be read, perhaps, but never backed up to from here.
bool unwritableOfAnotherAccount(const std::string& folder);
// Whether the folder belongs to another account and this one cannot enter it, or one
// of the folders anywhere in it, or read one of the files anywhere in it; looks at no
// more than `unreadableLookBudget` entries, the top levels first.
inline constexpr std::size_t unreadableLookBudget = 2'000;
bool unreadableOfAnotherAccount(const std::string& folder);
// What a person is told when a backup in `folder` could not be read because its files
// belong to another account (of this computer or of the one that made it).
std::string anotherAccountsUnreadableSentence(const std::string& folder,
                                              const std::string& userName);

}  // namespace tandrel::model::BackupFolders
