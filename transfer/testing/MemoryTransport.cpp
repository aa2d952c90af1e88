/*
 * Joins two ends through one shared Channel, with a byte queue for each direction. send() encodes
 * a frame and passes it to sendBytes(), which appends to the other end's queue and wakes
 * receivers; receive() takes whole frames off its own queue. One mutex, one condition variable and
 * one closed flag serve both ends, so a close() from either stops sending in both directions.
 */
#include "transfer/testing/MemoryTransport.hpp"

#include "transfer/NetworkLink.hpp"

namespace tandrel::testing {

struct MemoryTransport::Channel {
    mutable std::mutex lock;
    std::condition_variable changed;
    std::vector<std::uint8_t> inbound[2];  // bytes waiting for side 0 and side 1
    std::vector<std::uint8_t> sent[2];
    std::size_t frames[2] = {0, 0};
    bool closed = false;
};

std::pair<std::shared_ptr<MemoryTransport>, std::shared_ptr<MemoryTransport>>
MemoryTransport::pair() {
    auto channel = std::make_shared<Channel>();
    return {std::shared_ptr<MemoryTransport>(new MemoryTransport(channel, 0)),
            std::shared_ptr<MemoryTransport>(new MemoryTransport(channel, 1))};
}

void MemoryTransport::send(const Frame& frame) {
    const auto bytes = frame.encoded(Frame::Limits::outermost);
    {
        std::lock_guard lock(channel_->lock);
        if (channel_->closed) throw NetworkLink::Error::closed();
        ++channel_->frames[side_];
    }
    // sendBytes() takes the same non-recursive lock, so it must be released by here.
    sendBytes(bytes);
}

void MemoryTransport::sendBytes(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(channel_->lock);
    if (channel_->closed) throw NetworkLink::Error::closed();
    // Side 0 writes to inbound[1] and side 1 to inbound[0]; each reads the queue of its own
    // number.
    auto& inbound = channel_->inbound[1 - side_];
    inbound.insert(inbound.end(), bytes.begin(), bytes.end());
    auto& sent = channel_->sent[side_];
    sent.insert(sent.end(), bytes.begin(), bytes.end());
    channel_->changed.notify_all();
}

Frame MemoryTransport::receive(const Frame::Limits& limits) {
    std::unique_lock lock(channel_->lock);
    // Fixed once, so wakeups that bring only part of a frame do not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + waitLimit;
    for (;;) {
        // Tried before the closed flag, so frames that arrived whole before a close are still
        // delivered.
        if (auto frame = Frame::take(channel_->inbound[side_], limits)) return std::move(*frame);
        if (channel_->closed) {
            throw channel_->inbound[side_].empty() ? NetworkLink::Error::closed()
                                                   : NetworkLink::Error::closedMidFrame();
        }
        if (channel_->changed.wait_until(lock, deadline) == std::cv_status::timeout)
            throw NetworkLink::Error::underlying("timed out waiting for the other end");
    }
}

void MemoryTransport::close() noexcept {
    std::lock_guard lock(channel_->lock);
    channel_->closed = true;
    channel_->changed.notify_all();
}

std::vector<std::uint8_t> MemoryTransport::sentBytes() const {
    std::lock_guard lock(channel_->lock);
    return channel_->sent[side_];
}

std::size_t MemoryTransport::framesSent() const {
    std::lock_guard lock(channel_->lock);
    return channel_->frames[side_];
}

bool MemoryTransport::isClosed() const {
    std::lock_guard lock(channel_->lock);
    return channel_->closed;
}

}  // namespace tandrel::testing
