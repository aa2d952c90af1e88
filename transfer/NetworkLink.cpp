/*
 * Carries frames over a TCP socket for callers that block. Connecting, readiness waits and closing
 * run on the network queue through onQueue, while reads and writes go straight to descriptor_,
 * which start() sets, so start() must succeed before any transfer. writeAll and readInto are the
 * loops underneath; when the socket would block they wait in await and try again. sendProduced and
 * receiveConsumed pass payloads longer than one piece through a BufferRelay, with a helper thread
 * on the socket side. All of these watch closed_, which close() sets.
 */
#include "transfer/NetworkLink.hpp"

#include "core/wording/LocalizedText.hpp"
#include "platform/system/LargeBuffers.hpp"
#include "transfer/BufferRelay.hpp"
#include "transfer/Resumed.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>

#include <array>
#include <exception>
#include <future>
#include <utility>

namespace tandrel {
namespace {

// Runs `start` on the queue with a promise that the operation's completion fulfils,
// and waits for it. An operation the queue drops without completing counts as the
// connection closing.
template <class Result, class Start>
Result onQueue(NetworkQueue& queue, Start start) {
    // The promise moves into the posted handler. If the queue destroys that handler unrun, the
    // promise dies unfulfilled and get() throws future_error instead of waiting for ever. The
    // caller must not be on the queue's own thread, which would then be waiting for itself.
    std::promise<Result> promise;
    auto future = promise.get_future();
    asio::post(queue.context(), [start = std::move(start), promise = std::move(promise)]() mutable {
        start(std::move(promise));
    });
    try {
        return future.get();
    } catch (const std::future_error&) {
        throw NetworkLink::Error::closed();
    }
}

// `piece`, made `pieceBytes` long the first time more than it holds is asked for, and
// the first `bytes` of it.
std::span<std::uint8_t> pieceRoom(std::vector<std::uint8_t>& piece, std::size_t bytes) {
    if (piece.size() < bytes) {
        // Emptied first, so that growing does not carry the old bytes over. Later calls find the
        // piece long enough and reuse it; `bytes` must not exceed pieceBytes.
        piece = {};
        LargeBuffers::reserve(piece, NetworkLink::pieceBytes);
        piece.resize(NetworkLink::pieceBytes);
    }
    return std::span(piece).first(bytes);
}

}  // namespace

// description() reads kind_ and text_, so both must be set before the sentence is made.
NetworkLink::Error::Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {
    sentence_ = description();
}

NetworkLink::Error NetworkLink::Error::underlying(std::string text) {
    return Error(Kind::underlying, std::move(text));
}

NetworkLink::Error NetworkLink::Error::closed() {
    return Error(Kind::closed, {});
}

// Same kind and same sentence as closed(); only midFrame_ tells that the peer stopped inside a
// frame.
NetworkLink::Error NetworkLink::Error::closedMidFrame() {
    Error error(Kind::closed, {});
    error.midFrame_ = true;
    return error;
}

std::string NetworkLink::Error::description() const {
    if (kind_ == Kind::underlying) return text_;
    return localized("The connection closed before the transfer finished.");
}
NetworkLink::NetworkLink(std::shared_ptr<NetworkQueue> queue, asio::ip::tcp::endpoint peer)
    : queue_(std::move(queue)), socket_(queue_->context()), peer_(peer) {}

NetworkLink::NetworkLink(std::shared_ptr<NetworkQueue> queue, asio::ip::tcp::socket accepted)
    : queue_(std::move(queue)), socket_(std::move(accepted)) {}

// close() comes first to wake waiting calls; only then is the descriptor given up. Both steps
// touch the socket on the queue, and waiting for the second keeps `this` valid while its handler
// runs.
NetworkLink::~NetworkLink() {
    close();
    try {
        onQueue<bool>(*queue_, [this](auto promise) {
            asio::error_code ignored;
            socket_.close(ignored);
            promise.set_value(true);
        });
    } catch (...) {
        // The queue is gone, and the socket with it.
    }
}

void NetworkLink::start(std::chrono::milliseconds timeLimit) {
    const auto outcome = onQueue<asio::error_code>(*queue_, [this, timeLimit](auto promise) {
        // Ready: no delay for small messages, and the callers' own reads and writes
        // must never block in the system.
        const auto ready = [this](asio::error_code error) {
            if (!error) socket_.set_option(asio::ip::tcp::no_delay(true), error);
            if (!error) socket_.non_blocking(true, error);
            // Stored only once both options are set, so a link whose setup failed gets no
            // descriptor from here.
            if (!error) descriptor_ = socket_.native_handle();
            return error;
        };
        if (closed_) {
            promise.set_value(asio::error::operation_aborted);
            return;
        }
        // Without a peer address the socket was accepted and is already connected, so only the
        // options remain to be set.
        if (!peer_) {
            promise.set_value(socket_.is_open() ? ready({}) : asio::error::not_connected);
            return;
        }
        // The timer and the connect compete to answer, and a promise can be fulfilled only once.
        // Both handlers therefore share it, and the one whose claim() succeeds sets the value.
        auto waiter = std::make_shared<std::promise<asio::error_code>>(std::move(promise));
        auto resumed = std::make_shared<Resumed>();
        auto timer = std::make_shared<asio::steady_timer>(queue_->context(), timeLimit);
        // A cancelled timer reports operation_aborted and leaves the answer to the connect. When
        // the time does run out, closing the socket ends the pending connect, whose handler then
        // fails to claim.
        timer->async_wait([this, waiter, resumed](asio::error_code error) {
            if (error == asio::error::operation_aborted || !resumed->claim()) return;
            asio::error_code ignored;
            socket_.close(ignored);
            waiter->set_value(asio::error::timed_out);
        });
        // Capturing the timer keeps it alive until the connect completes; destroying it earlier
        // would cancel the time limit.
        socket_.async_connect(*peer_, [waiter, resumed, timer, ready](asio::error_code error) {
            timer->cancel();
            if (!resumed->claim()) return;
            waiter->set_value(error ? error : ready(error));
        });
    });
    if (!outcome) return;
    // A connect cut short by close() is reported as closed, not with the system's text for an
    // aborted operation. A timeout takes the path below.
    if (closed_ || outcome == asio::error::operation_aborted) throw Error::closed();
    throw Error::underlying(outcome.message());
}

void NetworkLink::await(Readiness readiness) {
    const auto wait = readiness == Readiness::readable ? asio::ip::tcp::socket::wait_read
                                                       : asio::ip::tcp::socket::wait_write;
    const auto outcome = onQueue<asio::error_code>(*queue_, [this, wait](auto promise) {
        // close() sets closed_ before it queues its cancel. A wait registered ahead of the cancel
        // is aborted by it, and one that runs later sees the flag here, so neither is left
        // hanging.
        if (closed_) {
            promise.set_value(asio::error::operation_aborted);
            return;
        }
        socket_.async_wait(wait, [promise = std::move(promise)](asio::error_code error) mutable {
            promise.set_value(error);
        });
    });
    // Otherwise the next read or write tells what the connection has become.
    if (closed_ || outcome == asio::error::operation_aborted) throw Error::closed();
}

// Once the link is closed, whatever code the system call gave is a consequence of that and is
// reported as closed.
NetworkLink::Error NetworkLink::failure(int code) const {
    if (closed_) return Error::closed();
    return Error::underlying(asio::error_code(code, asio::system_category()).message());
}

void NetworkLink::send(const Frame& frame) {
    sendPieces(frame.header, frame.payload);
}

// The lengths are worked out before the lock and before any write, so a refused size leaves the
// connection untouched. The call returns only when everything is handed to the system, so both
// spans need to stay valid just until then. The casts are needed because iovec has no const form;
// sendmsg only reads.
void NetworkLink::sendPieces(std::span<const std::uint8_t> header,
                             std::span<const std::uint8_t> payload) {
    auto lengths =
        FrameWire::lengthsToSend(header.size(), payload.size(), Frame::Limits::outermost);
    // One gathered write of the three pieces.
    std::array<iovec, 3> pieces{iovec{lengths.data(), lengths.size()},
                                iovec{const_cast<std::uint8_t*>(header.data()), header.size()},
                                iovec{const_cast<std::uint8_t*>(payload.data()), payload.size()}};
    std::lock_guard lock(sending_);
    writeAll(pieces);
}

void NetworkLink::sendProduced(std::size_t payloadBytes, const PayloadProducer& produce) {
    const auto lengths = FrameWire::lengthsToSend(0, payloadBytes, Frame::Limits::outermost);
    // Held while `produce` runs as well, so another send waits until this whole frame is out and
    // frames never interleave.
    std::lock_guard lock(sending_);
    if (payloadBytes > pieceBytes) {
        sendRelayed(lengths, payloadBytes, produce);
        return;
    }
    const auto piece = pieceRoom(sendPieces_[0], payloadBytes);
    // Nothing has been written yet, so an exception from the producer leaves the link usable.
    produce(piece);
    std::array<iovec, 2> pieces{iovec{const_cast<std::uint8_t*>(lengths.data()), lengths.size()},
                                iovec{piece.data(), piece.size()}};
    writeAll(pieces);
}

// The calling thread fills buffers while the writer thread empties them, so producing the next
// piece overlaps with sending the last. The writer's job refers to this function's locals, so once
// it has started, each way out waits for it first.
void NetworkLink::sendRelayed(std::span<const std::uint8_t> lengths, std::size_t payloadBytes,
                              const PayloadProducer& produce) {
    for (auto& piece : sendPieces_)
        pieceRoom(piece, pieceBytes);
    BufferRelay relay(sendPieces_);
    std::exception_ptr writeFailure;
    if (!writer_) writer_ = std::make_unique<RelayThread>();
    // An exception must not leave the writer's thread, so it is kept for the caller. stop() makes
    // takeFree() come back empty, which ends the producing loop.
    writer_->start([&] {
        try {
            bool first = true;
            while (const auto full = relay.takeFull()) {
                // The lengths go out with the first piece.
                std::array<iovec, 2> pieces{
                    iovec{const_cast<std::uint8_t*>(lengths.data()), first ? lengths.size() : 0},
                    iovec{relay.buffer(full->buffer).data(), full->bytes}};
                writeAll(pieces);
                first = false;
                relay.passFree(full->buffer);
            }
        } catch (...) {
            writeFailure = std::current_exception();
            relay.stop();
        }
    });
    bool handed = false;
    try {
        for (std::size_t left = payloadBytes; left > 0;) {
            const auto slot = relay.takeFree();
            if (!slot) break;  // the writer failed
            // A payload of two and a half pieces gives two full counts and then the remaining
            // half.
            const std::size_t count = std::min(left, pieceBytes);
            produce(relay.buffer(*slot).first(count));
            relay.passFull({*slot, count});
            // Until the first piece is handed over, the writer has sent nothing, not even the
            // lengths. A producer that fails that early leaves the connection open; later the
            // frame cannot be completed and the link has to close.
            handed = true;
            left -= count;
        }
        relay.finish();
    } catch (...) {
        relay.stop();
        // Wakes a writer waiting for the connection; part of the frame may be out.
        if (handed) close();
        writer_->wait();
        throw;
    }
    writer_->wait();
    // Read only after wait(), when the writer can no longer be setting it.
    if (writeFailure) {
        close();
        std::rethrow_exception(writeFailure);
    }
}

// Sends all pieces in order, resuming after partial writes. It advances the iovec entries in
// place, so the caller's array is used up afterwards.
void NetworkLink::writeAll(std::span<iovec> pieces) {
    std::size_t first = 0;
    if (closed_ || descriptor_ < 0) throw Error::closed();
    for (;;) {
        // Skips empty pieces, such as a missing header, so the loop ends when no bytes remain.
        while (first < pieces.size() && pieces[first].iov_len == 0)
            ++first;
        if (first == pieces.size()) return;
        msghdr message{};
        message.msg_iov = pieces.data() + first;
        message.msg_iovlen = pieces.size() - first;
        // MSG_NOSIGNAL makes a broken connection an error code instead of a SIGPIPE that could end
        // the process. MSG_DONTWAIT keeps waiting in await(), where close() can end it.
        const ssize_t written = ::sendmsg(descriptor_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0) {
            const int code = errno;
            if (code == EINTR) continue;
            if (code == EAGAIN || code == EWOULDBLOCK) {
                await(Readiness::writable);
                continue;
            }
            throw failure(code);
        }
        auto left = static_cast<std::size_t>(written);
        // With pieces of 8, 20 and 100 bytes and 30 written, the first two are used up, 2 bytes
        // are left over, and the third continues at offset 2 with 98 to go.
        for (; first < pieces.size() && left >= pieces[first].iov_len; ++first)
            left -= pieces[first].iov_len;
        if (first < pieces.size()) {
            pieces[first].iov_base = static_cast<std::uint8_t*>(pieces[first].iov_base) + left;
            pieces[first].iov_len -= left;
        }
    }
}

// Returns as soon as some bytes arrive, possibly fewer than fit. The room must not be empty: recv
// would return 0 for it, which is taken here as the end of the connection.
std::size_t NetworkLink::readInto(std::span<std::uint8_t> room, bool midFrame) {
    for (;;) {
        if (closed_ || descriptor_ < 0) throw Error::closed();
        const ssize_t count = ::recv(descriptor_, room.data(), room.size(), MSG_DONTWAIT);
        if (count > 0) return static_cast<std::size_t>(count);
        // An end caused by our own close() is plain closed even in the middle of a frame; only a
        // peer stopping there gives closedMidFrame.
        if (count == 0) throw closed_ || !midFrame ? Error::closed() : Error::closedMidFrame();
        const int code = errno;
        if (code == EINTR) continue;
        if (code == EAGAIN || code == EWOULDBLOCK) {
            await(Readiness::readable);
            continue;
        }
        throw failure(code);
    }
}

void NetworkLink::readStaged(bool midFrame) {
    const auto room = assembler_.space(readBytes);
    std::size_t count = 0;
    try {
        // Bytes already staged also mean a frame has begun, even when the caller says it has not.
        count = readInto(room, midFrame || !assembler_.isEmpty());
    } catch (...) {
        // The space taken from the assembler is handed back as unused, so a failed read adds no
        // bytes.
        assembler_.filled(0);
        throw;
    }
    assembler_.filled(count);
}

Frame NetworkLink::receive() {
    return receive(Frame::Limits::plain);
}

Frame NetworkLink::receive(const Frame::Limits& limits) {
    std::lock_guard lock(receiving_);
    for (;;) {
        // The assembler is asked before the socket, because an earlier read may already have
        // brought the whole frame; reading first could wait for bytes that never come.
        if (auto frame = assembler_.take(limits)) return std::move(*frame);
        readStaged(false);
    }
}

void NetworkLink::receiveConsumed(const Frame::Limits& limits, FrameConsumer& consumer) {
    std::unique_lock lock(receiving_);
    // receive(limits), which the fallback calls, locks receiving_ itself, so the lock is released
    // before it.
    if (assembler_.isCollecting()) {
        // A frame an earlier receive began is finished the ordinary way.
        lock.unlock();
        FrameTransport::receiveConsumed(limits, consumer);
        return;
    }
    std::optional<FrameWire::Lengths> lengths;
    while (!(lengths = assembler_.takeLengths(limits)))
        readStaged(false);
    // From here the lengths are gone from the assembler. Stopping part way would leave the next
    // receive reading payload bytes as lengths, so any failure, the consumer's included, closes
    // the link.
    try {
        std::vector<std::uint8_t> header(lengths->header);
        for (std::size_t filled = 0; filled < header.size();) {
            // May give fewer bytes than asked for, hence the loop; when nothing is staged, more is
            // read first.
            const auto staged = assembler_.takeStaged(header.size() - filled);
            if (staged.empty()) {
                readStaged(true);
                continue;
            }
            std::memcpy(header.data() + filled, staged.data(), staged.size());
            filled += staged.size();
        }
        consumer.begin(header, lengths->payload);
        // What already came with earlier reads goes first.
        std::size_t left = lengths->payload;
        while (left > 0) {
            const auto staged = assembler_.takeStaged(left);
            if (staged.empty()) break;
            consumer.piece(staged);
            left -= staged.size();
        }
        // Decided on what is still to come, so a large payload that has mostly arrived already
        // needs no second thread.
        if (left > pieceBytes) {
            receiveRelayed(left, consumer);
            return;
        }
        while (left > 0) {
            // Read straight into the piece, never past this frame.
            const auto room = pieceRoom(receivePieces_[0], pieceBytes).first(left);
            const auto piece = room.first(readInto(room, true));
            consumer.piece(piece);
            left -= piece.size();
        }
    } catch (...) {
        close();
        throw;
    }
}

// The mirror of sendRelayed: the reader thread fills buffers from the socket while the calling
// thread feeds the consumer. The reader also uses this function's locals and is waited for before
// they go.
void NetworkLink::receiveRelayed(std::size_t payloadBytes, FrameConsumer& consumer) {
    for (auto& piece : receivePieces_)
        pieceRoom(piece, pieceBytes);
    BufferRelay relay(receivePieces_);
    std::exception_ptr readFailure;
    if (!reader_) reader_ = std::make_unique<RelayThread>();
    reader_->start([&] {
        try {
            for (std::size_t left = payloadBytes; left > 0;) {
                const auto slot = relay.takeFree();
                if (!slot) return;  // the consumer failed
                // Whole pieces, never past this frame.
                const auto room = relay.buffer(*slot).first(std::min(left, pieceBytes));
                // readInto may return short, so each buffer is filled completely before it is
                // passed on.
                for (std::size_t filled = 0; filled < room.size();)
                    filled += readInto(room.subspan(filled), true);
                relay.passFull({*slot, room.size()});
                left -= room.size();
            }
            relay.finish();
        } catch (...) {
            readFailure = std::current_exception();
            relay.stop();
        }
    });
    try {
        while (const auto full = relay.takeFull()) {
            consumer.piece(relay.buffer(full->buffer).first(full->bytes));
            relay.passFree(full->buffer);
        }
    } catch (...) {
        relay.stop();
        // Wakes a reader waiting for the connection.
        close();
        reader_->wait();
        throw;
    }
    reader_->wait();
    // Rethrown on the calling thread, where receiveConsumed closes the link.
    if (readFailure) std::rethrow_exception(readFailure);
}

void NetworkLink::close() noexcept {
    // Set before anything is queued, so calls already running stop at their next check even if the
    // queue is slow to run the cancel.
    closed_ = true;
    const auto cancel = [this] {
        // Ends the connection and wakes every wait; the descriptor itself is released
        // only with the link.
        asio::error_code ignored;
        if (socket_.is_open()) {
            socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
            socket_.cancel(ignored);
        }
    };
    try {
        // On the queue's own thread, posting and then waiting would block the very thread that has
        // to run the handler, so the cancel runs directly.
        if (queue_->isCurrent()) {
            cancel();
            return;
        }
        onQueue<bool>(*queue_, [cancel](auto promise) {
            cancel();
            promise.set_value(true);
        });
    } catch (...) {
        // The queue is gone, and the socket with it.
    }
}

}  // namespace tandrel
