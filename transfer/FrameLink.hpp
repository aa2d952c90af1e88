#pragma once
// The two ways the rest of the subsystem sees a link to a peer.
//
// FrameLink is what request traffic needs: send a frame, receive the next one.
// FrameTransport adds what the handshake and the secure link need of the raw
// connection: receiving under chosen limits, and closing.
//
// Calls block the calling thread; never call them on a network queue's own thread.
// One thread may send while another receives; two overlapping receives (or sends)
// on one link are the caller's mistake. close() may be called from any thread at any
// time, and makes a waiting send or receive fail.

#include "transfer/Frame.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace tandrel {

class FrameLink {
public:
    virtual ~FrameLink() = default;
    virtual void send(const Frame& frame) = 0;
    virtual Frame receive() = 0;
    // receive(), with `room` (a payload the caller is done with) offered for the next
    // payload, so a stream of large frames need not have fresh memory for each one.
    // Here the room is let go.
    virtual Frame receiveReusing(std::vector<std::uint8_t> room);
    // Sends the frame made of these two pieces, which may lie anywhere: a body that
    // is a slice of a larger buffer goes out without being copied into a frame first.
    virtual void sendPieces(std::span<const std::uint8_t> header,
                            std::span<const std::uint8_t> payload);
};

// Takes one frame's payload as it arrives, rather than after all of it has.
class FrameConsumer {
public:
    virtual ~FrameConsumer() = default;
    // The frame's lengths passed the limits and its header is in.
    virtual void begin(std::span<const std::uint8_t> header, std::size_t payloadBytes) = 0;
    // The next bytes of the payload, in order, until `payloadBytes` have come. The
    // bytes are only valid during the call.
    virtual void piece(std::span<const std::uint8_t> bytes) = 0;
};

// Writes the next `room.size()` bytes of a payload into `room`, in order.
using PayloadProducer = std::function<void(std::span<std::uint8_t> room)>;

class FrameTransport : public FrameLink {
public:
    using FrameLink::receive;
    virtual Frame receive(const Frame::Limits& limits) = 0;
    virtual void close() noexcept = 0;

    // Sends a frame with an empty header and a payload of `payloadBytes` that
    // `produce` writes piece by piece, so the first bytes can be on their way while
    // the rest is still being made. Frame::Error when it does not fit
    // Frame::Limits::outermost, before anything is produced or sent. Here it is made
    // whole and sent; a transport on a stream sends each piece as it is made.
    virtual void sendProduced(std::size_t payloadBytes, const PayloadProducer& produce);
    // Receives one frame within `limits` and hands it to `consumer`. Throws what
    // receive(limits) throws, and what the consumer throws. Here the frame is taken
    // whole first; a transport on a stream hands each piece on as it comes in.
    virtual void receiveConsumed(const Frame::Limits& limits, FrameConsumer& consumer);
};

}  // namespace tandrel
