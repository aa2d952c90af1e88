/*
 * Hands out alarms on a clock that starts at zero and moves only in advance(). after() shares one
 * Entry between the list and the returned handle; destroying the handle silences the entry but
 * leaves it listed until an advance() reaches its due time. lock_ guards the clock, the list and
 * the due times, an entry's own lock guards silenced and ring, and where both are held lock_ is
 * taken first.
 */
#include "transfer/testing/DrivenAlarms.hpp"

#include <algorithm>

namespace tandrel::testing {

struct DrivenAlarms::Entry {
    std::chrono::milliseconds due;
    std::mutex lock;
    bool silenced = false;
    std::function<void()> ring;
};

namespace {

class DrivenAlarm final : public Alarms::Alarm {
public:
    explicit DrivenAlarm(std::shared_ptr<void> entry, std::function<void()> silence)
        : entry_(std::move(entry)), silence_(std::move(silence)) {}
    ~DrivenAlarm() override { silence_(); }

private:
    // Held as void because Entry is a private type of DrivenAlarms that this class cannot name.
    std::shared_ptr<void> entry_;
    std::function<void()> silence_;
};

}  // namespace

std::unique_ptr<Alarms::Alarm> DrivenAlarms::after(std::chrono::milliseconds after,
                                                   std::function<void()> ring) {
    auto entry = std::make_shared<Entry>();
    entry->ring = std::move(ring);
    {
        std::lock_guard guard(lock_);
        entry->due = now_ + after;
        entries_.push_back(entry);
    }
    return std::make_unique<DrivenAlarm>(entry, [entry] {
        std::lock_guard guard(entry->lock);
        entry->silenced = true;
        entry->ring = nullptr;
    });
}

void DrivenAlarms::advance(std::chrono::milliseconds by) {
    std::vector<std::shared_ptr<Entry>> due;
    {
        std::lock_guard guard(lock_);
        now_ += by;
        // Alarms ring in the order they were set, not by due time: set for 8 ms and then 5 ms,
        // advance(10) rings the 8 ms one first.
        const auto firstLater = std::stable_partition(
            entries_.begin(), entries_.end(), [this](const auto& e) { return e->due <= now_; });
        due.assign(entries_.begin(), firstLater);
        entries_.erase(entries_.begin(), firstLater);
    }
    // lock_ is free by now, so a ring may set a new alarm; that one waits for the next advance()
    // even when already due.
    for (const auto& entry : due) {
        std::lock_guard guard(entry->lock);
        if (entry->silenced || !entry->ring) continue;
        entry->silenced = true;
        entry->ring();
    }
}

std::size_t DrivenAlarms::pending() const {
    std::lock_guard guard(lock_);
    std::size_t count = 0;
    for (const auto& entry : entries_) {
        std::lock_guard entryGuard(entry->lock);
        if (!entry->silenced) ++count;
    }
    return count;
}

}  // namespace tandrel::testing
