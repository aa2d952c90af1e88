#pragma once
// The buffers a backup run reads file slices into (internal to the engine). A slice
// travels to the repository with its chunks and comes back here once they are placed,
// so a long run reads into the same few buffers over and over instead of asking the
// allocator for fresh ones that each reading thread would keep after use. Thread-safe;
// what is kept goes when the last buffer and the owner have gone.

#include "core/util/UninitializedBytes.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace tandrel {

class SliceBuffers : public std::enable_shared_from_this<SliceBuffers> {
public:
    // Every byte of a slice is read into before it is used: growing one zeroes nothing.
    using Slice = UninitializedBytes;

    // Every buffer has room for `room` bytes from the start, so that any spare fits any
    // slice and none is grown again; at most `mostKept` spare buffers are kept. With
    // `mostOut`, no more than that many buffers are out at once: take() waits for one
    // to come back, so reading that runs ahead of storing holds no more memory.
    static std::shared_ptr<SliceBuffers> make(
        std::size_t mostKept, std::size_t room,
        std::size_t mostOut = std::numeric_limits<std::size_t>::max());

    // An empty buffer, with the room of an earlier one where there is a spare; it
    // returns here when the last holder lets it go.
    std::shared_ptr<Slice> take();

private:
    SliceBuffers(std::size_t mostKept, std::size_t room, std::size_t mostOut)
        : mostKept_(mostKept), room_(room), mostOut_(std::max<std::size_t>(mostOut, 1)) {}
    void give(Slice* buffer);

    const std::size_t mostKept_;
    const std::size_t room_;
    const std::size_t mostOut_;
    std::mutex mutex_;
    std::condition_variable returned_;
    std::size_t out_ = 0;
    std::vector<std::unique_ptr<Slice>> spares_;
};

}  // namespace tandrel
