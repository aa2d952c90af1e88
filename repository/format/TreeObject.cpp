/*
 * Converts the entries of a directory tree to a compact binary form and back. The data is an entry
 * count followed by the entries, each opening with a 16-bit presence mask that says which optional
 * fields follow its fixed part. Fields carry no tags, so encodeEntry and decodeEntry must handle
 * the same fields in the same order and with the same widths. Both keep the given entry order and
 * neither sorts nor looks for repeated names. Oversized fields stop encoding, and the cursor's
 * read errors are translated into TreeObject::Error before they leave decode().
 */
#include "repository/format/TreeObject.hpp"

#include "core/util/ByteCursor.hpp"
#include "repository/format/ByteWriter.hpp"

#include <limits>

namespace tandrel {

using Presence = TreeObject::FieldPresence;

// ---- Errors ----

TreeObject::Error::Error(Kind kind, std::int64_t count, std::string field, std::uint8_t byte)
    : kind_(kind), count_(count), field_(std::move(field)), byte_(byte) {
    // The text is built from the members, not the parameters, because field has already been moved
    // from. The byte is printed as a number: type 9 gives "invalidEntryType(9)".
    switch (kind_) {
        case Kind::unexpectedTrailingBytes:
            description_ = "unexpectedTrailingBytes(" + std::to_string(count_) + ")";
            break;
        case Kind::lengthOutOfRange:
            description_ = "lengthOutOfRange(field: \"" + field_ + "\")";
            break;
        case Kind::invalidEntryType:
            description_ = "invalidEntryType(" + std::to_string(byte_) + ")";
            break;
        case Kind::invalidStatus:
            description_ = "invalidStatus(" + std::to_string(byte_) + ")";
            break;
        case Kind::fieldTooLarge:
            description_ = "fieldTooLarge(field: \"" + field_ + "\")";
            break;
        case Kind::truncated:
            description_ = "truncated";
            break;
        case Kind::invalidBlobID:
            description_ = "invalidBlobID";
            break;
    }
}

TreeObject::Error TreeObject::Error::unexpectedTrailingBytes(std::int64_t count) {
    return Error(Kind::unexpectedTrailingBytes, count, {}, 0);
}
TreeObject::Error TreeObject::Error::lengthOutOfRange(std::string field) {
    return Error(Kind::lengthOutOfRange, 0, std::move(field), 0);
}
TreeObject::Error TreeObject::Error::invalidEntryType(std::uint8_t byte) {
    return Error(Kind::invalidEntryType, 0, {}, byte);
}
TreeObject::Error TreeObject::Error::invalidStatus(std::uint8_t byte) {
    return Error(Kind::invalidStatus, 0, {}, byte);
}
TreeObject::Error TreeObject::Error::fieldTooLarge(std::string field) {
    return Error(Kind::fieldTooLarge, 0, std::move(field), 0);
}
TreeObject::Error TreeObject::Error::truncated() {
    return Error(Kind::truncated, 0, {}, 0);
}
TreeObject::Error TreeObject::Error::invalidBlobID() {
    return Error(Kind::invalidBlobID, 0, {}, 0);
}

std::ostream& operator<<(std::ostream& stream, const TreeObject::Error& error) {
    return stream << error.what();
}

// ---- Presence ----

TreeObject::FieldPresence TreeObject::Entry::presence() const {
    // A bit says that the optional is set, not that its content is non-empty: a size of 0 or an
    // empty user name still counts as present. A new optional field needs its bit here as well as
    // a branch in both encodeEntry and decodeEntry.
    Presence presence;
    if (birthTime) presence.insert(Presence::birthTime);
    if (size) presence.insert(Presence::size);
    if (bsdFlags) presence.insert(Presence::bsdFlags);
    if (userName) presence.insert(Presence::userName);
    if (groupName) presence.insert(Presence::groupName);
    if (symlinkTarget) presence.insert(Presence::symlinkTarget);
    if (hardlinkGroup) presence.insert(Presence::hardlinkGroup);
    if (extendedAttributes) presence.insert(Presence::extendedAttributes);
    if (acl) presence.insert(Presence::acl);
    if (sparseRanges) presence.insert(Presence::sparseRanges);
    if (contentBlobs) presence.insert(Presence::contentBlobs);
    if (childTree) presence.insert(Presence::childTree);
    return presence;
}

namespace {

// ---- Encoding ----

constexpr std::uint64_t max16 = std::numeric_limits<std::uint16_t>::max();
constexpr std::uint64_t max32 = std::numeric_limits<std::uint32_t>::max();

// Runs before a size is narrowed to its prefix. Without it 65,536 would be cut to 0 in a 16-bit
// prefix, and a reader would take the bytes that follow for the next field. The limit itself is
// allowed, so 65,535 passes.
void checkFits(std::size_t value, std::uint64_t limit, const char* field) {
    if (static_cast<std::uint64_t>(value) > limit) throw TreeObject::Error::fieldTooLarge(field);
}

// A template so that both byte vectors and strings can be written; only data() and size() are
// used, and no terminator is stored.
template <class ByteString>
void putPrefixed16(ByteWriter& writer, const ByteString& bytes, const char* field) {
    checkFits(bytes.size(), max16, field);
    writer.putUInt16(static_cast<std::uint16_t>(bytes.size()));
    writer.putBytes({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

void putPrefixed32(ByteWriter& writer, const TreeObject::Bytes& bytes, const char* field) {
    checkFits(bytes.size(), max32, field);
    writer.putUInt32(static_cast<std::uint32_t>(bytes.size()));
    writer.putBytes(bytes);
}

void putTimestamp(ByteWriter& writer, const TreeObject::Timestamp& time) {
    writer.putInt64(time.seconds);
    writer.putUInt32(time.nanoseconds);
}

// Writes the fixed part first, then the optional fields in the order decodeEntry tests them. With
// an empty name and no optional field this comes to 42 bytes: 2 for the mask, 1 for the type, 1
// for the status, 2 for the name length, 12 for mode, uid and gid, and 24 for two timestamps. That
// is where minimumEntryBytes comes from, so a change to the fixed part has to change it too.
void encodeEntry(ByteWriter& writer, const TreeObject::Entry& entry) {
    writer.putUInt16(entry.presence().rawValue);
    writer.putUInt8(static_cast<std::uint8_t>(entry.entryType));
    writer.putUInt8(static_cast<std::uint8_t>(entry.status));
    putPrefixed16(writer, entry.name, "name");
    writer.putUInt32(entry.mode);
    writer.putUInt32(entry.uid);
    writer.putUInt32(entry.gid);
    putTimestamp(writer, entry.modificationTime);
    putTimestamp(writer, entry.changeTime);
    if (entry.birthTime) putTimestamp(writer, *entry.birthTime);
    if (entry.size) writer.putUInt64(*entry.size);
    if (entry.bsdFlags) writer.putUInt32(*entry.bsdFlags);
    if (entry.userName) putPrefixed16(writer, *entry.userName, "userName");
    if (entry.groupName) putPrefixed16(writer, *entry.groupName, "groupName");
    if (entry.symlinkTarget) putPrefixed16(writer, *entry.symlinkTarget, "symlinkTarget");
    if (entry.hardlinkGroup) writer.putUInt64(*entry.hardlinkGroup);
    // A list that is set but empty is written as a count of 0, which decodes to an empty list
    // again and not to an unset one.
    if (entry.extendedAttributes) {
        checkFits(entry.extendedAttributes->size(), max16, "xattrs");
        writer.putUInt16(static_cast<std::uint16_t>(entry.extendedAttributes->size()));
        for (const auto& attribute : *entry.extendedAttributes) {
            // Names have a 16-bit length and values a 32-bit one, so a value may exceed 65,535
            // bytes while a name may not.
            putPrefixed16(writer, attribute.name, "xattr name");
            putPrefixed32(writer, attribute.value, "xattr value");
        }
    }
    if (entry.acl) putPrefixed32(writer, *entry.acl, "acl");
    if (entry.sparseRanges) {
        checkFits(entry.sparseRanges->size(), max16, "sparseRanges");
        writer.putUInt16(static_cast<std::uint16_t>(entry.sparseRanges->size()));
        for (const auto& range : *entry.sparseRanges) {
            writer.putUInt64(range.offset);
            writer.putUInt64(range.length);
        }
    }
    if (entry.contentBlobs) {
        // This count is 32 bits wide, unlike the 16-bit counts of attributes and sparse ranges, so
        // a file may have more than 65,535 content blobs.
        checkFits(entry.contentBlobs->size(), max32, "contentBlobs");
        writer.putUInt32(static_cast<std::uint32_t>(entry.contentBlobs->size()));
        for (const BlobID& id : *entry.contentBlobs)
            writer.putBytes(id.bytes());
    }
    // The ID has a fixed length, so it needs no prefix; the mask bit alone tells the reader that
    // it is there.
    if (entry.childTree) writer.putBytes(entry.childTree->bytes());
}

// ---- Decoding ----

constexpr std::int64_t minimumEntryBytes = 42;
// The smallest attribute is an empty name and an empty value: a 2-byte length plus a 4-byte
// length.
constexpr std::int64_t minimumAttributeBytes = 6;
// Each range is exactly two 64-bit numbers, offset and length.
constexpr std::int64_t sparseRangeBytes = 16;

TreeObject::Timestamp takeTimestamp(ByteCursor& cursor) {
    TreeObject::Timestamp time;
    time.seconds = cursor.takeInt64();
    time.nanoseconds = cursor.takeUInt32();
    return time;
}

// Each read moves the shared cursor on, so no read can be reordered or skipped without shifting
// those after it. The entry is returned only when complete; an error in any field abandons it.
TreeObject::Entry decodeEntry(ByteCursor& cursor) {
    TreeObject::Entry entry;
    const Presence presence{cursor.takeUInt16()};
    const std::uint8_t type = cursor.takeUInt8();
    // The range is checked before the cast, so the enum holds only 1 to 7; 0 is rejected as well.
    if (type < 1 || type > 7) throw TreeObject::Error::invalidEntryType(type);
    entry.entryType = static_cast<TreeObject::EntryType>(type);
    const std::uint8_t status = cursor.takeUInt8();
    // Unlike the type, 0 is a valid status, so only the upper end needs a test.
    if (status > 2) throw TreeObject::Error::invalidStatus(status);
    entry.status = static_cast<TreeObject::Status>(status);
    entry.name = cursor.takeLengthPrefixed16();
    entry.mode = cursor.takeUInt32();
    entry.uid = cursor.takeUInt32();
    entry.gid = cursor.takeUInt32();
    entry.modificationTime = takeTimestamp(cursor);
    entry.changeTime = takeTimestamp(cursor);

    if (presence.contains(Presence::birthTime)) entry.birthTime = takeTimestamp(cursor);
    if (presence.contains(Presence::size)) entry.size = cursor.takeUInt64();
    if (presence.contains(Presence::bsdFlags)) entry.bsdFlags = cursor.takeUInt32();
    if (presence.contains(Presence::userName)) entry.userName = cursor.takeLengthPrefixed16String();
    if (presence.contains(Presence::groupName))
        entry.groupName = cursor.takeLengthPrefixed16String();
    if (presence.contains(Presence::symlinkTarget))
        entry.symlinkTarget = cursor.takeLengthPrefixed16();
    if (presence.contains(Presence::hardlinkGroup)) entry.hardlinkGroup = cursor.takeUInt64();
    if (presence.contains(Presence::extendedAttributes)) {
        const auto count =
            cursor.boundedCount(cursor.takeUInt16(), minimumAttributeBytes, "xattrCount");
        // emplace() comes before the loop so that a count of 0 still leaves the optional set,
        // matching the presence bit.
        auto& attributes = entry.extendedAttributes.emplace();
        attributes.reserve(static_cast<std::size_t>(count));
        for (std::int64_t i = 0; i < count; ++i) {
            TreeObject::ExtendedAttribute attribute;
            attribute.name = cursor.takeLengthPrefixed16();
            attribute.value = cursor.takeLengthPrefixed32();
            attributes.push_back(std::move(attribute));
        }
    }
    if (presence.contains(Presence::acl)) entry.acl = cursor.takeLengthPrefixed32();
    if (presence.contains(Presence::sparseRanges)) {
        const auto count =
            cursor.boundedCount(cursor.takeUInt16(), sparseRangeBytes, "sparseRangeCount");
        auto& ranges = entry.sparseRanges.emplace();
        ranges.reserve(static_cast<std::size_t>(count));
        for (std::int64_t i = 0; i < count; ++i) {
            // The offset is read in a statement of its own, ahead of the length, in the order
            // encodeEntry writes them.
            const std::uint64_t offset = cursor.takeUInt64();
            ranges.push_back({offset, cursor.takeUInt64()});
        }
    }
    if (presence.contains(Presence::contentBlobs)) {
        const auto count = cursor.takeBoundedCount(BlobID::length, "contentBlobCount");
        auto& blobs = entry.contentBlobs.emplace();
        blobs.reserve(static_cast<std::size_t>(count));
        for (std::int64_t i = 0; i < count; ++i)
            blobs.push_back(cursor.takeBlobID());
    }
    if (presence.contains(Presence::childTree)) entry.childTree = cursor.takeBlobID();
    return entry;
}

// An implausible count becomes lengthOutOfRange under the cursor's field name. Malformed data
// leaves the switch and is split by that name: "blobID" becomes invalidBlobID, anything else
// lengthOutOfRange.
TreeObject::Error translated(const ByteCursor::Error& error) {
    switch (error.kind()) {
        case ByteCursor::Error::Kind::truncated:
            return TreeObject::Error::truncated();
        case ByteCursor::Error::Kind::implausibleCount:
            return TreeObject::Error::lengthOutOfRange(error.field());
        case ByteCursor::Error::Kind::malformed:
            break;
    }
    if (error.field() == "blobID") return TreeObject::Error::invalidBlobID();
    return TreeObject::Error::lengthOutOfRange(error.field());
}

}  // namespace

TreeObject::Bytes TreeObject::encode(const std::vector<Entry>& entries) {
    if (static_cast<std::uint64_t>(entries.size()) > max32)
        throw Error::fieldTooLarge("entryCount");
    Bytes output;
    ByteWriter writer(output);
    // No entries at all still give four bytes, a count of 0, so an empty directory has a valid
    // encoding and zero bytes of data is not one.
    writer.putUInt32(static_cast<std::uint32_t>(entries.size()));
    for (const Entry& entry : entries)
        encodeEntry(writer, entry);
    return output;
}

std::vector<TreeObject::Entry> TreeObject::decode(std::span<const std::uint8_t> data) {
    ByteCursor cursor(data);
    std::vector<Entry> entries;
    try {
        // The smallest entry size goes along so that the cursor can judge the count against it
        // before memory is reserved for that many entries.
        const auto count = cursor.takeBoundedCount(minimumEntryBytes, "entryCount");
        entries.reserve(static_cast<std::size_t>(count));
        for (std::int64_t i = 0; i < count; ++i)
            entries.push_back(decodeEntry(cursor));
    } catch (const ByteCursor::Error& error) {
        throw translated(error);
    }
    // The data has to end with the last entry: three bytes left over give
    // unexpectedTrailingBytes(3) and no entries are returned.
    if (cursor.remaining() > 0) throw Error::unexpectedTrailingBytes(cursor.remaining());
    return entries;
}

}  // namespace tandrel
