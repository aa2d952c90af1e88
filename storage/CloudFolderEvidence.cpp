/*
 * Judges a path in two independent ways and combines the answers. The provider comes from the type
 * of the innermost mount holding the path, when a mount table is given, and otherwise from the
 * lowercased path text matched against folder names. The durability comes from one status call, by
 * comparing a file's length with the space allocated to it. countsAsIndependentCopy and sentence
 * then take a durability the caller already holds, so no order of calls is enforced between the
 * two. The functions share no changing state, only a constant table of names.
 */
#include "storage/CloudFolderEvidence.hpp"

#include "core/util/PosixPath.hpp"
#include "platform/files/HomeFolder.hpp"
#include "platform/files/SystemCalls.hpp"
#include "platform/text/CaseMapping.hpp"
#include "storage/StorageText.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace tandrel {

std::string_view description(Durability durability) {
    switch (durability) {
        case Durability::writtenLocally:
            return "copy written to the folder, upload not confirmed";
        case Durability::believedUploaded:
            return "uploaded, on the sync app's word, nothing has read it back";
        case Durability::verified:
            return "verified";
    }
    // Reached only by a value outside the enumerators; with no default case, a compiler can warn
    // when a new enumerator is left out of the switch.
    return "";
}

namespace CloudFolderEvidence {
namespace {

// Read in both directions, by rawValue and providerFromRawValue, so each provider and each text
// must appear once. The 13 must match the rows: a spare slot would be zero-filled as iCloudDrive
// with an empty text, and an empty raw value would then be read as iCloudDrive.
constexpr std::array<std::pair<Provider, std::string_view>, 13> rawValues{{
    {Provider::iCloudDrive, "iCloudDrive"},
    {Provider::protonDrive, "protonDrive"},
    {Provider::dropbox, "dropbox"},
    {Provider::oneDrive, "oneDrive"},
    {Provider::googleDrive, "googleDrive"},
    {Provider::nextcloud, "nextcloud"},
    {Provider::ownCloud, "ownCloud"},
    {Provider::pCloud, "pCloud"},
    {Provider::mega, "mega"},
    {Provider::rclone, "rclone"},
    {Provider::insync, "insync"},
    {Provider::syncthing, "syncthing"},
    {Provider::unknown, "unknown"},
}};

bool contains(std::string_view text, std::string_view word) {
    return text.find(word) != std::string_view::npos;
}

// The non-empty parts between slashes: "/home//ann/" gives "home" and "ann". The parts are views
// into `path`, so its text must outlive them.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // A last part without a slash after it ends at path.size(), because the min turns npos into
    // that; `start` then becomes size + 1, which ends the loop.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// A client's folder name, or that name followed by a number or " - " and an account,
// as the clients name the folders of a second account.
bool namedFor(std::string_view folder, std::string_view client) {
    if (!folder.starts_with(client)) return false;
    const std::string_view rest = folder.substr(client.size());
    if (rest.empty() || rest.starts_with(" - ")) return true;
    // "nextcloud2" passes and "nextcloud-old" does not.
    return std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Matches whole components only: "/home/ann" holds "/home/ann/x" but not "/home/anna". The root
// needs its own case because it already ends in the slash that the general test looks for after
// the folder.
bool isInside(std::string_view path, std::string_view folder) {
    if (folder == "/") return path.starts_with('/');
    return path == folder ||
           (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

// The folder directly inside a home folder that the lowered path lies in: the current
// user's real home wherever it is, a home in /home or /var/home (where image-based
// systems keep them), or root's; nothing for a path in none of them.
std::optional<std::string_view> folderInAHome(std::string_view lowered) {
    const std::string realHome = CaseMapping::lowercased(HomeFolder::current());
    // A home of "/" is passed over, since every top-level folder would otherwise count as lying
    // directly in a home. The home itself, with nothing after it, names no folder either.
    if (realHome != "/" && isInside(lowered, realHome) && lowered.size() > realHome.size()) {
        // Split from `lowered`, not from `realHome`: the view returned must outlive this function,
        // and `realHome` does not.
        const std::vector<std::string_view> parts = components(lowered.substr(realHome.size()));
        if (!parts.empty()) return parts[0];
    }
    const std::vector<std::string_view> parts = components(lowered);
    // For "/home/ann/dropbox/a.txt" the parts are home, ann, dropbox, a.txt, so index 2 is the
    // folder inside the home.
    if (parts.size() >= 3 && parts[0] == "home") return parts[2];
    if (parts.size() >= 4 && parts[0] == "var" && parts[1] == "home") return parts[3];
    if (parts.size() >= 2 && parts[0] == "root") return parts[1];
    return std::nullopt;
}

// The folders that Linux sync clients keep: a folder directly in a home folder named
// as the client names it, or a desktop's mount of the service. Only these places
// count, so a folder merely named "Dropbox" on a drive stays unknown.
std::optional<Provider> linuxSyncFolder(std::string_view lowered) {
    // The desktop mounts are looked for anywhere in the path and before the home test, which would
    // give up on a mount lying outside every home.
    if (contains(lowered, "/gvfs/google-drive:")) return Provider::googleDrive;
    if (contains(lowered, "/gvfs/onedrive:")) return Provider::oneDrive;
    const auto inHome = folderInAHome(lowered);
    if (!inHome) return std::nullopt;
    const std::string_view folder = *inHome;
    // The names compared here are lowercase, so the caller must pass a lowercased path. The
    // opening "dropbox (" admits a folder such as "Dropbox (Personal)" without admitting
    // "dropbox-old".
    if (folder == "dropbox" || folder.starts_with("dropbox (")) return Provider::dropbox;
    if (folder == "onedrive" || folder.starts_with("onedrive - ")) return Provider::oneDrive;
    if (folder == "google drive" || folder == "googledrive") return Provider::googleDrive;
    if (folder == "proton drive" || folder == "protondrive") return Provider::protonDrive;
    if (namedFor(folder, "nextcloud")) return Provider::nextcloud;
    if (namedFor(folder, "owncloud")) return Provider::ownCloud;
    if (folder == "pclouddrive" || folder == "pcloud drive") return Provider::pCloud;
    if (folder == "mega" || folder == "megasync") return Provider::mega;
    if (folder == "insync") return Provider::insync;
    if (folder == "sync") return Provider::syncthing;  // Syncthing's default folder
    return std::nullopt;
}

// The cloud service behind a mounted file system's type, if it is one.
std::optional<Provider> cloudFileSystem(std::string_view type) {
    if (type == "fuse.rclone") return Provider::rclone;
    if (type == "fuse.onedriver") return Provider::oneDrive;
    if (type == "fuse.google-drive-ocamlfuse") return Provider::googleDrive;
    return std::nullopt;
}

}  // namespace

std::string_view rawValue(Provider provider) {
    for (const auto& [candidate, raw] : rawValues) {
        if (candidate == provider) return raw;
    }
    return "unknown";
}

std::optional<Provider> providerFromRawValue(std::string_view raw) {
    for (const auto& [candidate, text] : rawValues) {
        if (text == raw) return candidate;
    }
    return std::nullopt;
}

// Worded to stand in the middle of a sentence, which is why the entries that are not product names
// begin in lower case.
std::string_view displayName(Provider provider) {
    switch (provider) {
        case Provider::iCloudDrive:
            return "iCloud Drive";
        case Provider::protonDrive:
            return "Proton Drive";
        case Provider::dropbox:
            return "Dropbox";
        case Provider::oneDrive:
            return "OneDrive";
        case Provider::googleDrive:
            return "Google Drive";
        case Provider::nextcloud:
            return "Nextcloud";
        case Provider::ownCloud:
            return "ownCloud";
        case Provider::pCloud:
            return "pCloud";
        case Provider::mega:
            return "MEGA";
        case Provider::rclone:
            return "the rclone mount";
        case Provider::insync:
            return "Insync";
        case Provider::syncthing:
            return "Syncthing";
        case Provider::unknown:
            return "that folder";
    }
    return "that folder";
}

Provider provider(std::string_view forPath) {
    // Keeps the lowered text alive while linuxSyncFolder works on views into it; the result is a
    // plain value, so nothing refers to the text afterwards.
    const std::string lowered = CaseMapping::lowercased(forPath);
    return linuxSyncFolder(lowered).value_or(Provider::unknown);
}

Provider provider(std::string_view forPath, const std::vector<Mount>& mounts) {
    // The innermost mount holding the path is the file system the copy is written to.
    const Mount* holder = nullptr;
    // Mount points that hold the same path are nested in one another, so the longest is the
    // innermost: for "/mnt/cloud/a", "/mnt/cloud" wins over "/" in whatever order the table lists
    // them.
    for (const Mount& mount : mounts) {
        if (isInside(forPath, mount.mountPoint) &&
            (holder == nullptr || mount.mountPoint.size() > holder->mountPoint.size()))
            holder = &mount;
    }
    // An ordinary file system type decides nothing by itself, as a sync client's folder usually
    // lies on a local disk; the path's text is judged next.
    if (holder != nullptr) {
        if (const auto service = cloudFileSystem(holder->type)) return *service;
    }
    return provider(forPath);
}

// For 65,536 bytes the limit is 65,535 / 20 = 3,276 allocated bytes: 3,276 × 20 = 65,520 is below
// the size, while 3,277 × 20 = 65,540 is not. The length test comes first and also keeps zero and
// negative sizes away from the division.
bool looksDehydrated(std::int64_t logicalSize, std::int64_t allocatedBytes, std::uint32_t flags) {
    if (logicalSize < 65'536) return false;
    if ((flags & compressedFlag) != 0) return false;
    // allocated × 20 < size, in a form that cannot overflow.
    return allocatedBytes <= (logicalSize - 1) / 20;
}

Durability durability(std::string_view ofFileAt) {
    const auto status = PosixPath::withCString(
        ofFileAt, [](const char* path) -> std::optional<struct statx> {
            struct statx info {};
            if (!SystemCalls::extendedStatusAt(AT_FDCWD, path, STATX_SIZE | STATX_BLOCKS, info))
                return std::nullopt;
            return info;
        });
    // Two layers can be empty, the one from withCString and the one from the failed status call;
    // both give the weakest answer, so a failure never makes a copy look uploaded.
    if (!status || !*status) return Durability::writtenLocally;
    const struct statx& info = **status;
    // Linux has no file-flags field; the file system's compressed attribute is the
    // same evidence that the small allocation means nothing.
    const bool compressed = (info.stx_attributes_mask & STATX_ATTR_COMPRESSED) != 0 &&
                            (info.stx_attributes & STATX_ATTR_COMPRESSED) != 0;
    const auto size = static_cast<std::int64_t>(info.stx_size);
    // statx counts blocks in units of 512 bytes whatever the file system's own block size, so 8
    // blocks are 4,096 bytes.
    const auto allocated = static_cast<std::int64_t>(info.stx_blocks) * 512;
    return looksDehydrated(size, allocated, compressed ? compressedFlag : 0U)
               ? Durability::believedUploaded
               : Durability::writtenLocally;
}

// With no mounts to search, the provider is judged from the path's text alone, so a cloud file
// system mounted at an ordinary path counts as an ordinary folder here.
bool countsAsIndependentCopy(std::string_view path, Durability durability) {
    return countsAsIndependentCopy(path, durability, {});
}

// A stronger durability settles the matter without looking at the path. For writtenLocally the
// provider decides: a file in "/home/ann/dropbox" does not count, while one in "/mnt/backup" on a
// local disk does.
bool countsAsIndependentCopy(std::string_view path, Durability durability,
                             const std::vector<Mount>& mounts) {
    if (durability == Durability::believedUploaded || durability == Durability::verified)
        return true;
    return provider(path, mounts) == Provider::unknown;
}

// The provider's name fills the %@: writtenLocally with unknown reads "Copy written to that
// folder. Upload not confirmed." in English. A new durability needs a case here, or the format
// stays empty.
std::string sentence(Durability durability, Provider provider) {
    std::string_view format;
    switch (durability) {
        case Durability::writtenLocally:
            format = "Copy written to %@. Upload not confirmed.";
            break;
        case Durability::believedUploaded:
            format = "Uploaded to %@, according to the sync app. Not read back.";
            break;
        case Durability::verified:
            format = "Verified in %@.";
            break;
    }
    return StorageText::localized(format, {displayName(provider)});
}

}  // namespace CloudFolderEvidence
}  // namespace tandrel
