#pragma once
// Builds one pack file while blobs are stored: whole in memory, or sent to its
// destination piece by piece through a PackStream as it fills. Owned by one caller;
// the owner asks isFull() after each addition, finishes the pack once and discards
// the writer.

#include "crypto/BlobCipher.hpp"
#include "repository/format/PackFile.hpp"
#include "repository/format/RepositoryFormat.hpp"
#include "repository/store/PackStream.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_set>
#include <vector>

namespace tandrel {

class PackWriter {
public:
    struct Finished {
        PackID id;  // the SHA-256 of the pack's bytes
        // The pack's bytes when built in memory; empty when streamed.
        std::vector<std::uint8_t> bytes;
        std::vector<PackFile::Entry> entries;
        std::int64_t byteCount = 0;
        // What the bytes went through, not yet put in place; none in memory.
        std::shared_ptr<PackStream> stream;
    };

    // The header written, room for a full pack reserved.
    explicit PackWriter(BlobCipher cipher);
    // The header written; the bytes go through `stream` whenever a piece's worth waits,
    // so the writer holds at most one piece. Full at `fullAtBytes` or `fullAtBlobs`, at
    // most the format's own.
    PackWriter(BlobCipher cipher, std::shared_ptr<PackStream> stream,
               std::int64_t fullAtBytes = RepositoryFormat::packTargetBytes,
               std::int64_t fullAtBlobs = RepositoryFormat::packMostBlobs);

    // The pack so far, header included.
    std::int64_t byteCount() const { return sentBytes_ + static_cast<std::int64_t>(body_.size()); }
    std::int64_t blobCount() const { return static_cast<std::int64_t>(entries_.size()); }
    // At 64 MiB and 50000 blobs, or the limits it was given; it never stops additions
    // by itself.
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

    // Seals the directory and completes the file; a streamed pack's bytes are then all
    // through its stream, uncommitted. The writer has no body afterwards, whether or
    // not this succeeds. Throws what the stream met.
    Finished finish();

private:
    void writeHeader();
    // Sends the body when `adding` more bytes would take it past a piece.
    void sendWhenDue(std::size_t adding);

    BlobCipher cipher_;
    std::shared_ptr<PackStream> stream_;
    // The bytes not yet sent: the whole pack when built in memory.
    std::vector<std::uint8_t> body_;
    std::int64_t sentBytes_ = 0;
    std::int64_t fullAtBytes_ = RepositoryFormat::packTargetBytes;
    std::int64_t fullAtBlobs_ = RepositoryFormat::packMostBlobs;
    std::vector<PackFile::Entry> entries_;
    std::unordered_set<BlobID> seen_;
};

}  // namespace tandrel
