#pragma once
// Two threads passing a stream's pieces through two buffers: one thread fills a
// buffer while the other empties the one filled before, so that making a piece (sealing
// it, or reading it from the connection) overlaps with handing the last one on
// (writing it, or opening it). Each buffer is either free or full; a buffer is the
// one side's only while it holds it, and the other's only after it was passed on.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace tandrel {

class BufferRelay {
public:
    // A full buffer: which one, and how many of its bytes are the piece.
    struct Piece {
        std::size_t buffer = 0;
        std::size_t bytes = 0;
    };

    // `buffers` (two or more, each as long as the largest piece) outlive the relay.
    explicit BufferRelay(std::span<std::vector<std::uint8_t>> buffers);

    std::span<std::uint8_t> buffer(std::size_t index) { return buffers_[index]; }

    // The filling side: a free buffer, waiting for one; nothing once stopped.
    std::optional<std::size_t> takeFree();
    // Passes a filled buffer on.
    void passFull(Piece piece);
    // No more pieces will come: the emptying side gets nothing once it took the rest.
    void finish();

    // The emptying side: the next full buffer, waiting for one; nothing once stopped,
    // or once finished and every piece was taken.
    std::optional<Piece> takeFull();
    // Gives an emptied buffer back.
    void passFree(std::size_t buffer);

    // Either side gives up: every wait of the other ends with nothing.
    void stop();

private:
    // Makes a change under the lock and wakes the other side.
    template <class Change>
    void change(Change made) {
        {
            std::lock_guard lock(mutex_);
            made();
        }
        changed_.notify_all();
    }

    std::span<std::vector<std::uint8_t>> buffers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::size_t> free_;
    std::deque<Piece> full_;
    bool finished_ = false;
    bool stopped_ = false;
};

}  // namespace tandrel
