/*
 * Checks a pack file held in memory and opens its blobs from it. The sealed directory is found
 * from the end of the file: the trailer gives its length, and the length gives its start. The full
 * check also compares the hash with the expected name, while the path for damaged packs leaves
 * only that comparison out. Blobs are bounds-checked against the bytes each time one is opened, so
 * a bad entry is refused on its own.
 */
#include "repository/store/PackReader.hpp"

#include "repository/format/RepositoryFormat.hpp"

#include <algorithm>
#include <cstring>

namespace tandrel {
namespace {

using Format = RepositoryFormat::PackFile;

// Reads the lowest byte first: 2c 01 00 00 gives 44 + 256 = 300. The caller ensures four bytes are
// there.
std::uint32_t uint32At(std::span<const std::uint8_t> bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(bytes[offset + i]) << (8 * i);
    return value;
}

// The directory of a pack after its size and before its name were checked.
std::vector<PackFile::Entry> directory(std::span<const std::uint8_t> bytes,
                                       const BlobCipher& cipher) {
    const auto n = static_cast<std::int64_t>(bytes.size());
    if (!std::equal(Format::magic.begin(), Format::magic.end(), bytes.begin()))
        throw PackFile::Error::badHeader();
    const std::size_t endMagicAt = bytes.size() - 8;
    if (!std::equal(Format::endMagic.begin(), Format::endMagic.end(),
                    bytes.begin() + static_cast<std::ptrdiff_t>(endMagicAt))) {
        throw PackFile::Error::badTrailer();
    }
    // The length sits in the four bytes just before the eight of the end magic.
    const std::uint32_t length = uint32At(bytes, bytes.size() - 12);
    const std::int64_t start = n - Format::trailerBytes - static_cast<std::int64_t>(length);
    // Worked out in signed 64 bits, so a length larger than the file gives a negative start and is
    // refused here instead of wrapping round to a large offset.
    if (start < Format::headerBytes) throw PackFile::Error::directoryLengthOutOfRange(length, n);
    const auto sealed = bytes.subspan(static_cast<std::size_t>(start), length);
    return PackFile::decodeDirectory(cipher.openMetadata(sealed), start);
}

// Has to run before directory(), which compares the magic and subtracts from the size without
// looking whether the bytes are there.
void checkSize(std::span<const std::uint8_t> bytes) {
    const auto n = static_cast<std::int64_t>(bytes.size());
    if (n < Format::headerBytes + Format::trailerBytes) throw PackFile::Error::tooSmall(n);
}

// The directory and the index of a checked pack; the checks run in the format's order.
std::vector<PackFile::Entry> checkedDirectory(std::span<const std::uint8_t> bytes,
                                              const PackID& expecting, const BlobCipher& cipher) {
    checkSize(bytes);
    const PackID actual = packIDHashing(bytes);
    // Compared before anything is parsed, so bytes that are not the expected pack report a
    // mismatch and not some later format error.
    if (actual != expecting) throw PackFile::Error::hashMismatch(expecting, actual);
    return directory(bytes, cipher);
}

}  // namespace

// Members are initialised in the order they are declared, so entries_ is checked from the bytes
// before bytes_ takes them over. Swapping the two declarations would check an emptied vector.
PackReader::PackReader(std::vector<std::uint8_t> bytes, const PackID& expecting, BlobCipher cipher)
    : id_(expecting),
      entries_(checkedDirectory(bytes, expecting, cipher)),
      bytes_(std::move(bytes)),
      cipher_(std::move(cipher)) {
    index_.reserve(entries_.size());
    for (const PackFile::Entry& entry : entries_)
        index_.emplace(entry.id, entry);  // the first one stays
}

std::vector<PackFile::Entry> PackReader::check(std::span<const std::uint8_t> bytes,
                                               const PackID& expecting, const BlobCipher& cipher) {
    return checkedDirectory(bytes, expecting, cipher);
}

bool PackReader::opens(std::span<const std::uint8_t> bytes, const PackFile::Entry& entry,
                       const BlobCipher& cipher) {
    const auto size = static_cast<std::uint64_t>(bytes.size());
    // The offset is known to be within the size before it is subtracted, so the difference cannot
    // wrap. With 100 bytes and an offset of 90, a length of 20 is refused because only 10 are
    // left.
    if (entry.offset < static_cast<std::uint64_t>(Format::headerBytes) || entry.offset > size ||
        entry.length > size - entry.offset) {
        return false;
    }
    try {
        cipher.open(bytes.subspan(entry.offset, entry.length), entry.id, entry.type);
        return true;
    } catch (const std::bad_alloc&) {
        // A shortage of memory must not pass for a damaged blob.
        throw;
    } catch (const std::exception&) {
        // The cipher's refusal, or a body that does not decompress.
        return false;
    }
}

std::vector<PackFile::Entry> PackReader::directoryOfDamaged(std::span<const std::uint8_t> bytes,
                                                            const BlobCipher& cipher) {
    // Without the hash the entries may describe bytes that have changed, so each blob still has to
    // be tried with opens().
    checkSize(bytes);
    return directory(bytes, cipher);
}

std::vector<std::uint8_t> PackReader::blob(const BlobID& id) const {
    const auto found = index_.find(id);
    if (found == index_.end()) throw PackFile::Error::blobNotPresent(id);
    const PackFile::Entry& entry = found->second;
    const auto size = static_cast<std::uint64_t>(bytes_.size());
    // The same bounds as in opens(), thrown here as an error that names the blob.
    if (entry.offset < static_cast<std::uint64_t>(Format::headerBytes) || entry.offset > size ||
        entry.length > size - entry.offset) {
        throw PackFile::Error::blobRangeOutOfBounds(id);
    }
    const std::span<const std::uint8_t> sealed(bytes_.data() + entry.offset, entry.length);
    return cipher_.open(sealed, id, entry.type);
}

}  // namespace tandrel
