#pragma once
// A whole pack file, checked, with its blobs served by ID. Immutable once made; any
// number of threads may read blobs at once.

#include "crypto/BlobCipher.hpp"
#include "repository/format/PackFile.hpp"

#include <span>
#include <unordered_map>
#include <vector>

namespace tandrel {

class PackReader {
public:
    // Checks, in this order: size, the SHA-256 against `expecting`, header magic, end
    // magic, directory length, the sealed directory and its entries. Throws the first
    // PackFile::Error found, or the BlobCipherError of opening the directory.
    PackReader(std::vector<std::uint8_t> bytes, const PackID& expecting, BlobCipher cipher);
    // The same checks on bytes the caller keeps; the directory's entries.
    static std::vector<PackFile::Entry> check(std::span<const std::uint8_t> bytes,
                                              const PackID& expecting, const BlobCipher& cipher);

    // Whether the blob an entry names opens from a pack's bytes, whatever the rest of
    // them holds: each blob is sealed and checked on its own.
    static bool opens(std::span<const std::uint8_t> bytes, const PackFile::Entry& entry,
                      const BlobCipher& cipher);
    // The directory of a pack whose bytes do not match its name, where it still opens:
    // a damaged pack's other blobs are found through it. Throws as the constructor.
    static std::vector<PackFile::Entry> directoryOfDamaged(std::span<const std::uint8_t> bytes,
                                                           const BlobCipher& cipher);

    const PackID& id() const { return id_; }
    // In directory order, duplicates included.
    const std::vector<PackFile::Entry>& entries() const { return entries_; }
    std::span<const std::uint8_t> bytes() const { return bytes_; }
    bool contains(const BlobID& id) const { return index_.contains(id); }

    // The plaintext of a blob; blobNotPresent, blobRangeOutOfBounds, or the
    // BlobCipherError of opening it. A blob listed twice is read from its first entry.
    std::vector<std::uint8_t> blob(const BlobID& id) const;

private:
    PackID id_;
    std::vector<PackFile::Entry> entries_;
    std::vector<std::uint8_t> bytes_;
    BlobCipher cipher_;
    std::unordered_map<BlobID, PackFile::Entry> index_;
};

}  // namespace tandrel
