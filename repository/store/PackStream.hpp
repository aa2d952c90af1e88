#pragma once
// Sends a pack's bytes to its destination while the pack fills, so that no pack is
// ever held whole in memory. Pieces are hashed (the pack's name is the SHA-256 of its
// bytes) and written in the order sent, on two threads shared by every stream of the
// process, while blobs go on being placed; the pack is named and put in place once
// its last piece is through.

#include "core/model/Identifiers.hpp"
#include "platform/crypto/SHA256.hpp"
#include "repository/store/SpareBuffers.hpp"
#include "storage/Destination.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace tandrel {

class PackStream {
public:
    // A pack's bytes go out in pieces of at most this many, unless one blob alone is
    // larger.
    static constexpr std::size_t pieceBytes = 2 * 1024 * 1024;
    // Pieces sent and not yet hashed and written before send() waits: what a stream
    // holds beyond the piece being filled. A write now and then stalls for tens of
    // milliseconds while the file system commits another pack; this many pieces carry
    // the placing of blobs through such a stall at full pace.
    static constexpr std::size_t mostPiecesUnderWay = 6;

    // Writes through `writer`; spent pieces go to `spares` and fresh ones come from it.
    PackStream(std::unique_ptr<StagingWriter> writer, SpareBuffers& spares);
    // Waits for the pieces under way; what was not committed is discarded.
    ~PackStream();
    PackStream(const PackStream&) = delete;
    PackStream& operator=(const PackStream&) = delete;

    // Queues the bytes of `piece` after those sent before and hands back an empty
    // buffer for the next piece. Waits while mostPiecesUnderWay pieces are under way.
    // A failure to write is kept for finish(); after one, pieces are only hashed.
    void send(std::vector<std::uint8_t>& piece);
    // Waits until every piece is through: the SHA-256 of all bytes sent. Throws the
    // first failure met; the stream is discarded then. Once only.
    PackID finish();
    // An empty buffer with the capacity of a spent piece where there is one.
    std::vector<std::uint8_t> spare();
    // Whether the destination holds the whole pack before sending any of it.
    bool holdsWholePack() const { return writer_->holdsWholeFile(); }
    // How many bytes were sent.
    std::int64_t byteCount() const { return sentBytes_; }
    // Tells the finished stream's writer where its bytes go and their digest, `id`, so
    // that it works out ahead what it can (a network destination's digests) before
    // commitAs. Optional.
    void prepareAs(const RepoPath& path, const PackID& id);
    // Puts the finished stream's bytes at `path`, durably.
    void commitAs(const RepoPath& path);
    // After commitAs: whether the storage confirmed it keeps exactly the bytes sent.
    bool storedAsSent() const { return storedAsSent_; }

private:
    struct Piece;
    void done(Piece& piece);
    void waitUntilAtMost(std::size_t pieces);

    std::unique_ptr<StagingWriter> writer_;
    bool storedAsSent_ = false;
    SpareBuffers& spares_;
    SHA256 hash_;  // used only on the hashing thread, and by finish() once all is hashed
    std::int64_t sentBytes_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t underWay_ = 0;
    std::exception_ptr failure_;
};

}  // namespace tandrel
