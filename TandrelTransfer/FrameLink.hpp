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

#include "TandrelTransfer/Frame.hpp"

namespace tandrel {

class FrameLink {
public:
    virtual ~FrameLink() = default;
    virtual void send(const Frame& frame) = 0;
    virtual Frame receive() = 0;
};

class FrameTransport : public FrameLink {
public:
    using FrameLink::receive;
    virtual Frame receive(const Frame::Limits& limits) = 0;
    virtual void close() noexcept = 0;
};

}  // namespace tandrel
