/*
 * Writes and reads the body of an index file in one pass from front to back. encode and decode
 * mirror each other field by field, and the entries use the record format of PackFile::Entry, so a
 * change of order or width has to be made on both sides. A fault met while reading discards the
 * sections read so far.
 */
#include "repository/format/IndexFile.hpp"

#include "repository/format/ByteWriter.hpp"

namespace tandrel {
namespace {

// The size of a section without entries: a 32-byte pack ID and a 4-byte entry count, 36 bytes in
// all.
constexpr std::int64_t minimumSectionBytes = PackID::length + 4;

}  // namespace

// The text is built here and kept, so that what() can return it without allocating.
IndexFile::Error::Error(Kind kind, std::int64_t count) : kind_(kind), count_(count) {
    description_ = kind_ == Kind::corrupted
                       ? "corrupted"
                       : "unexpectedTrailingBytes(" + std::to_string(count_) + ")";
}

std::ostream& operator<<(std::ostream& stream, const IndexFile::Error& error) {
    return stream << error.what();
}

std::vector<std::uint8_t> IndexFile::encode(const std::vector<Section>& sections) {
    // Starts with the 4 bytes of the section count. One section with two entries comes to 4 + 36 +
    // 2 * 45 = 130 bytes, reserved once.
    std::size_t size = 4;
    for (const Section& section : sections) {
        size += minimumSectionBytes + section.entries.size() * PackFile::directoryRecordSize;
    }
    std::vector<std::uint8_t> body;
    body.reserve(size);
    ByteWriter writer(body);
    writer.putUInt32(static_cast<std::uint32_t>(sections.size()));
    for (const Section& section : sections) {
        writer.putBytes(section.pack.bytes());
        writer.putUInt32(static_cast<std::uint32_t>(section.entries.size()));
        for (const PackFile::Entry& entry : section.entries)
            entry.write(writer);
    }
    return body;
}

std::vector<IndexFile::Section> IndexFile::decode(std::span<const std::uint8_t> body) {
    ByteCursor cursor(body);
    std::vector<Section> sections;
    try {
        const auto sectionCount = cursor.takeBoundedCount(minimumSectionBytes, "sectionCount");
        sections.reserve(static_cast<std::size_t>(sectionCount));
        for (std::int64_t s = 0; s < sectionCount; ++s) {
            Section section{cursor.takePackID(), {}};
            const auto entryCount =
                cursor.takeBoundedCount(PackFile::directoryRecordSize, "entryCount");
            section.entries.reserve(static_cast<std::size_t>(entryCount));
            for (std::int64_t e = 0; e < entryCount; ++e)
                section.entries.push_back(PackFile::Entry::read(cursor));
            sections.push_back(std::move(section));
        }
    } catch (const ByteCursor::Error&) {
        throw Error::corrupted();
    }
    // Known only once the last section is read: a 9-byte body whose section count is 0 gives
    // unexpectedTrailingBytes(5).
    if (cursor.remaining() > 0) throw Error::unexpectedTrailingBytes(cursor.remaining());
    return sections;
}

}  // namespace tandrel
