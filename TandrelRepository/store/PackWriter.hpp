#pragma once
// Builds one pack file in memory while blobs are stored. Owned by one caller; the
// owner asks isFull() after each addition, finishes the pack once and discards the
// writer.

#include "TandrelCrypto/BlobCipher.hpp"
#include "TandrelRepository/format/PackFile.hpp"

#include <cstdint>
#include <span>
#include <unordered_set>
#include <vector>

namespace tandrel {

class PackWriter {
public:
    struct Finished {
        PackID id;  // the SHA-256 of `bytes`
        std::vector<std::uint8_t> bytes;
        std::vector<PackFile::Entry> entries;
    };

    // The header written, room for a full pack reserved; `space` is the memory of an
    // earlier pack, taken over so that a long run does not map fresh pages for each.
    explicit PackWriter(BlobCipher cipher, std::vector<std::uint8_t> space = {});

    // The pack so far, header included.
    std::int64_t byteCount() const { return static_cast<std::int64_t>(body_.size()); }
    std::int64_t blobCount() const { return static_cast<std::int64_t>(entries_.size()); }
    // At 64 MiB or 50000 blobs; it never stops additions by itself.
    bool isFull() const;
    bool contains(const BlobID& id) const { return seen_.contains(id); }
    // The blobs added so far, in the pack's order.
    const std::vector<PackFile::Entry>& entries() const { return entries_; }

    // Names, seals and adds a plaintext; false (nothing sealed) when its blob is
    // already here. Throws the sealing errors and tooLarge.
    bool add(std::span<const std::uint8_t> plaintext, BlobType type);
    // Adds a blob sealed under `id` and `type`; false when that ID is already here.
    // tooLarge when the pack body would pass 256 MiB; nothing changes then.
    bool addSealed(const BlobID& id, BlobType type, std::span<const std::uint8_t> sealed);

    // Seals the directory and completes the file. The writer has no body afterwards,
    // whether or not this succeeds.
    Finished finish();

private:
    BlobCipher cipher_;
    std::vector<std::uint8_t> body_;
    std::vector<PackFile::Entry> entries_;
    std::unordered_set<BlobID> seen_;
};

}  // namespace tandrel
