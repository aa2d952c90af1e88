/*
 * Lends buffers as shared pointers whose deleter calls give(), so a borrower returns one just by
 * dropping it. One mutex guards both the spares and the count of buffers out, which take() raises
 * before it allocates and give() lowers.
 */
#include "engine/SliceBuffers.hpp"

#include "platform/system/LargeBuffers.hpp"

namespace tandrel {

std::shared_ptr<SliceBuffers> SliceBuffers::make(std::size_t mostKept, std::size_t room,
                                                 std::size_t mostOut) {
    // The constructor is private, out of reach of make_shared.
    return std::shared_ptr<SliceBuffers>(new SliceBuffers(mostKept, room, mostOut));
}

std::shared_ptr<SliceBuffers::Slice> SliceBuffers::take() {
    std::unique_ptr<Slice> buffer;
    {
        std::unique_lock lock(mutex_);
        returned_.wait(lock, [&] { return out_ < mostOut_; });
        ++out_;
        if (!spares_.empty()) {
            buffer = std::move(spares_.back());
            spares_.pop_back();
        }
    }
    if (!buffer) {
        try {
            buffer = std::make_unique<Slice>();
            LargeBuffers::reserve(*buffer, room_);
        } catch (...) {
            {
                std::lock_guard lock(mutex_);
                // Without this the failed take would hold its place for good, and with mostOut_ at
                // 1 each later take() would wait forever.
                --out_;
            }
            returned_.notify_one();
            throw;
        }
    }
    // The buffer keeps its pool alive, so it may come back after the run has ended.
    return {buffer.release(),
            [pool = shared_from_this()](Slice* returned) { pool->give(returned); }};
}

void SliceBuffers::give(Slice* buffer) {
    // Declared outside the lock, so a surplus buffer is freed after the mutex is released.
    std::unique_ptr<Slice> owned(buffer);
    owned->clear();
    {
        std::lock_guard lock(mutex_);
        --out_;
        if (spares_.size() < mostKept_) spares_.push_back(std::move(owned));
    }
    returned_.notify_one();
}

}  // namespace tandrel
