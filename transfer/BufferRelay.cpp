/*
 * Circulates buffer indexes between a filling and an emptying thread, using two queues under one
 * mutex. An index leaves free_ through takeFree(), enters full_ through passFull(), leaves it
 * through takeFull() and returns through passFree().
 */
#include "transfer/BufferRelay.hpp"

namespace tandrel {

BufferRelay::BufferRelay(std::span<std::vector<std::uint8_t>> buffers) : buffers_(buffers) {
    for (std::size_t index = 0; index < buffers_.size(); ++index)
        free_.push_back(index);
}

std::optional<std::size_t> BufferRelay::takeFree() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || !free_.empty(); });
    if (stopped_) return std::nullopt;
    const std::size_t index = free_.front();
    free_.pop_front();
    return index;
}

void BufferRelay::passFull(Piece piece) {
    change([&] { full_.push_back(piece); });
}

void BufferRelay::finish() {
    change([&] { finished_ = true; });
}

std::optional<BufferRelay::Piece> BufferRelay::takeFull() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || finished_ || !full_.empty(); });
    // After finish() the queued pieces still come out before this returns nothing, whereas stop()
    // abandons them.
    if (stopped_ || full_.empty()) return std::nullopt;
    const Piece piece = full_.front();
    full_.pop_front();
    return piece;
}

void BufferRelay::passFree(std::size_t buffer) {
    change([&] { free_.push_back(buffer); });
}

void BufferRelay::stop() {
    change([&] { stopped_ = true; });
}

}  // namespace tandrel
