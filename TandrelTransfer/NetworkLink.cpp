/*
 * Carries frames over one TCP socket for callers that block. Socket work is posted to the queue's
 * context while the calling thread waits on a future; close alone first checks whether it is
 * already on the queue. start comes first: it connects to the peer, or readies an accepted socket.
 * Then send writes whole frames, and receive reads bytes into the assembler until one is complete.
 * They share closed_, so that errors caused by closing are reported as closed.
 */
#include "TandrelTransfer/NetworkLink.hpp"

#include "TandrelTransfer/Resumed.hpp"
#include "core/LocalizedText.hpp"

#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <array>
#include <future>
#include <utility>

namespace tandrel {
namespace {

using Completion = std::pair<asio::error_code, std::size_t>;

// Runs `start` on the queue with a promise that the operation's completion fulfils,
// and waits for it. An operation the queue drops without completing counts as the
// connection closing.
template <class Result, class Start>
Result onQueue(NetworkQueue& queue, Start start) {
    std::promise<Result> promise;
    auto future = promise.get_future();
    asio::post(queue.context(), [start = std::move(start), promise = std::move(promise)]() mutable {
        start(std::move(promise));
    });
    try {
        // A promise destroyed without a value makes get throw a broken-promise future_error, which
        // is how a dropped operation ends the wait.
        return future.get();
    } catch (const std::future_error&) {
        throw NetworkLink::Error::closed();
    }
}

}  // namespace

NetworkLink::Error::Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {
    sentence_ = description();
}

NetworkLink::Error NetworkLink::Error::underlying(std::string text) {
    return Error(Kind::underlying, std::move(text));
}

NetworkLink::Error NetworkLink::Error::closed() {
    return Error(Kind::closed, {});
}

std::string NetworkLink::Error::description() const {
    if (kind_ == Kind::underlying) return text_;
    return localized("The connection closed before the transfer finished.");
}

NetworkLink::NetworkLink(std::shared_ptr<NetworkQueue> queue, asio::ip::tcp::endpoint peer)
    : queue_(std::move(queue)), socket_(queue_->context()), peer_(peer) {}

NetworkLink::NetworkLink(std::shared_ptr<NetworkQueue> queue, asio::ip::tcp::socket accepted)
    : queue_(std::move(queue)), socket_(std::move(accepted)) {}

NetworkLink::~NetworkLink() {
    close();
}

void NetworkLink::start(std::chrono::milliseconds timeLimit) {
    const auto outcome = onQueue<asio::error_code>(*queue_, [this, timeLimit](auto promise) {
        // async_connect opens a closed socket by itself, so without this check a link closed
        // before its start would connect after all.
        if (closed_) {
            promise.set_value(asio::error::operation_aborted);
            return;
        }
        if (!peer_) {
            asio::error_code ignored;
            socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
            promise.set_value(socket_.is_open() ? asio::error_code{} : asio::error::not_connected);
            return;
        }
        auto waiter = std::make_shared<std::promise<asio::error_code>>(std::move(promise));
        // The timer and the connect race for one promise: the first to claim sets it, as a second
        // set_value would throw.
        auto resumed = std::make_shared<Resumed>();
        auto timer = std::make_shared<asio::steady_timer>(queue_->context(), timeLimit);
        timer->async_wait([this, waiter, resumed](asio::error_code error) {
            // A timer that expired just before cancel still arrives without an error, so the claim
            // is checked as well.
            if (error == asio::error::operation_aborted || !resumed->claim()) return;
            asio::error_code ignored;
            socket_.close(ignored);
            waiter->set_value(asio::error::timed_out);
        });
        // Holding timer here keeps it alive until the connect ends; destroying it sooner would
        // cancel the time limit.
        socket_.async_connect(*peer_, [this, waiter, resumed, timer](asio::error_code error) {
            timer->cancel();
            if (!resumed->claim()) return;
            if (!error) socket_.set_option(asio::ip::tcp::no_delay(true), error);
            waiter->set_value(error);
        });
    });
    if (!outcome) return;
    if (closed_ || outcome == asio::error::operation_aborted) throw Error::closed();
    throw Error::underlying(outcome.message());
}

void NetworkLink::send(const Frame& frame) {
    const auto& limits = Frame::Limits::outermost;
    // Both sizes are checked before a byte goes out, so a refused frame leaves the stream as it
    // was.
    if (frame.header.size() > limits.header)
        throw Frame::Error::headerTooLarge(frame.header.size());
    if (frame.payload.size() > limits.payload)
        throw Frame::Error::payloadTooLarge(frame.payload.size());
    std::array<std::uint8_t, Frame::lengthBytes> lengths{};
    FrameWire::writeLengths(static_cast<std::uint32_t>(frame.header.size()),
                            static_cast<std::uint32_t>(frame.payload.size()), lengths.data());
    // These only point at the bytes; lengths and frame stay valid because send waits for the write
    // to finish.
    const std::array<asio::const_buffer, 3> pieces{
        asio::buffer(lengths), asio::buffer(frame.header), asio::buffer(frame.payload)};
    // One async_write may take several socket writes, so a second sender could mix its bytes into
    // this frame.
    std::lock_guard lock(sending_);
    const auto [error, written] = onQueue<Completion>(*queue_, [this, &pieces](auto promise) {
        asio::async_write(
            socket_, pieces,
            [promise = std::move(promise)](asio::error_code error, std::size_t count) mutable {
                promise.set_value({error, count});
            });
    });
    static_cast<void>(written);
    if (!error) return;
    if (closed_ || error == asio::error::operation_aborted) throw Error::closed();
    throw Error::underlying(error.message());
}

Frame NetworkLink::receive() {
    return receive(Frame::Limits::plain);
}

Frame NetworkLink::receive(const Frame::Limits& limits) {
    std::lock_guard lock(receiving_);
    for (;;) {
        // One read may bring several frames, so those already held are handed out before waiting
        // on the socket again.
        if (auto frame = assembler_.take(limits)) return std::move(*frame);
        const auto room = assembler_.space(readBytes);
        const auto [error, count] = onQueue<Completion>(*queue_, [this, room](auto promise) {
            socket_.async_read_some(
                asio::buffer(room.data(), room.size()),
                [promise = std::move(promise)](asio::error_code error, std::size_t count) mutable {
                    promise.set_value({error, count});
                });
        });
        assembler_.filled(error ? 0 : count);
        // The peer ending its stream counts as closed, even halfway through a frame.
        if (error == asio::error::eof || (!error && count == 0)) throw Error::closed();
        if (error) {
            if (closed_ || error == asio::error::operation_aborted) throw Error::closed();
            throw Error::underlying(error.message());
        }
    }
}

void NetworkLink::close() noexcept {
    // Set before the socket closes, so that a waiting send or receive that then fails reports
    // closed.
    closed_ = true;
    try {
        // On the queue itself, posting and waiting would block the thread that has to run the
        // posted work.
        if (queue_->isCurrent()) {
            asio::error_code ignored;
            socket_.close(ignored);
            return;
        }
        onQueue<bool>(*queue_, [this](auto promise) {
            asio::error_code ignored;
            socket_.close(ignored);
            promise.set_value(true);
        });
    } catch (...) {
        // The queue is gone, and the socket with it.
    }
}

}  // namespace tandrel
