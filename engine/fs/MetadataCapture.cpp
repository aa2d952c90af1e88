/*
 * Builds one FileMetadata record from what the file system reports about a place. The overloads
 * funnel into the one that takes a Status: the path forms make a Place, and the Place form reads
 * the status first. From there the type is checked before anything else is read, then come link
 * target, attributes, access list, holes and account names, and last the plain status fields. The
 * status is not read again on the way, so an item that changes meanwhile can yield a record mixing
 * older and newer state.
 */
#include "engine/fs/MetadataCapture.hpp"

#include "core/util/UTF8.hpp"
#include "engine/fs/RawPOSIX.hpp"

#include <algorithm>

namespace tandrel::MetadataCapture {

namespace {

// The file system's own record of a compressed file, and the two attributes that
// hold the access lists (captured as the ACL): none of them is an attribute of the file.
constexpr std::string_view skippedAttributes[] = {"com.apple.decmpfs", "system.posix_acl_access",
                                                  "system.posix_acl_default"};

constexpr std::uint32_t compressedFlag = RawPOSIX::FileFlags::compressed;

struct CapturedAttributes {
    std::vector<FileMetadata::ExtendedAttribute> attributes;
    // Whether the item may carry an access list: the listing shows the attributes
    // that hold one, or could not be read. Spares the list query for most items.
    bool mayHaveACL = true;
};

CapturedAttributes captureExtendedAttributes(const RawPOSIX::Place& place) {
    CapturedAttributes result;
    auto& attributes = result.attributes;
    std::vector<std::string> names;
    try {
        names = RawPOSIX::listxattr(place);
    } catch (const RawPOSIX::POSIXError&) {
        // A failed listing says nothing about access lists, so mayHaveACL keeps its default of
        // true and the caller still asks for one.
        return result;
    }
    result.mayHaveACL = false;
    for (auto& name : names) {
        // This test must come before the skip below: the attributes that announce an access list
        // are the very ones that never reach the result.
        if (name.starts_with("system.posix_acl_")) result.mayHaveACL = true;
        if (std::find(std::begin(skippedAttributes), std::end(skippedAttributes), name) !=
            std::end(skippedAttributes)) {
            continue;
        }
        try {
            auto value = RawPOSIX::getxattr(place, name);
            attributes.push_back({std::move(name), std::move(value)});
        } catch (const RawPOSIX::POSIXError&) {
            // Vanished or unreadable: left out, the rest still follow.
        }
    }
    return result;
}

// Nothing means the file could not be opened to look; an empty list means there are no holes to
// record, or none that can be believed.
std::optional<std::vector<FileMetadata::SparseRange>> captureSparseRanges(
    const RawPOSIX::Place& place, std::int64_t size, std::int64_t allocatedBlocks,
    std::uint32_t flags) {
    using Ranges = std::vector<FileMetadata::SparseRange>;
    if (flags & compressedFlag) return Ranges{};
    // Fully allocated: no open needed, so ordinary files are never opened here.
    if (size > 0 && allocatedBlocks * 512 >= size) return Ranges{};
    const auto fd = RawPOSIX::openReadNoFollow(place);
    if (!fd) return std::nullopt;
    const auto holes = RawPOSIX::holeRanges(fd->get(), size);
    if (holes.empty()) return Ranges{};
    std::uint64_t holeBytes = 0;
    for (const auto& hole : holes)
        holeBytes += hole.second;
    // All hole yet data blocks allocated: the report cannot be trusted.
    if (size >= 1 && allocatedBlocks >= 1 && holeBytes >= static_cast<std::uint64_t>(size))
        return Ranges{};
    Ranges ranges;
    ranges.reserve(holes.size());
    for (const auto& [offset, length] : holes)
        ranges.push_back({offset, length});
    return ranges;
}

FileMetadata::Timestamp timestamp(const timespec& time) {
    return {static_cast<std::int64_t>(time.tv_sec), static_cast<std::uint32_t>(time.tv_nsec)};
}

}  // namespace

FileMetadata capture(const RawPOSIX::Place& place, AccountNames& names) {
    RawPOSIX::Status status;
    try {
        status = RawPOSIX::lstat(place);
    } catch (const RawPOSIX::POSIXError& error) {
        // Callers of capture see one error type for an unusable item, so the system error is
        // turned into an Error with the same path and its full description as the reason.
        throw Error::pathUnavailable(error.path(), error.description());
    }
    return capture(place, status, names);
}

FileMetadata capture(const RawPOSIX::Place& place, const RawPOSIX::Status& status,
                     AccountNames& names) {
    const auto type = FileMetadata::fileTypeFrom(status.mode);
    if (!type) {
        throw Error::pathUnavailable(
            UTF8::repairing(
                {reinterpret_cast<const std::uint8_t*>(place.path.data()), place.path.size()}),
            "unrecognised file type in st_mode " + std::to_string(status.mode));
    }

    FileMetadata metadata;
    metadata.fileType = *type;
    if (*type == FileMetadata::FileType::symlink) {
        try {
            metadata.symlinkTarget = RawPOSIX::readlink(place);
        } catch (const RawPOSIX::POSIXError&) {
        }
    }
    auto captured = captureExtendedAttributes(place);
    metadata.extendedAttributes = std::move(captured.attributes);
    if (captured.mayHaveACL) {
        if (auto text = RawPOSIX::aclText(place))
            metadata.acl = std::vector<std::uint8_t>(text->begin(), text->end());
    }
    if (*type == FileMetadata::FileType::regular) {
        // Takes the unmasked flags, because the compressed bit decides whether holes are looked
        // for at all; it is dropped from the record further down.
        metadata.sparseRanges =
            captureSparseRanges(place, status.size, status.blocks, status.flags);
    }
    metadata.userName = names.userName(status.uid);
    metadata.groupName = names.groupName(status.gid);

    // Drops the type bits, already held in fileType, and keeps the permissions with setuid, setgid
    // and sticky: 0100644 becomes 0644.
    metadata.mode = status.mode & 07777u;
    metadata.uid = status.uid;
    metadata.gid = status.gid;
    metadata.size = static_cast<std::uint64_t>(status.size);
    metadata.modificationTime = timestamp(status.modificationTime);
    metadata.changeTime = timestamp(status.changeTime);
    if (status.birthTime) metadata.birthTime = timestamp(*status.birthTime);
    metadata.accessTime = timestamp(status.accessTime);
    metadata.bsdFlags = status.flags & ~compressedFlag;
    metadata.identity = {status.device, status.inode};
    metadata.linkCount = status.linkCount;
    return metadata;
}

FileMetadata capture(std::string_view path, AccountNames& names) {
    return capture(RawPOSIX::Place::of(path), names);
}

FileMetadata capture(std::string_view path) {
    AccountNames names;
    return capture(path, names);
}

}  // namespace tandrel::MetadataCapture
