#include "restore/FileWriters.hpp"

#include <algorithm>
#include <memory>

namespace tandrel::restore_detail {

namespace {

// A batch is passed on at this many pieces or bytes: a large file's pieces go one by
// one, small files a few dozen at a time.
constexpr std::size_t batchPieces = 32;
constexpr std::size_t batchBytes = 256 * 1024;

}  // namespace

FileWriters::FileWriters(std::size_t threads, std::size_t pieces, std::size_t bytes)
    : piecesAllowed_(std::max<std::size_t>(pieces, batchPieces)),
      bytesAllowed_(bytes),
      pool_(threads) {}

FileWriters::~FileWriters() {
    drain();
}

void FileWriters::submit(std::function<void()> work, std::size_t bytes) {
    batch_.push_back(std::move(work));
    batchBytes_ += bytes;
    if (batch_.size() >= batchPieces || batchBytes_ >= batchBytes) flush();
}

void FileWriters::flush() {
    if (batch_.empty()) return;
    const std::size_t pieces = batch_.size();
    const std::size_t bytes = batchBytes_;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
            return pieces_ == 0 ||
                   (pieces_ + pieces <= piecesAllowed_ && bytes_ + bytes <= bytesAllowed_);
        });
        pieces_ += pieces;
        bytes_ += bytes;
    }
    auto work = std::make_shared<std::vector<std::function<void()>>>(std::move(batch_));
    batch_.clear();
    batchBytes_ = 0;
    pool_.submit([this, work, pieces, bytes] {
        for (auto& piece : *work) {
            piece();
            piece = nullptr;  // a written piece's bytes go back at once
        }
        finished(pieces, bytes);
    });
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
    flush();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return pieces_ == 0; });
}

}  // namespace tandrel::restore_detail
