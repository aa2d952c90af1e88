#pragma once
// How the local folder turns a failed system call into a DestinationError, and the
// fixed texts its errors carry. Internal to the storage module.

#include "core/model/Identifiers.hpp"
#include "storage/DestinationError.hpp"
#include "storage/RepoPath.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace tandrel::LocalFolderErrors {

inline constexpr std::string_view writeAfterFinish = "write called after commit or cancel";
inline constexpr std::string_view commitAfterFinish = "commit called after writer finished";
inline constexpr std::string_view interruptedAt = "interrupted at ";
inline constexpr std::string_view invalidRange = "invalid range ";
// Carried for ELOOP, which the folder walk answers for a planted link.
inline constexpr std::string_view linkRefused =
    "a symbolic link is in the way, and links inside a backup folder are never followed";
inline constexpr std::string_view notRegularFile = "not a regular file";

// The path limit of a writer's own errors.
inline constexpr std::int64_t writerPathLimit = 1024;

// The C library's message for an errno (the refusal above for ELOOP).
std::string systemText(int error);

// The error for a failed call on `path`; `limit` goes into pathTooLong.
DestinationError map(int error, const RepoPath& path, const DestinationID& id, std::int64_t limit);

}  // namespace tandrel::LocalFolderErrors
