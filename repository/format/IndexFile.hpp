#pragma once
// The body of an index file: which pack holds which blobs. On disk the body is sealed
// as one metadata unit and stored as index/<u>.idx; index files only accumulate.
//
//   UInt32 section count, then per section: 32-byte pack ID, UInt32 entry count,
//   45-byte entries as in the pack directory. No magic, no version, no padding.

#include "repository/format/PackFile.hpp"

#include <cstdint>
#include <exception>
#include <ostream>
#include <span>
#include <vector>

namespace tandrel {

struct IndexFile {
    // One pack and the entries of its directory, in the order written.
    struct Section {
        PackID pack;
        std::vector<PackFile::Entry> entries;
        friend bool operator==(const Section&, const Section&) = default;
    };

    // No sentence of its own; the repository's presentation chooses one.
    class Error : public std::exception {
    public:
        enum class Kind { unexpectedTrailingBytes, corrupted };

        static Error unexpectedTrailingBytes(std::int64_t count) {
            return Error(Kind::unexpectedTrailingBytes, count);
        }
        static Error corrupted() { return Error(Kind::corrupted, 0); }

        Kind kind() const { return kind_; }
        std::int64_t count() const { return count_; }
        const char* what() const noexcept override { return description_.c_str(); }
        friend bool operator==(const Error& a, const Error& b) {
            return a.kind_ == b.kind_ && a.count_ == b.count_;
        }

    private:
        Error(Kind kind, std::int64_t count);
        Kind kind_;
        std::int64_t count_;
        std::string description_;
    };

    // The body of these sections, in the given order.
    static std::vector<std::uint8_t> encode(const std::vector<Section>& sections);
    // The sections of a body (already opened); corrupted for any structural fault,
    // unexpectedTrailingBytes when bytes follow the last section. Offsets are not
    // checked against packs here: the pack reader does that.
    static std::vector<Section> decode(std::span<const std::uint8_t> body);
};

std::ostream& operator<<(std::ostream& stream, const IndexFile::Error& error);

}  // namespace tandrel

template <>
struct std::hash<tandrel::IndexFile::Section> {
    std::size_t operator()(const tandrel::IndexFile::Section& section) const noexcept {
        std::size_t hash = std::hash<tandrel::PackID>{}(section.pack);
        for (const auto& entry : section.entries)
            hash = hash * 31 + std::hash<tandrel::PackFile::Entry>{}(entry);
        return hash;
    }
};
