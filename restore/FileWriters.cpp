/*
 * submit() gathers pieces in batch_, and flush() waits for room, counts them as under way and
 * gives them to the pool. The batch belongs to the submitting thread and needs no lock, while the
 * counters and the lanes' state are shared under mutex_. Writers lower the counters after running
 * pieces and signal changed_, which lets a waiting flush() or drain() go on.
 */
#include "restore/FileWriters.hpp"

#include <algorithm>
#include <memory>

namespace tandrel::restore_detail {

namespace {

// A batch is passed on at this many pieces or bytes: a large file's pieces go one by
// one, small files a few dozen at a time.
constexpr std::size_t batchPieces = 32;
// Nine pieces of 30 KiB make 270 KiB and pass on at the ninth; pieces of 4 KiB reach the count of
// 32 first.
constexpr std::size_t batchBytes = 256 * 1024;

}  // namespace

FileWriters::FileWriters(std::size_t threads, std::size_t pieces, std::size_t bytes,
                         std::size_t laneBytes)
    : piecesAllowed_(std::max<std::size_t>(pieces, batchPieces)),
      bytesAllowed_(bytes),
      laneBytesAllowed_(laneBytes),
      pool_(threads) {}

FileWriters::~FileWriters() {
    drain();
}

void FileWriters::submit(std::function<void()> work, std::size_t bytes,
                         std::shared_ptr<Lane> lane) {
    // A lane's piece is passed on alone, so that a batch waits for one lane's room
    // at most.
    if (lane) flush();
    // Noted now, because the next line moves lane away and leaves it null.
    const bool alone = lane != nullptr;
    batch_.push_back({std::move(work), bytes, std::move(lane)});
    batchBytes_ += bytes;
    if (alone || batch_.size() >= batchPieces || batchBytes_ >= batchBytes) flush();
}

void FileWriters::flush() {
    if (batch_.empty()) return;
    const std::size_t pieces = batch_.size();
    const std::size_t bytes = batchBytes_;
    // A lane's piece is always alone in its batch, so the front piece speaks for the whole batch.
    Lane* const lane = batch_.front().lane.get();
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
            // With nothing under way a batch larger than the limits still goes, or it would wait
            // forever.
            if (pieces_ == 0) return true;
            if (pieces_ + pieces > piecesAllowed_ || bytes_ + bytes > bytesAllowed_) return false;
            return !lane || lane->bytes_ == 0 || lane->bytes_ + bytes <= laneBytesAllowed_;
        });
        pieces_ += pieces;
        bytes_ += bytes;
        if (lane) lane->bytes_ += bytes;
    }
    auto work = std::make_shared<std::vector<Piece>>(std::move(batch_));
    batch_.clear();
    batchBytes_ = 0;
    pool_.submit([this, work] {
        std::size_t ran = 0, ranBytes = 0;
        for (auto& piece : *work) {
            if (piece.lane) {
                runInLane(std::move(piece));
                continue;
            }
            piece.work();
            piece.work = nullptr;  // a written piece's bytes go back at once
            ++ran;
            ranBytes += piece.bytes;
        }
        // Pieces without a lane are counted off together, so their room returns when the whole
        // batch has run; runInLane() counts off its own.
        if (ran > 0) finished(ran, ranBytes);
    });
}

void FileWriters::runInLane(Piece piece) {
    const std::shared_ptr<Lane> lane = std::move(piece.lane);
    std::function<void()> work = std::move(piece.work);
    std::size_t bytes = piece.bytes;
    {
        const std::lock_guard lock(mutex_);
        // The writer holding the lane will run this piece, and this writer is free for other
        // files.
        if (lane->running_) {
            lane->waiting_.push_back({std::move(work), bytes});
            return;
        }
        lane->running_ = true;
    }
    for (;;) {
        work();
        work = nullptr;  // a written piece's bytes go back at once
        bool more = false;
        {
            const std::lock_guard lock(mutex_);
            --pieces_;
            bytes_ -= bytes;
            lane->bytes_ -= bytes;
            // Looking for more and giving up the lane happen under one lock; otherwise a piece
            // queued between the two would be left with no writer to run it.
            more = !lane->waiting_.empty();
            if (more) {
                work = std::move(lane->waiting_.front().work);
                bytes = lane->waiting_.front().bytes;
                lane->waiting_.pop_front();
            } else {
                lane->running_ = false;
            }
        }
        changed_.notify_all();
        if (!more) return;
    }
}

void FileWriters::finished(std::size_t pieces, std::size_t bytes) {
    {
        const std::lock_guard lock(mutex_);
        pieces_ -= pieces;
        bytes_ -= bytes;
    }
    changed_.notify_all();
}

void FileWriters::drain() {
    // Pieces still in batch_ are not in pieces_ yet, so waiting without this would miss them.
    flush();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return pieces_ == 0; });
}

}  // namespace tandrel::restore_detail
