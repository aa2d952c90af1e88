#pragma once
// One TCP connection to a peer as a stream of frames. The listening side wraps each
// accepted connection in one; the connecting side wraps its outgoing connection.
// The handshake runs directly on it; afterwards a secure link is layered on top.
//
// The calling thread reads and writes the connection itself, without blocking in
// the system; when the connection is not ready it waits on the link's network queue,
// which also connects, watches readiness and closes. The calls below block the
// calling thread (see FrameLink.hpp for the threading rules). The descriptor stays
// open until the link is destroyed, so a close from another thread can never make a
// waiting call touch a descriptor that was reused.

#include "transfer/FrameAssembler.hpp"
#include "transfer/FrameLink.hpp"
#include "transfer/NetworkQueue.hpp"
#include "transfer/RelayThread.hpp"

#include <asio/ip/tcp.hpp>

#include <sys/uio.h>

#include <array>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tandrel {

class NetworkLink final : public FrameTransport {
public:
    class Error : public std::exception {
    public:
        enum class Kind { underlying, closed };

        // The platform's own description of what failed.
        static Error underlying(std::string text);
        // "The connection closed before the transfer finished."
        static Error closed();
        // The same, for a stream that ended in the middle of a frame: a cut transfer
        // rather than a peer that went away between frames.
        static Error closedMidFrame();

        Kind kind() const { return kind_; }
        const std::string& text() const { return text_; }  // underlying
        bool midFrame() const { return midFrame_; }        // closed
        std::string description() const;
        const char* what() const noexcept override { return sentence_.c_str(); }

        friend bool operator==(const Error& a, const Error& b) {
            return a.kind_ == b.kind_ && a.text_ == b.text_;
        }

    private:
        Error(Kind kind, std::string text);
        Kind kind_;
        std::string text_;
        std::string sentence_;
        bool midFrame_ = false;
    };

    // How long start() waits for an outgoing connection, so that a peer that was found
    // but stays silent cannot hold the caller for the minutes the system would wait.
    static constexpr std::chrono::seconds startTimeLimit{10};
    // The most one read asks the connection for.
    static constexpr std::size_t readBytes = 1'048'576;
    // A piece of a payload made or handed on as it streams: small enough to stay in
    // the processor's cache between the cipher and the connection, large enough that
    // the system calls and wake-ups per byte stay few (measured: pieces of 128 KiB
    // cost clearly more than pieces of 1 to 4 MiB).
    static constexpr std::size_t pieceBytes = 2'097'152;

    // A connection to `peer`, made by start().
    NetworkLink(std::shared_ptr<NetworkQueue> queue, asio::ip::tcp::endpoint peer);
    // A connection a listener on `queue` accepted; start() readies it.
    NetworkLink(std::shared_ptr<NetworkQueue> queue, asio::ip::tcp::socket accepted);
    // Closes the connection.
    ~NetworkLink() override;
    NetworkLink(const NetworkLink&) = delete;
    NetworkLink& operator=(const NetworkLink&) = delete;

    // Returns when the connection is ready; throws Error (underlying with the system's
    // text when it fails or the time limit passes, closed when close() came first).
    void start(std::chrono::milliseconds timeLimit = startTimeLimit);

    // Encodes the frame within Frame::Limits::outermost (a Frame::Error before anything
    // is written) and writes it in one gathered write; returns once it is written.
    void send(const Frame& frame) override;
    void sendPieces(std::span<const std::uint8_t> header,
                    std::span<const std::uint8_t> payload) override;
    // Makes and writes the payload a piece of `pieceBytes` at a time, so each piece
    // leaves while it is still in the processor's cache and the other end can start
    // on it at once. A payload of several pieces is written by a thread of its own,
    // so the caller makes the next piece while the last one is being written. A
    // failure after the first piece was made closes the link.
    void sendProduced(std::size_t payloadBytes, const PayloadProducer& produce) override;
    // receive(Frame::Limits::plain).
    Frame receive() override;
    // The next complete frame; Frame::Error as soon as its lengths exceed `limits`
    // (the link stays open: the caller decides), closed when the stream ends first.
    Frame receive(const Frame::Limits& limits) override;
    // Hands the payload on in pieces no larger than `pieceBytes`, never reading past the
    // frame's end. A payload of several pieces is read by a thread of its own, so the
    // next piece comes in while the caller works on the last one. A failure after the
    // lengths were taken closes the link: the rest of the frame can no longer be told
    // from the next one.
    void receiveConsumed(const Frame::Limits& limits, FrameConsumer& consumer) override;
    // Cancels the connection; nothing is flushed. Waiting calls fail.
    void close() noexcept override;

private:
    enum class Readiness { readable, writable };
    // Waits on the queue until the connection is ready for `readiness`; throws
    // closed when the link was closed meanwhile.
    void await(Readiness readiness);
    Error failure(int code) const;
    // Writes all of `pieces` (sending_ held), continuing where the system stopped.
    void writeAll(std::span<iovec> pieces);
    // One read of at least one byte into `room`; closed (mid-frame as `midFrame` says)
    // when the stream has ended.
    std::size_t readInto(std::span<std::uint8_t> room, bool midFrame);
    // One read into the assembler's room.
    void readStaged(bool midFrame);
    // sendProduced and receiveConsumed for payloads of more than one piece.
    void sendRelayed(std::span<const std::uint8_t> lengths, std::size_t payloadBytes,
                     const PayloadProducer& produce);
    void receiveRelayed(std::size_t payloadBytes, FrameConsumer& consumer);

    std::shared_ptr<NetworkQueue> queue_;
    asio::ip::tcp::socket socket_;
    std::optional<asio::ip::tcp::endpoint> peer_;
    std::atomic<bool> closed_{false};
    std::atomic<int> descriptor_{-1};  // set once started
    std::mutex sending_;
    std::mutex receiving_;
    FrameAssembler assembler_;
    // The pieces a payload is made in or read into, each `pieceBytes` once used.
    std::array<std::vector<std::uint8_t>, 2> sendPieces_;     // sending_ held
    std::array<std::vector<std::uint8_t>, 2> receivePieces_;  // receiving_ held
    // The threads that write and read the pieces of large payloads, started when first
    // needed.
    std::unique_ptr<RelayThread> writer_;  // sending_ held
    std::unique_ptr<RelayThread> reader_;  // receiving_ held
};

}  // namespace tandrel
