#include "storage/CloudFolderEvidence.hpp"

#include "core/util/PosixPath.hpp"
#include "platform/files/SystemCalls.hpp"
#include "platform/text/CaseMapping.hpp"
#include "storage/StorageText.hpp"

#include <fcntl.h>
#include <sys/stat.h>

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
    return "";
}

namespace CloudFolderEvidence {
namespace {

constexpr std::array<std::pair<Provider, std::string_view>, 6> rawValues{{
    {Provider::iCloudDrive, "iCloudDrive"},
    {Provider::protonDrive, "protonDrive"},
    {Provider::dropbox, "dropbox"},
    {Provider::oneDrive, "oneDrive"},
    {Provider::googleDrive, "googleDrive"},
    {Provider::unknown, "unknown"},
}};

bool contains(std::string_view text, std::string_view word) {
    return text.find(word) != std::string_view::npos;
}

std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The folders that Linux sync clients keep: a folder directly in a home folder
// named as the client names it, or a desktop's mount of the service. Only these
// places count, so a folder merely named "Dropbox" on a drive stays unknown.
std::optional<Provider> linuxSyncFolder(std::string_view lowered) {
    if (contains(lowered, "/gvfs/google-drive:")) return Provider::googleDrive;
    if (contains(lowered, "/gvfs/onedrive:")) return Provider::oneDrive;
    const std::vector<std::string_view> parts = components(lowered);
    std::string_view folder;
    if (parts.size() >= 3 && parts[0] == "home")
        folder = parts[2];
    else if (parts.size() >= 2 && parts[0] == "root")
        folder = parts[1];
    else
        return std::nullopt;
    if (folder == "dropbox" || folder.starts_with("dropbox (")) return Provider::dropbox;
    if (folder == "onedrive" || folder.starts_with("onedrive - ")) return Provider::oneDrive;
    if (folder == "google drive" || folder == "googledrive") return Provider::googleDrive;
    if (folder == "proton drive" || folder == "protondrive") return Provider::protonDrive;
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
        case Provider::unknown:
            return "that folder";
    }
    return "that folder";
}

Provider provider(std::string_view forPath) {
    const std::string lowered = CaseMapping::lowercased(forPath);
    if (contains(lowered, "/library/mobile documents")) return Provider::iCloudDrive;
    if (contains(lowered, "com~apple~clouddocs")) return Provider::iCloudDrive;
    if (const auto linux = linuxSyncFolder(lowered)) return *linux;
    if (!contains(lowered, "/library/cloudstorage/")) return Provider::unknown;
    if (contains(lowered, "protondrive")) return Provider::protonDrive;
    if (contains(lowered, "dropbox")) return Provider::dropbox;
    if (contains(lowered, "onedrive")) return Provider::oneDrive;
    if (contains(lowered, "googledrive")) return Provider::googleDrive;
    if (contains(lowered, "icloud")) return Provider::iCloudDrive;
    return Provider::unknown;
}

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
    if (!status || !*status) return Durability::writtenLocally;
    const struct statx& info = **status;
    // Linux has no file-flags field; the file system's compressed attribute is the
    // same evidence that the small allocation means nothing.
    const bool compressed = (info.stx_attributes_mask & STATX_ATTR_COMPRESSED) != 0 &&
                            (info.stx_attributes & STATX_ATTR_COMPRESSED) != 0;
    const auto size = static_cast<std::int64_t>(info.stx_size);
    const auto allocated = static_cast<std::int64_t>(info.stx_blocks) * 512;
    return looksDehydrated(size, allocated, compressed ? compressedFlag : 0U)
               ? Durability::believedUploaded
               : Durability::writtenLocally;
}

bool countsAsIndependentCopy(std::string_view path, Durability durability) {
    if (durability == Durability::believedUploaded || durability == Durability::verified)
        return true;
    return provider(path) == Provider::unknown;
}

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
