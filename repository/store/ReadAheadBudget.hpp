#pragma once
// The bytes that reads running ahead of their consumer may hold at once. Reads take
// their share in the order the consumer takes their results, so the one it waits for
// is never held up by later ones: when nothing is held, a read larger than the whole
// budget goes alone. Thread-safe.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tandrel {

class ReadAheadBudget {
public:
    explicit ReadAheadBudget(std::int64_t bytes) : limit_(bytes) {}

    // Waits until every earlier turn has taken its share and `bytes` more fit (or
    // nothing is held), then holds them. Each turn, from 0 up, takes once.
    void take(std::size_t turn, std::int64_t bytes);
    // Gives back bytes a take held.
    void give(std::int64_t bytes);
    // Lets every waiting and later take through at once: the consumer is gone.
    void close();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    const std::int64_t limit_;
    std::int64_t held_ = 0;
    std::size_t nextTurn_ = 0;
    bool closed_ = false;
};

}  // namespace tandrel
