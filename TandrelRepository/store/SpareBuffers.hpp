#pragma once
// Byte buffers kept for the next blobs once used: sealed blobs on their way from the
// sealing threads to the open pack, pack ranges read back, plaintexts handed to a
// restore and given back. Reusing them spares mapping and faulting in fresh memory
// for every blob, which costs about as much as opening it. Large buffers are let go
// after use, and the spares together stay under a bound. Thread-safe.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tandrel {

class SpareBuffers {
public:
    // A buffer kept for reuse holds at most this much.
    static constexpr std::size_t largestKept = 16 * 1024 * 1024;
    // The spares together hold at most this much.
    static constexpr std::size_t mostKept = 32 * 1024 * 1024;

    // An empty buffer, with the capacity of an earlier one where there is a spare.
    std::vector<std::uint8_t> take();
    // Keeps the buffer for a later take() when it fits the bounds, else frees it.
    void give(std::vector<std::uint8_t> buffer);

private:
    std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> spares_;
    std::size_t keptBytes_ = 0;
};

}  // namespace tandrel
