#pragma once
// Whether a folder is mirrored to the cloud by a sync client, and how far the
// evidence goes that a copy written there has left this machine. A copy in a sync
// client's folder counts only once the client has taken its data elsewhere.

#include "platform/system/MountTable.hpp"

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// How sure we are that a copy exists beyond this machine; ordered, weakest first.
enum class Durability {
    writtenLocally,
    believedUploaded,
    verified,
};

// Fixed English, never translated.
std::string_view description(Durability durability);

namespace CloudFolderEvidence {

// `iCloudDrive` keeps its place and raw value for what may have been stored with it;
// no folder of this system is judged to be one.
enum class Provider {
    iCloudDrive,
    protonDrive,
    dropbox,
    oneDrive,
    googleDrive,
    nextcloud,
    ownCloud,
    pCloud,
    mega,
    rclone,
    insync,
    syncthing,
    unknown
};

std::string_view rawValue(Provider provider);
// Exactly the raw values, case-sensitive; nothing for any other text.
std::optional<Provider> providerFromRawValue(std::string_view rawValue);
// Not translated: "Dropbox", …, and "that folder" for unknown.
std::string_view displayName(Provider provider);

// The sync client whose folder holds the path, judged from the path's text alone: a
// folder directly in a home folder (the current user's real home, any in /home or
// /var/home, root's) named as the client names it, or a desktop's mount of the service.
Provider provider(std::string_view forPath);
// The same, first asking the mount table: a path on a cloud file system mounted by
// rclone or a service's own FUSE client belongs to that service.
Provider provider(std::string_view forPath, const std::vector<Mount>& mounts);

// Whether a file's allocation says its data was evicted to the cloud: at least
// 64 KiB long, not compressed by the file system (flag 0x20), and under 5 % of it
// allocated on disk.
bool looksDehydrated(std::int64_t logicalSize, std::int64_t allocatedBytes, std::uint32_t flags);

// The evidence one status call on the file gives (a link is examined itself, not
// followed); never `verified`, and `writtenLocally` whenever the file cannot be read.
Durability durability(std::string_view ofFileAt);

// An ordinary folder's copy counts as written; a sync client's only once uploaded.
bool countsAsIndependentCopy(std::string_view path, Durability durability);
bool countsAsIndependentCopy(std::string_view path, Durability durability,
                             const std::vector<Mount>& mounts);

// The state for the user, e.g. "Copy written to Dropbox. Upload not confirmed."
std::string sentence(Durability durability, Provider provider);

// The file system's "compressed" file flag, in the form looksDehydrated takes.
inline constexpr std::uint32_t compressedFlag = 0x20;

}  // namespace CloudFolderEvidence
}  // namespace tandrel
