#pragma once
// Everything the engine knows about one file-system item apart from its content.
// Capture fills it at backup time; restore rebuilds it from a tree entry so that
// metadata apply can put it back.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tandrel {

struct FileMetadata {
    // The raw order (0 to 6) is stored in trees; never reorder.
    enum class FileType : std::uint8_t {
        regular,
        directory,
        symlink,
        fifo,
        socket,
        characterDevice,
        blockDevice
    };
    static constexpr FileType allFileTypes[] = {
        FileType::regular, FileType::directory,       FileType::symlink,    FileType::fifo,
        FileType::socket,  FileType::characterDevice, FileType::blockDevice};
    // The type named by the type bits of a raw mode; nothing for a type this system
    // does not know (a whiteout, or no type bits at all).
    static std::optional<FileType> fileTypeFrom(std::uint16_t posixMode);

    struct Timestamp {
        std::int64_t seconds = 0;       // since 1970-01-01 00:00:00 UTC
        std::uint32_t nanoseconds = 0;  // 0 to 999,999,999
        friend bool operator==(const Timestamp&, const Timestamp&) = default;
    };

    struct ExtendedAttribute {
        std::string name;  // raw bytes, no NUL
        std::vector<std::uint8_t> value;
        friend bool operator==(const ExtendedAttribute&, const ExtendedAttribute&) = default;
    };

    // One hole: a byte range that holds no data and reads as zeros.
    struct SparseRange {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        friend bool operator==(const SparseRange&, const SparseRange&) = default;
    };

    // Two names with equal identities are the same file. The device is the full
    // 64-bit number: cut shorter, devices of some file systems would alias.
    struct HardLinkIdentity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        friend bool operator==(const HardLinkIdentity&, const HardLinkIdentity&) = default;
    };

    FileType fileType = FileType::regular;
    std::uint32_t mode = 0;  // permission bits only (at most 07777)
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::optional<std::string> userName;   // absent when the system knows no such user
    std::optional<std::string> groupName;  // absent when the system knows no such group
    std::uint64_t size = 0;                // for a symbolic link the length of its target
    Timestamp modificationTime;
    Timestamp changeTime;
    std::optional<Timestamp> birthTime;
    std::optional<Timestamp> accessTime;
    std::uint32_t bsdFlags = 0;                         // never with the compression flag 0x20
    std::vector<ExtendedAttribute> extendedAttributes;  // in the order the system listed them
    std::optional<std::vector<std::uint8_t>> acl;       // text form, UTF-8, no NUL
    std::optional<std::string> symlinkTarget;           // exactly as stored in the link
    HardLinkIdentity identity;
    std::uint64_t linkCount = 0;
    // Absent: not a regular file, or its holes could not be asked for. Empty: known
    // not to be sparse. Otherwise the holes, ascending, not overlapping, inside the size.
    std::optional<std::vector<SparseRange>> sparseRanges;

    friend bool operator==(const FileMetadata&, const FileMetadata&) = default;
};

}  // namespace tandrel

template <>
struct std::hash<tandrel::FileMetadata::Timestamp> {
    std::size_t operator()(const tandrel::FileMetadata::Timestamp& t) const noexcept {
        return std::hash<std::int64_t>{}(t.seconds) * 31u + t.nanoseconds;
    }
};

template <>
struct std::hash<tandrel::FileMetadata::ExtendedAttribute> {
    std::size_t operator()(const tandrel::FileMetadata::ExtendedAttribute& a) const noexcept;
};

template <>
struct std::hash<tandrel::FileMetadata::SparseRange> {
    std::size_t operator()(const tandrel::FileMetadata::SparseRange& r) const noexcept {
        return std::hash<std::uint64_t>{}(r.offset * 0x9E3779B97F4A7C15ULL ^ r.length);
    }
};

template <>
struct std::hash<tandrel::FileMetadata::HardLinkIdentity> {
    std::size_t operator()(const tandrel::FileMetadata::HardLinkIdentity& i) const noexcept {
        return std::hash<std::uint64_t>{}(i.inode * 0x9E3779B97F4A7C15ULL ^ i.device);
    }
};
