#include "restore/BlobPrefetch.hpp"

#include <algorithm>
#include <memory>

namespace tandrel::restore_detail {

namespace {

using Plaintext = std::vector<std::uint8_t>;

// One batch's answers; a blob the source never answered reads as a broken promise.
struct Batch {
    std::vector<BlobID> ids;
    std::vector<std::promise<Plaintext>> answers;
    std::vector<bool> answered;

    void answer(std::size_t index, Plaintext plaintext, std::exception_ptr error) {
        if (index >= answers.size() || answered[index]) return;
        answered[index] = true;
        if (error)
            answers[index].set_exception(error);
        else
            answers[index].set_value(std::move(plaintext));
    }
};

}  // namespace

BlobPrefetch::BlobPrefetch(RestoreSource& source, std::size_t threads, std::size_t window,
                           std::size_t batch)
    : source_(source),
      window_(std::max<std::size_t>(window, 1)),
      batch_(std::clamp<std::size_t>(batch, 1, window_)),
      pool_(threads) {}

void BlobPrefetch::expect(const BlobID& id) {
    waiting_.push_back(id);
}

// Waits for room for a whole batch, so that batches stay full while the walk takes
// blobs one at a time.
void BlobPrefetch::start() {
    while (!waiting_.empty()) {
        const std::size_t count = std::min(batch_, waiting_.size());
        if (window_ - fetching_.size() < count) return;
        auto batch = std::make_shared<Batch>();
        batch->answers.resize(count);
        batch->answered.assign(count, false);
        for (std::size_t i = 0; i < count; ++i) {
            batch->ids.push_back(waiting_.front());
            fetching_.push_back({waiting_.front(), batch->answers[i].get_future()});
            waiting_.pop_front();
        }
        pool_.submit([this, batch] {
            try {
                source_.blobs(batch->ids, [&](std::size_t index, Plaintext plaintext,
                                              std::exception_ptr error) {
                    batch->answer(index, std::move(plaintext), error);
                });
            } catch (...) {
                for (std::size_t i = 0; i < batch->answers.size(); ++i)
                    batch->answer(i, {}, std::current_exception());
            }
        });
    }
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
                                      [&](const Fetch& f) { return f.id == id; });
    if (fetched != fetching_.end()) {
        auto plaintext = std::move(fetched->plaintext);
        fetching_.erase(fetching_.begin(), fetched + 1);
        start();
        return plaintext.get();
    }
    if (const auto waiting = std::find(waiting_.begin(), waiting_.end(), id);
        waiting != waiting_.end()) {
        fetching_.clear();
        waiting_.erase(waiting_.begin(), waiting + 1);
        start();
    }
    return source_.blob(id);
}

}  // namespace tandrel::restore_detail
