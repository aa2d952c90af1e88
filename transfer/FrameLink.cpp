/*
 * Fallbacks for links that do not override the streaming calls: each one builds or receives a
 * single whole Frame in memory and goes through the plain virtual send() or receive().
 */
#include "transfer/FrameLink.hpp"

namespace tandrel {

void FrameLink::sendPieces(std::span<const std::uint8_t> header,
                           std::span<const std::uint8_t> payload) {
    Frame frame;
    frame.header.assign(header.begin(), header.end());
    frame.payload.assign(payload.begin(), payload.end());
    send(frame);
}

Frame FrameLink::receiveReusing(std::vector<std::uint8_t> room) {
    room = {};
    return receive();
}

void FrameTransport::sendProduced(std::size_t payloadBytes, const PayloadProducer& produce) {
    // Checked before the resize, so a refused size allocates nothing and never reaches `produce`.
    if (payloadBytes > Frame::Limits::outermost.payload)
        throw Frame::Error::payloadTooLarge(payloadBytes);
    Frame frame;
    frame.payload.resize(payloadBytes);
    produce(frame.payload);
    send(frame);
}

void FrameTransport::receiveConsumed(const Frame::Limits& limits, FrameConsumer& consumer) {
    const Frame frame = receive(limits);
    consumer.begin(frame.header, frame.payload.size());
    // An empty payload means begin() with 0 and no piece() call.
    if (!frame.payload.empty()) consumer.piece(frame.payload);
}

}  // namespace tandrel
