/*
 * Announced blobs wait in waiting_, move in batches to fetching_ when start() hands them to the
 * pool, and leave when take() claims or passes over them; both queues keep the order of the
 * announcements. The queues and byte counts have no lock, so expect(), start() and take() need a
 * single calling thread. A pool job touches just its own Batch and the source, and hands plaintext
 * or errors back through promises.
 */
#include "restore/BlobPrefetch.hpp"

#include <algorithm>
#include <memory>

namespace tandrel::restore_detail {

namespace {

using Plaintext = std::vector<std::uint8_t>;

// One batch's answers; a blob the source never answered reads as a broken promise.
struct Batch {
    // The three vectors run in step: index i means the same blob in each.
    std::vector<BlobID> ids;
    std::vector<std::promise<Plaintext>> answers;
    std::vector<bool> answered;

    void answer(std::size_t index, Plaintext plaintext, std::exception_ptr error) {
        // The first answer for an index stands, as setting a promise twice would throw.
        if (index >= answers.size() || answered[index]) return;
        answered[index] = true;
        if (error)
            answers[index].set_exception(error);
        else
            answers[index].set_value(std::move(plaintext));
    }
};

}  // namespace

// The window is raised to at least 1 first, so the clamp's upper limit is never below its lower
// one; this needs window_ declared before batch_. A batch of 100 blobs with a window of 40 becomes
// 40.
BlobPrefetch::BlobPrefetch(RestoreSource& source, std::size_t threads, FetchBound window,
                           FetchBound batch)
    : source_(source),
      window_{std::max<std::size_t>(window.blobs, 1), std::max<std::uint64_t>(window.bytes, 1)},
      batch_{std::clamp<std::size_t>(batch.blobs, 1, window_.blobs),
             std::clamp<std::uint64_t>(batch.bytes, 1, window_.bytes)},
      pool_(threads) {}

void BlobPrefetch::expect(const BlobID& id, std::uint64_t bytes) {
    waiting_.push_back({id, bytes});
    waitingBytes_ += bytes;
}

// Waits for room for a whole batch, so that batches stay full while the walk takes
// blobs one at a time. A blob larger than a batch or the window goes alone once
// nothing else is held, so that it is still fetched.
void BlobPrefetch::start() {
    while (!waiting_.empty()) {
        std::size_t count = 1;
        std::uint64_t bytes = waiting_.front().bytes;
        // With a batch bound of 100 bytes and blobs of 60, 30 and 20 waiting, 90 is admitted and
        // 110 is not, so two go.
        while (count < waiting_.size() && batch_.admits(count + 1, bytes + waiting_[count].bytes)) {
            bytes += waiting_[count].bytes;
            ++count;
        }
        // Returning leaves the blobs waiting; the next take() frees room and tries again.
        if (!fetching_.empty() && !window_.admits(fetching_.size() + count, fetchingBytes_ + bytes))
            return;
        auto batch = std::make_shared<Batch>();
        batch->answers.resize(count);
        batch->answered.assign(count, false);
        for (std::size_t i = 0; i < count; ++i) {
            batch->ids.push_back(waiting_.front().id);
            fetching_.push_back({waiting_.front(), batch->answers[i].get_future()});
            waiting_.pop_front();
        }
        fetchingBytes_ += bytes;
        waitingBytes_ -= bytes;
        pool_.submit([this, batch] {
            try {
                source_.blobs(batch->ids, [&](std::size_t index, Plaintext plaintext,
                                              std::exception_ptr error) {
                    batch->answer(index, std::move(plaintext), error);
                });
            } catch (...) {
                // Blobs answered before the throw keep their plaintext; the rest get the
                // exception.
                for (std::size_t i = 0; i < batch->answers.size(); ++i)
                    batch->answer(i, {}, std::current_exception());
            }
        });
    }
}

void BlobPrefetch::forget(std::deque<Fetch>::iterator end) {
    for (auto fetch = fetching_.begin(); fetch != end; ++fetch)
        fetchingBytes_ -= fetch->blob.bytes;
    fetching_.erase(fetching_.begin(), end);
}

void BlobPrefetch::runAll(std::vector<std::function<void()>> jobs) {
    std::vector<std::future<void>> done;
    done.reserve(jobs.size());
    for (auto& job : jobs)
        done.push_back(pool_.submit(std::move(job)));
    for (auto& each : done)
        each.get();
}

std::vector<std::uint8_t> BlobPrefetch::take(const BlobID& id) {
    const auto fetched = std::find_if(fetching_.begin(), fetching_.end(),
                                      [&](const Fetch& f) { return f.blob.id == id; });
    if (fetched != fetching_.end()) {
        // The future is moved out before forget() destroys its entry. start() comes before get(),
        // so further batches are under way while this thread waits.
        auto plaintext = std::move(fetched->plaintext);
        forget(fetched + 1);
        start();
        return plaintext.get();
    }
    if (const auto waiting = std::find_if(waiting_.begin(), waiting_.end(),
                                          [&](const Expected& e) { return e.id == id; });
        waiting != waiting_.end()) {
        // Whatever is being fetched was announced before this blob, so the walk has passed over
        // it.
        forget(fetching_.end());
        for (auto passed = waiting_.begin(); passed != waiting + 1; ++passed)
            waitingBytes_ -= passed->bytes;
        waiting_.erase(waiting_.begin(), waiting + 1);
        start();
    }
    return source_.blob(id);
}

}  // namespace tandrel::restore_detail
