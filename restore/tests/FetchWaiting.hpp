#pragma once
// Lets a test wait until no blob fetch of a prefetch runs, so that it counts the
// source's reads once they have settled instead of while fetches may still add to
// them. Nothing in a restore needs to wait so: the walk only ever waits for the blob
// it takes next.

#include "restore/BlobPrefetch.hpp"
#include "restore/ReadAhead.hpp"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <latch>
#include <vector>

namespace tandrel::restore_detail {

// Returns once every fetch the prefetch started so far has ended. `threads` is the
// number its fetching threads were made with: each takes one of these jobs after the
// fetches queued before them, and none lets go until every thread holds one, so no
// thread is still fetching then.
inline void waitForFetches(BlobPrefetch& prefetch, std::size_t threads) {
    // A pool always has a thread, even when asked for none.
    threads = std::max<std::size_t>(threads, 1);
    std::latch everyThread(static_cast<std::ptrdiff_t>(threads));
    prefetch.runAll(
        std::vector<std::function<void()>>(threads, [&] { everyThread.arrive_and_wait(); }));
}

// The same for the prefetch a read-ahead keeps to itself.
struct ReadAheadTesting {
    static void waitForFetches(ReadAhead& readAhead) {
        restore_detail::waitForFetches(readAhead.prefetch_, readAhead.fetching_.threads);
    }
};

inline void waitForFetches(ReadAhead& readAhead) {
    ReadAheadTesting::waitForFetches(readAhead);
}

}  // namespace tandrel::restore_detail
