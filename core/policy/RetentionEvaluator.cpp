#include "core/policy/RetentionEvaluator.hpp"

#include "core/util/CivilDate.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tandrel::RetentionEvaluator {
namespace {

constexpr double secondsPerDay = 24.0 * 60 * 60;

// The snapshots newest first, as pointers into the caller's list so that sorting moves
// nothing heavy. A date that is not a number sorts as the oldest, so the order stays a
// strict weak one.
std::vector<const Snapshot*> ordered(std::span<const Snapshot> snapshots) {
    struct Entry {
        double createdAt;
        std::uint64_t counter;
        const Snapshot* snapshot;
    };
    std::vector<Entry> entries;
    entries.reserve(snapshots.size());
    for (const Snapshot& snapshot : snapshots) {
        const double createdAt = snapshot.createdAt.timeIntervalSinceReferenceDate;
        entries.push_back(
            {std::isnan(createdAt) ? -std::numeric_limits<double>::infinity() : createdAt,
             snapshot.counter, &snapshot});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;
        return a.counter > b.counter;
    });
    std::vector<const Snapshot*> result;
    result.reserve(entries.size());
    for (const Entry& entry : entries)
        result.push_back(entry.snapshot);
    return result;
}

enum class Bucket { hour, day, month, year };

std::int64_t floorDivide(std::int64_t value, std::int64_t divisor) {
    const std::int64_t quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

// Whole seconds since 1970 in UTC, kept within a range the civil arithmetic handles
// (some hundred billion years either way).
std::int64_t wholeUnixSeconds(Date date) {
    constexpr double limit = 4.0e18;
    const double seconds = std::floor(date.unixTime());
    if (std::isnan(seconds)) return static_cast<std::int64_t>(-limit);
    return static_cast<std::int64_t>(std::clamp(seconds, -limit, limit));
}

// One number per calendar period, growing with time, so that two moments share a
// period exactly when their keys are equal.
std::int64_t bucketKey(Date date, Bucket unit) {
    const std::int64_t seconds = wholeUnixSeconds(date);
    const std::int64_t days = floorDivide(seconds, 86400);
    switch (unit) {
        case Bucket::hour:
            return floorDivide(seconds, 3600);
        case Bucket::day:
            return days;
        case Bucket::month: {
            const CivilDate civil = civilFromDays(days);
            return civil.year * 12 + static_cast<std::int64_t>(civil.month) - 1;
        }
        case Bucket::year:
            return civilFromDays(days).year;
    }
    return days;
}

// The newest snapshot of each of the `count` most recent periods that hold one.
void newestPerBucket(const std::vector<const Snapshot*>& snapshots, std::int64_t count, Bucket unit,
                     std::unordered_set<SnapshotID>& into) {
    if (count < 1) return;
    std::int64_t found = 0;
    std::optional<std::int64_t> previousKey;
    for (const Snapshot* snapshot : snapshots) {
        // Keys never grow along the newest-first list, so a period already seen is
        // always the one just seen.
        const std::int64_t key = bucketKey(snapshot->createdAt, unit);
        if (key == previousKey) continue;
        previousKey = key;
        into.insert(snapshot->id);
        if (++found == count) return;
    }
}

// The newest snapshots whose added bytes together stay within the budget; all of them
// while any snapshot's added bytes are unknown.
void newestThatFit(const std::vector<const Snapshot*>& snapshots, std::int64_t budget,
                   const StoredSizes* sizes, std::unordered_set<SnapshotID>& into) {
    std::vector<std::int64_t> added;
    if (sizes != nullptr && !sizes->addedBytes.empty()) {
        added.reserve(snapshots.size());
        for (const Snapshot* snapshot : snapshots) {
            const auto found = sizes->addedBytes.find(snapshot->id);
            if (found == sizes->addedBytes.end()) break;
            added.push_back(std::max<std::int64_t>(found->second, 0));
        }
    }
    if (added.size() != snapshots.size()) {
        for (const Snapshot* snapshot : snapshots)
            into.insert(snapshot->id);
        return;
    }
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    std::int64_t total = 0;
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
        total = added[i] > largest - total ? largest : total + added[i];
        if (total > budget) return;
        into.insert(snapshots[i]->id);
    }
}

// Every snapshot created at or after the cutoff.
void createdSince(const std::vector<const Snapshot*>& snapshots, double cutoff,
                  std::unordered_set<SnapshotID>& into) {
    for (const Snapshot* snapshot : snapshots) {
        if (!(snapshot->createdAt.timeIntervalSinceReferenceDate >= cutoff)) break;
        into.insert(snapshot->id);
    }
}

}  // namespace

std::vector<Snapshot> newestFirst(std::span<const Snapshot> snapshots) {
    std::vector<Snapshot> result;
    result.reserve(snapshots.size());
    for (const Snapshot* snapshot : ordered(snapshots))
        result.push_back(*snapshot);
    return result;
}

std::unordered_set<SnapshotID> retained(std::span<const Snapshot> snapshots,
                                        const RetentionPolicy& policy,
                                        std::span<const RetentionHold> holds, Date now,
                                        const StoredSizes* sizes) {
    std::unordered_set<SnapshotID> result;
    if (snapshots.empty()) return result;
    const std::vector<const Snapshot*> list = ordered(snapshots);
    result.reserve(list.size());
    result.insert(list.front()->id);

    const double nowSeconds = now.timeIntervalSinceReferenceDate;
    switch (policy.kind()) {
        case RetentionPolicy::Kind::latestOnly:
            createdSince(list, nowSeconds - secondsPerDay, result);
            break;
        case RetentionPolicy::Kind::lastN: {
            const std::int64_t n =
                std::max<std::int64_t>(policy.as<RetentionPolicy::LastN>()->n, 1);
            const auto keep = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), list.size());
            for (std::uint64_t i = 0; i < keep; ++i)
                result.insert(list[i]->id);
            break;
        }
        case RetentionPolicy::Kind::duration: {
            // In floating point, so that a huge number of days keeps everything.
            const std::int64_t days =
                std::max<std::int64_t>(policy.as<RetentionPolicy::Duration>()->days, 1);
            createdSince(list, nowSeconds + static_cast<double>(days) * -secondsPerDay, result);
            break;
        }
        case RetentionPolicy::Kind::smart: {
            const auto& smart = *policy.as<RetentionPolicy::Smart>();
            newestPerBucket(list, smart.hourly, Bucket::hour, result);
            newestPerBucket(list, smart.daily, Bucket::day, result);
            newestPerBucket(list, smart.monthly, Bucket::month, result);
            newestPerBucket(list, smart.yearly, Bucket::year, result);
            break;
        }
        case RetentionPolicy::Kind::size:
            newestThatFit(list, policy.as<RetentionPolicy::Size>()->bytes, sizes, result);
            break;
    }

    // Active holds protect everything created strictly before their moment; the latest
    // such moment covers all the others.
    std::optional<Date> protectedBefore;
    for (const RetentionHold& hold : holds) {
        if (!hold.isActive() ||
            std::isnan(hold.protectsSnapshotsBefore.timeIntervalSinceReferenceDate)) {
            continue;
        }
        if (!protectedBefore || hold.protectsSnapshotsBefore > *protectedBefore) {
            protectedBefore = hold.protectsSnapshotsBefore;
        }
    }
    if (protectedBefore) {
        for (const Snapshot* snapshot : list) {
            if (snapshot->createdAt < *protectedBefore) result.insert(snapshot->id);
        }
    }
    return result;
}

std::unordered_set<SnapshotID> prunable(std::span<const Snapshot> snapshots,
                                        const RetentionPolicy& policy,
                                        std::span<const RetentionHold> holds, Date now,
                                        const StoredSizes* sizes) {
    const std::unordered_set<SnapshotID> kept = retained(snapshots, policy, holds, now, sizes);
    std::unordered_set<SnapshotID> result;
    for (const Snapshot& snapshot : snapshots) {
        if (!kept.contains(snapshot.id)) result.insert(snapshot.id);
    }
    return result;
}

}  // namespace tandrel::RetentionEvaluator
