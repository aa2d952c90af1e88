#pragma once
// Fetches the blobs a restore is about to write on a few threads, so that reading
// and opening them overlaps writing (internal to the restore module). The walk says
// which blobs it will ask for next, in the order it will ask; they are fetched in
// batches, so that a source can read neighbours together, and at most `window`
// fetched or fetching blobs are held at any time, whatever the snapshot's size.

#include "core/model/Identifiers.hpp"
#include "core/util/WorkerPool.hpp"
#include "restore/RestoreSource.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <vector>

namespace tandrel::restore_detail {

class BlobPrefetch {
public:
    // Batches hold up to `batch` blobs (at most the window).
    BlobPrefetch(RestoreSource& source, std::size_t threads, std::size_t window, std::size_t batch);
    BlobPrefetch(const BlobPrefetch&) = delete;
    BlobPrefetch& operator=(const BlobPrefetch&) = delete;

    // The walk will ask for this blob after those already expected; fetching starts
    // with the next start() or take().
    void expect(const BlobID& id);
    void start();
    // The blob's plaintext, or what fetching it threw. Expected blobs passed over on
    // the way (the walk gave up on their file) are dropped; a blob that was not
    // expected is fetched on the calling thread.
    std::vector<std::uint8_t> take(const BlobID& id);
    // Runs the jobs on the fetching threads, after the fetches already under way, and
    // waits for them all. The jobs must not throw.
    void runAll(std::vector<std::function<void()>> jobs);
    // Blobs announced and not yet taken.
    std::size_t pending() const { return fetching_.size() + waiting_.size(); }

private:
    struct Fetch {
        BlobID id;
        std::future<std::vector<std::uint8_t>> plaintext;
    };
    RestoreSource& source_;
    std::size_t window_;
    std::size_t batch_;
    std::deque<Fetch> fetching_;
    std::deque<BlobID> waiting_;
    // Last, so that it finishes the fetches under way before anything else goes.
    WorkerPool pool_;
};

}  // namespace tandrel::restore_detail
