#pragma once
// Pack files: sealed blobs gathered into files of about 64 MiB, named by the SHA-256
// of their bytes so the name proves the content without any key.
//
//   "QVPK", UInt32 version 1            8-byte header
//   sealed blobs, back to back          in the order added
//   sealed directory                    one metadata unit: UInt32 count, 45-byte entries
//   UInt32 directory length, "QVPKEND", 0x00   12-byte trailer
//
// The 45-byte directory entry is also the entry of index files. PackWriter builds a
// pack; PackReader checks one and serves its blobs.

#include "core/model/Identifiers.hpp"
#include "core/util/ByteCursor.hpp"
#include "crypto/BlobType.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace tandrel {

class ByteWriter;

struct PackFile {
    static constexpr std::int64_t directoryRecordSize = 45;

    // Where one sealed blob lies in its pack: offset from the start of the file.
    struct Entry {
        BlobID id;
        BlobType type;
        std::uint64_t offset;
        std::uint32_t length;

        // The 45 bytes: ID, type, offset, length.
        void write(ByteWriter& writer) const;
        // Throws ByteCursor::Error, malformed("blobType") for a type byte not 1...3.
        static Entry read(ByteCursor& cursor);

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // No sentence of its own; the repository's presentation shows the printed form.
    class Error : public std::exception {
    public:
        enum class Kind {
            tooSmall,                   // bytes
            directoryLengthOutOfRange,  // length, fileSize
            hashMismatch,               // expected, actual
            blobNotPresent,             // blob
            blobRangeOutOfBounds,       // blob
            tooLarge,                   // bytes
            badHeader,
            badTrailer,
            directoryCorrupted,
        };

        static Error tooSmall(std::int64_t bytes);
        static Error directoryLengthOutOfRange(std::uint32_t length, std::int64_t fileSize);
        static Error hashMismatch(const PackID& expected, const PackID& actual);
        static Error blobNotPresent(const BlobID& id);
        static Error blobRangeOutOfBounds(const BlobID& id);
        static Error tooLarge(std::int64_t bytes);
        static Error badHeader();
        static Error badTrailer();
        static Error directoryCorrupted();

        Kind kind() const { return kind_; }
        std::int64_t bytes() const { return bytes_; }     // tooSmall, tooLarge
        std::uint32_t length() const { return length_; }  // directoryLengthOutOfRange
        std::int64_t fileSize() const { return bytes_; }  // directoryLengthOutOfRange
        const std::optional<PackID>& expected() const { return expected_; }
        const std::optional<PackID>& actual() const { return actual_; }
        const std::optional<BlobID>& blob() const { return blob_; }

        // The case name with its values, e.g. "tooSmall(bytes: 19)".
        const char* what() const noexcept override { return description_.c_str(); }
        friend bool operator==(const Error& a, const Error& b) {
            return a.kind_ == b.kind_ && a.bytes_ == b.bytes_ && a.length_ == b.length_ &&
                   a.expected_ == b.expected_ && a.actual_ == b.actual_ && a.blob_ == b.blob_;
        }

    private:
        explicit Error(Kind kind) : kind_(kind) {}
        Error described();

        Kind kind_;
        std::int64_t bytes_ = 0;
        std::uint32_t length_ = 0;
        std::optional<PackID> expected_;
        std::optional<PackID> actual_;
        std::optional<BlobID> blob_;
        std::string description_;
    };

    // The directory plaintext: a UInt32 count, then the entries.
    static std::vector<std::uint8_t> encodeDirectory(const std::vector<Entry>& entries);
    // The entries of a directory plaintext, each lying within [8, packBodyEnd); any
    // fault is directoryCorrupted.
    static std::vector<Entry> decodeDirectory(std::span<const std::uint8_t> plaintext,
                                              std::int64_t packBodyEnd);
};

std::ostream& operator<<(std::ostream& stream, const PackFile::Error& error);

}  // namespace tandrel

template <>
struct std::hash<tandrel::PackFile::Entry> {
    std::size_t operator()(const tandrel::PackFile::Entry& entry) const noexcept {
        return std::hash<tandrel::BlobID>{}(entry.id) ^
               (std::hash<std::uint64_t>{}(entry.offset) * 31) ^
               (static_cast<std::size_t>(entry.length) << 8) ^ static_cast<std::size_t>(entry.type);
    }
};
