#pragma once
// Fetches the blobs a restore is about to write on a few threads, so that reading
// and opening them overlaps writing (internal to the restore module). The walk says
// which blobs it will ask for next, in the order it will ask, and how many bytes each
// will hold; they are fetched in batches, so that a source can read neighbours
// together, and the fetched or fetching blobs held at any time stay within a window
// of blobs and bytes, whatever the snapshot's size.

#include "core/model/Identifiers.hpp"
#include "core/util/WorkerPool.hpp"
#include "restore/RestoreSource.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <vector>

namespace tandrel::restore_detail {

// At most this many blobs, holding at most this many bytes together.
struct FetchBound {
    static constexpr std::uint64_t anyBytes = std::numeric_limits<std::uint64_t>::max() / 4;

    std::size_t blobs;
    std::uint64_t bytes = anyBytes;

    bool admits(std::size_t blobCount, std::uint64_t byteCount) const {
        return blobCount <= blobs && byteCount <= bytes;
    }
    bool boundsBytes() const { return bytes != anyBytes; }
};

class BlobPrefetch {
public:
    // A batch never goes beyond the window.
    BlobPrefetch(RestoreSource& source, std::size_t threads, FetchBound window, FetchBound batch);
    BlobPrefetch(const BlobPrefetch&) = delete;
    BlobPrefetch& operator=(const BlobPrefetch&) = delete;

    // The walk will ask for this blob, which holds about `bytes` once fetched, after
    // those already expected; fetching starts with the next start() or take().
    void expect(const BlobID& id, std::uint64_t bytes = 0);
    void start();
    // The blob's plaintext, or what fetching it threw. Expected blobs passed over on
    // the way (the walk gave up on their file) are dropped; a blob that was not
    // expected is fetched on the calling thread.
    std::vector<std::uint8_t> take(const BlobID& id);
    // Runs the jobs on the fetching threads, after the fetches already under way, and
    // waits for them all. The jobs must not throw.
    void runAll(std::vector<std::function<void()>> jobs);
    // Blobs announced and not yet taken, and the bytes they hold.
    std::size_t pending() const { return fetching_.size() + waiting_.size(); }
    std::uint64_t pendingBytes() const { return fetchingBytes_ + waitingBytes_; }

private:
    struct Expected {
        BlobID id;
        std::uint64_t bytes;
    };
    struct Fetch {
        Expected blob;
        std::future<std::vector<std::uint8_t>> plaintext;
    };
    // Lets go of the fetches before `end`.
    void forget(std::deque<Fetch>::iterator end);

    RestoreSource& source_;
    FetchBound window_;
    FetchBound batch_;
    std::deque<Fetch> fetching_;
    std::uint64_t fetchingBytes_ = 0;
    std::deque<Expected> waiting_;
    std::uint64_t waitingBytes_ = 0;
    // Last, so that it finishes the fetches under way before anything else goes.
    WorkerPool pool_;
};

}  // namespace tandrel::restore_detail
