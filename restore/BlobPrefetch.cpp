#include "restore/BlobPrefetch.hpp"

#include <algorithm>

namespace tandrel::restore_detail {

BlobPrefetch::BlobPrefetch(RestoreSource& source, std::size_t threads, std::size_t window)
    : source_(source), window_(std::max<std::size_t>(window, 1)), pool_(threads) {}

void BlobPrefetch::expect(const BlobID& id) {
    waiting_.push_back(id);
    topUp();
}

void BlobPrefetch::topUp() {
    while (fetching_.size() < window_ && !waiting_.empty()) {
        const BlobID id = waiting_.front();
        waiting_.pop_front();
        fetching_.push_back({id, pool_.submit([this, id] { return source_.blob(id); })});
    }
}

std::vector<std::uint8_t> BlobPrefetch::take(const BlobID& id) {
    const auto fetched = std::find_if(fetching_.begin(), fetching_.end(), [&](const Fetch& f) { return f.id == id; });
    if (fetched != fetching_.end()) {
        auto plaintext = std::move(fetched->plaintext);
        fetching_.erase(fetching_.begin(), fetched + 1);
        topUp();
        return plaintext.get();
    }
    if (const auto waiting = std::find(waiting_.begin(), waiting_.end(), id); waiting != waiting_.end()) {
        fetching_.clear();
        waiting_.erase(waiting_.begin(), waiting + 1);
        topUp();
    }
    return source_.blob(id);
}

}  // namespace tandrel::restore_detail
