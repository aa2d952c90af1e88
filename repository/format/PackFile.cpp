/*
 * Writes and reads the directory of a pack, a count followed by fixed-width entries that say where
 * each blob lies, and builds the errors for packs. Entry's write and read also serve the index
 * files, so a change to them alters both formats. decodeDirectory goes further than the index
 * reader: it holds each entry's range against the body of the pack.
 */
#include "repository/format/PackFile.hpp"

#include "repository/format/ByteWriter.hpp"
#include "repository/format/RepositoryFormat.hpp"

namespace tandrel {

// ---- Entry ----

void PackFile::Entry::write(ByteWriter& writer) const {
    // 32 bytes of ID, 1 of type, 8 of offset and 4 of length make the 45 bytes that
    // directoryRecordSize has to match. read takes the fields in this same order.
    writer.putBytes(id.bytes());
    writer.putUInt8(static_cast<std::uint8_t>(type));
    writer.putUInt64(offset);
    writer.putUInt32(length);
}

PackFile::Entry PackFile::Entry::read(ByteCursor& cursor) {
    const BlobID id = cursor.takeBlobID();
    const auto type = blobType(cursor.takeUInt8());
    // An unknown type is raised as a cursor error, so the callers' one catch turns it into their
    // own corruption error along with every other cursor fault.
    if (!type) throw ByteCursor::Error::malformed("blobType");
    const std::uint64_t offset = cursor.takeUInt64();
    return Entry{id, *type, offset, cursor.takeUInt32()};
}

// ---- Error ----

PackFile::Error PackFile::Error::described() {
    // Builds the text from the fields, so each factory calls it last, after setting them. The IDs
    // are dereferenced without a test; that holds because the factory for each kind sets the ones
    // its case reads.
    switch (kind_) {
        case Kind::tooSmall:
            description_ = "tooSmall(bytes: " + std::to_string(bytes_) + ")";
            break;
        case Kind::directoryLengthOutOfRange:
            // For this kind bytes_ holds the size of the file, and the directory's own length is
            // in length_.
            description_ = "directoryLengthOutOfRange(" + std::to_string(length_) +
                           ", fileSize: " + std::to_string(bytes_) + ")";
            break;
        case Kind::hashMismatch:
            description_ =
                "hashMismatch(expected: " + expected_->hex() + ", actual: " + actual_->hex() + ")";
            break;
        case Kind::blobNotPresent:
            description_ = "blobNotPresent(" + blob_->hex() + ")";
            break;
        case Kind::blobRangeOutOfBounds:
            description_ = "blobRangeOutOfBounds(" + blob_->hex() + ")";
            break;
        case Kind::tooLarge:
            description_ = "tooLarge(bytes: " + std::to_string(bytes_) + ")";
            break;
        case Kind::badHeader:
            description_ = "badHeader";
            break;
        case Kind::badTrailer:
            description_ = "badTrailer";
            break;
        case Kind::directoryCorrupted:
            description_ = "directoryCorrupted";
            break;
    }
    return *this;
}

PackFile::Error PackFile::Error::tooSmall(std::int64_t bytes) {
    Error error(Kind::tooSmall);
    error.bytes_ = bytes;
    return error.described();
}
PackFile::Error PackFile::Error::directoryLengthOutOfRange(std::uint32_t length,
                                                           std::int64_t fileSize) {
    Error error(Kind::directoryLengthOutOfRange);
    error.length_ = length;
    error.bytes_ = fileSize;
    return error.described();
}
PackFile::Error PackFile::Error::hashMismatch(const PackID& expected, const PackID& actual) {
    Error error(Kind::hashMismatch);
    error.expected_ = expected;
    error.actual_ = actual;
    return error.described();
}
PackFile::Error PackFile::Error::blobNotPresent(const BlobID& id) {
    Error error(Kind::blobNotPresent);
    error.blob_ = id;
    return error.described();
}
PackFile::Error PackFile::Error::blobRangeOutOfBounds(const BlobID& id) {
    Error error(Kind::blobRangeOutOfBounds);
    error.blob_ = id;
    return error.described();
}
PackFile::Error PackFile::Error::tooLarge(std::int64_t bytes) {
    Error error(Kind::tooLarge);
    error.bytes_ = bytes;
    return error.described();
}
PackFile::Error PackFile::Error::badHeader() {
    return Error(Kind::badHeader).described();
}
PackFile::Error PackFile::Error::badTrailer() {
    return Error(Kind::badTrailer).described();
}
PackFile::Error PackFile::Error::directoryCorrupted() {
    return Error(Kind::directoryCorrupted).described();
}

std::ostream& operator<<(std::ostream& stream, const PackFile::Error& error) {
    return stream << error.what();
}

// ---- Directory ----

std::vector<std::uint8_t> PackFile::encodeDirectory(const std::vector<Entry>& entries) {
    // The count takes 4 bytes, so two entries give 4 + 2 * 45 = 94 bytes, reserved in one step.
    std::vector<std::uint8_t> plaintext;
    plaintext.reserve(4 + entries.size() * static_cast<std::size_t>(directoryRecordSize));
    ByteWriter writer(plaintext);
    writer.putUInt32(static_cast<std::uint32_t>(entries.size()));
    for (const Entry& entry : entries)
        entry.write(writer);
    return plaintext;
}

// packBodyEnd is where the blobs' bytes must end, and must not be negative because it is compared
// as an unsigned number. The result is all or nothing: one bad entry refuses the whole directory.
std::vector<PackFile::Entry> PackFile::decodeDirectory(std::span<const std::uint8_t> plaintext,
                                                       std::int64_t packBodyEnd) {
    const auto bodyEnd = static_cast<std::uint64_t>(packBodyEnd);
    const auto headerBytes = static_cast<std::uint64_t>(RepositoryFormat::PackFile::headerBytes);
    ByteCursor cursor(plaintext);
    std::vector<Entry> entries;
    try {
        const auto count = cursor.takeBoundedCount(directoryRecordSize, "directoryCount");
        entries.reserve(static_cast<std::size_t>(count));
        for (std::int64_t i = 0; i < count; ++i) {
            // The offset is tested against bodyEnd before the subtraction, which would otherwise
            // wrap. With a body ending at 1000, offset 900 and length 100 just fit, while length
            // 101 is refused; an entry of length 0 may sit at 1000 itself. An offset inside the
            // pack's header is refused too.
            const Entry entry = Entry::read(cursor);
            // Unsigned throughout: an offset near 2^64 must not wrap into range.
            if (entry.offset < headerBytes || entry.offset > bodyEnd ||
                entry.length > bodyEnd - entry.offset) {
                // Already the error the callers expect, so it needs no translation by the catch
                // below, which is there for faults of the cursor.
                throw Error::directoryCorrupted();
            }
            entries.push_back(entry);
        }
    } catch (const ByteCursor::Error&) {
        throw Error::directoryCorrupted();
    }
    // Bytes after the last counted entry mean that the count and the contents disagree. Unlike the
    // index reader, this gives them no error kind of their own.
    if (cursor.remaining() > 0) throw Error::directoryCorrupted();
    return entries;
}

}  // namespace tandrel
