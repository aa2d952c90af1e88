#pragma once
// Byte buffers kept for the next blobs once used: sealed blobs on their way from the
// sealing threads to the open pack, pack ranges read back, plaintexts handed to a
// restore and given back. Reusing them spares mapping and faulting in fresh memory
// for every blob, which costs about as much as opening it. Large buffers are let go
// after use, and the spares together stay under a bound. Thread-safe.

#include "core/util/UninitializedBytes.hpp"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tandrel {

// Kept buffers of one kind of byte vector, together at most `mostKeptBytes`.
template <class Buffer, std::size_t mostKeptBytes = 32 * 1024 * 1024>
class SpareBuffersOf {
public:
    // A buffer kept for reuse holds at most this much.
    static constexpr std::size_t largestKept = 16 * 1024 * 1024;
    // The spares together hold at most this much.
    static constexpr std::size_t mostKept = mostKeptBytes;

    // An empty buffer, with the capacity of an earlier one where there is a spare.
    Buffer take() {
        std::lock_guard lock(mutex_);
        if (spares_.empty()) return {};
        Buffer buffer = std::move(spares_.back());
        spares_.pop_back();
        keptBytes_ -= buffer.capacity();
        return buffer;
    }

    // An empty buffer with room for at least `bytes` where a spare has it: the one with
    // the least such room, so a long buffer is not spent on a short need. Otherwise as
    // take(); growing the buffer is then the caller's.
    Buffer take(std::size_t bytes) {
        std::lock_guard lock(mutex_);
        auto best = spares_.end();
        for (auto spare = spares_.begin(); spare != spares_.end(); ++spare) {
            if (spare->capacity() >= bytes &&
                (best == spares_.end() || spare->capacity() < best->capacity()))
                best = spare;
        }
        if (best == spares_.end()) {
            if (spares_.empty()) return {};
            best = spares_.end() - 1;
        }
        Buffer buffer = std::move(*best);
        spares_.erase(best);
        keptBytes_ -= buffer.capacity();
        return buffer;
    }

    // Keeps the buffer for a later take() when it fits the bounds, else frees it.
    void give(Buffer buffer) {
        buffer.clear();
        const std::size_t capacity = buffer.capacity();
        if (capacity == 0 || capacity > largestKept) return;
        std::lock_guard lock(mutex_);
        if (keptBytes_ + capacity > mostKept) return;
        keptBytes_ += capacity;
        spares_.push_back(std::move(buffer));
    }

private:
    std::mutex mutex_;
    std::vector<Buffer> spares_;
    std::size_t keptBytes_ = 0;
};

using SpareBuffers = SpareBuffersOf<std::vector<std::uint8_t>>;
// Sealed blobs are written whole into room made for them, never read before. About as
// many are kept as the bytes in flight put to use at once: fewer, and the sealing
// threads keep asking the allocator for fresh room, which scattered over their arenas
// costs more resident memory than the spares themselves, and a page fault per page.
using SpareSealedBuffers = SpareBuffersOf<UninitializedBytes, 24 * 1024 * 1024>;

}  // namespace tandrel
