#pragma once
// Two ends of an in-memory connection for tests: what one end sends is the other's
// to receive, as wire bytes, so frame limits apply exactly as over TCP. Every wait is
// bounded, so a test that goes wrong fails instead of hanging.

#include "transfer/FrameLink.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

namespace tandrel::testing {

class MemoryTransport final : public FrameTransport {
public:
    static constexpr std::chrono::seconds waitLimit{20};

    // Two connected ends.
    static std::pair<std::shared_ptr<MemoryTransport>, std::shared_ptr<MemoryTransport>> pair();

    void send(const Frame& frame) override;
    Frame receive() override { return receive(Frame::Limits::plain); }
    // NetworkLink::Error::closed once either end closed and nothing whole is left;
    // underlying("timed out") after waitLimit.
    Frame receive(const Frame::Limits& limits) override;
    void close() noexcept override;

    // Puts raw bytes on the wire towards the other end.
    void sendBytes(std::span<const std::uint8_t> bytes);
    // Every byte this end has sent, in order.
    std::vector<std::uint8_t> sentBytes() const;
    // How many frames this end has sent with send().
    std::size_t framesSent() const;
    bool isClosed() const;

private:
    struct Channel;
    MemoryTransport(std::shared_ptr<Channel> channel, int side)
        : channel_(std::move(channel)), side_(side) {}

    std::shared_ptr<Channel> channel_;
    int side_;
};

}  // namespace tandrel::testing
