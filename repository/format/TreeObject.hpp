#pragma once
// The stored form of one directory: a compact listing of its entries with their
// metadata, the content blobs of each file and, for each subdirectory, the blob of
// its own tree. Walking trees from a snapshot's root rebuilds the whole hierarchy.
//
// Layout (little-endian): a UInt32 entry count, then per entry the presence bits
// (UInt16), type, status, the name (UInt16 length), mode, uid, gid, modification and
// change times, then each optional field whose presence bit is set, in bit order.

#include "core/model/Identifiers.hpp"
#include "platform/hashing/FastHash.hpp"

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace tandrel {

struct TreeObject {
    using Bytes = std::vector<std::uint8_t>;

    enum class EntryType : std::uint8_t {
        file = 1,
        directory = 2,
        symlink = 3,
        fifo = 4,
        socket = 5,
        characterDevice = 6,
        blockDevice = 7,
    };
    static constexpr std::array<EntryType, 7> allEntryTypes{
        EntryType::file,   EntryType::directory,       EntryType::symlink,    EntryType::fifo,
        EntryType::socket, EntryType::characterDevice, EntryType::blockDevice};

    enum class Status : std::uint8_t {
        ok = 0,
        unstable = 1,    // the file kept changing while it was copied
        unreadable = 2,  // its content could not be read and is not in the backup
    };
    static constexpr std::array<Status, 3> allStatuses{Status::ok, Status::unstable,
                                                       Status::unreadable};

    struct Timestamp {
        std::int64_t seconds = 0;
        std::uint32_t nanoseconds = 0;
        friend bool operator==(const Timestamp&, const Timestamp&) = default;
    };

    struct ExtendedAttribute {
        Bytes name;
        Bytes value;
        friend bool operator==(const ExtendedAttribute&, const ExtendedAttribute&) = default;
    };

    // One range of a sparse file; the codec does not care whether callers list the
    // data or the holes.
    struct SparseRange {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        friend bool operator==(const SparseRange&, const SparseRange&) = default;
    };

    // Which optional fields an entry holds: bit n for the field with presence bit n.
    struct FieldPresence {
        std::uint16_t rawValue = 0;

        static constexpr int birthTime = 0;
        static constexpr int size = 1;
        static constexpr int bsdFlags = 2;
        static constexpr int userName = 3;
        static constexpr int groupName = 4;
        static constexpr int symlinkTarget = 5;
        static constexpr int hardlinkGroup = 6;
        static constexpr int extendedAttributes = 7;
        static constexpr int acl = 8;
        static constexpr int sparseRanges = 9;
        static constexpr int contentBlobs = 10;
        static constexpr int childTree = 11;

        bool contains(int bit) const { return (rawValue >> bit) & 1U; }
        void insert(int bit) { rawValue = static_cast<std::uint16_t>(rawValue | (1U << bit)); }
        friend bool operator==(const FieldPresence&, const FieldPresence&) = default;
    };

    // Present but empty lists and byte strings are stored as present: presence is
    // about absence, not emptiness.
    struct Entry {
        Bytes name;
        EntryType entryType = EntryType::file;
        Status status = Status::ok;
        std::uint32_t mode = 0;
        std::uint32_t uid = 0;
        std::uint32_t gid = 0;
        Timestamp modificationTime;
        Timestamp changeTime;
        std::optional<Timestamp> birthTime;
        std::optional<std::uint64_t> size;
        std::optional<std::uint32_t> bsdFlags;
        std::optional<std::string> userName;
        std::optional<std::string> groupName;
        std::optional<Bytes> symlinkTarget;
        std::optional<std::uint64_t> hardlinkGroup;
        std::optional<std::vector<ExtendedAttribute>> extendedAttributes;
        std::optional<Bytes> acl;
        std::optional<std::vector<SparseRange>> sparseRanges;
        std::optional<std::vector<BlobID>> contentBlobs;
        std::optional<BlobID> childTree;

        FieldPresence presence() const;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    class Error : public std::exception {
    public:
        enum class Kind {
            unexpectedTrailingBytes,  // count
            lengthOutOfRange,         // field
            invalidEntryType,         // byte
            invalidStatus,            // byte
            fieldTooLarge,            // field
            truncated,
            invalidBlobID,
        };

        static Error unexpectedTrailingBytes(std::int64_t count);
        static Error lengthOutOfRange(std::string field);
        static Error invalidEntryType(std::uint8_t byte);
        static Error invalidStatus(std::uint8_t byte);
        static Error fieldTooLarge(std::string field);
        static Error truncated();
        static Error invalidBlobID();

        Kind kind() const { return kind_; }
        std::int64_t count() const { return count_; }
        const std::string& field() const { return field_; }
        std::uint8_t byte() const { return byte_; }

        // The case and its payload, for technical detail; not a sentence for the user.
        const char* what() const noexcept override { return description_.c_str(); }
        friend bool operator==(const Error& a, const Error& b) {
            return a.kind_ == b.kind_ && a.count_ == b.count_ && a.field_ == b.field_ &&
                   a.byte_ == b.byte_;
        }

    private:
        Error(Kind kind, std::int64_t count, std::string field, std::uint8_t byte);

        Kind kind_;
        std::int64_t count_ = 0;
        std::string field_;
        std::uint8_t byte_ = 0;
        std::string description_;
    };

    // The blob plaintext of these entries, in the order given; fieldTooLarge when a
    // value does not fit its length or count field.
    static Bytes encode(const std::vector<Entry>& entries);
    // The entries in stored order; the first problem found is thrown.
    static std::vector<Entry> decode(std::span<const std::uint8_t> data);
};

std::ostream& operator<<(std::ostream& stream, const TreeObject::Error& error);

}  // namespace tandrel

template <>
struct std::hash<tandrel::TreeObject::Timestamp> {
    std::size_t operator()(const tandrel::TreeObject::Timestamp& t) const noexcept {
        return std::hash<std::int64_t>{}(t.seconds) * 31 + t.nanoseconds;
    }
};

template <>
struct std::hash<tandrel::TreeObject::SparseRange> {
    std::size_t operator()(const tandrel::TreeObject::SparseRange& r) const noexcept {
        return std::hash<std::uint64_t>{}(r.offset) * 31 + std::hash<std::uint64_t>{}(r.length);
    }
};

template <>
struct std::hash<tandrel::TreeObject::ExtendedAttribute> {
    std::size_t operator()(const tandrel::TreeObject::ExtendedAttribute& a) const noexcept {
        return tandrel::fastHash(a.name.data(), a.name.size()) * 31 +
               tandrel::fastHash(a.value.data(), a.value.size());
    }
};
