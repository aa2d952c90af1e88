/*
 * Each piece is shared by a hashing job and a writing job, and whichever ends later recycles its
 * buffer. The mutex guards the count of pieces under way, which throttles send() and lets finish()
 * and the destructor wait for both lanes to drain. The first exception from either lane is kept
 * and rethrown by finish(), which has to come before commitAs().
 */
#include "repository/store/PackStream.hpp"

#include "core/util/WorkerPool.hpp"

#include <atomic>

namespace tandrel {

namespace {

// One thread each, so that every stream's pieces are hashed and written in the order
// sent, and hashing one piece overlaps writing another.
WorkerPool& hashing() {
    static WorkerPool pool(1);
    return pool;
}

WorkerPool& writing() {
    static WorkerPool pool(1);
    return pool;
}

}  // namespace

struct PackStream::Piece {
    std::vector<std::uint8_t> bytes;
    std::atomic<int> unfinished{2};  // hashing and writing
};

PackStream::PackStream(std::unique_ptr<StagingWriter> writer, SpareBuffers& spares)
    : writer_(std::move(writer)), spares_(spares) {}

PackStream::~PackStream() {
    waitUntilAtMost(0);
    // Null once commitAs() has taken the writer, so a committed pack is not cancelled here.
    if (writer_) writer_->cancel();
}

void PackStream::waitUntilAtMost(std::size_t pieces) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return underWay_ <= pieces; });
}

void PackStream::send(std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) return;
    // Leaves room for this piece: with a limit of 6 it waits until 5 are left, then makes 6.
    waitUntilAtMost(mostPiecesUnderWay - 1);
    auto piece = std::make_shared<Piece>();
    piece->bytes = std::move(bytes);
    bytes = spares_.take();
    sentBytes_ += static_cast<std::int64_t>(piece->bytes.size());
    {
        std::lock_guard lock(mutex_);
        underWay_ += 1;
    }
    // The lanes run every job they are given, so each piece is finished exactly twice.
    hashing().submit([this, piece] {
        try {
            hash_.update(piece->bytes);
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (!failure_) failure_ = std::current_exception();
        }
        done(*piece);
    });
    writing().submit([this, piece] {
        bool failed;
        {
            std::lock_guard lock(mutex_);
            failed = failure_ != nullptr;
        }
        if (!failed) {
            try {
                writer_->write(piece->bytes);
            } catch (...) {
                std::lock_guard lock(mutex_);
                if (!failure_) failure_ = std::current_exception();
            }
        }
        done(*piece);
    });
}

std::vector<std::uint8_t> PackStream::spare() {
    return spares_.take();
}

void PackStream::done(Piece& piece) {
    if (--piece.unfinished > 0) return;
    // Recycled before the count falls: once it reaches zero, the destructor may return and this
    // stream be gone.
    spares_.give(std::move(piece.bytes));
    std::lock_guard lock(mutex_);
    underWay_ -= 1;
    // Notified under the lock, so a waiting destructor cannot go on and destroy the condition
    // variable during the call.
    changed_.notify_all();
}

PackID PackStream::finish() {
    waitUntilAtMost(0);
    std::exception_ptr failure;
    {
        std::lock_guard lock(mutex_);
        failure = failure_;
    }
    if (failure) {
        writer_->cancel();
        std::rethrow_exception(failure);
    }
    // No hashing job is left by now, so the digest can be read from this thread.
    return PackID(hash_.finalize());
}

void PackStream::prepareAs(const RepoPath& path, const PackID& id) {
    writer_->prepareAs(path, id.bytes());
}

void PackStream::commitAs(const RepoPath& path) {
    const std::unique_ptr<StagingWriter> writer = std::move(writer_);
    writer->commitAs(path);
    storedAsSent_ = writer->storedAsWritten();
}

}  // namespace tandrel
