#pragma once
// Which snapshots of a repository must stay: those the retention policy keeps, those
// an active hold protects, and always the newest. Pure functions of their arguments;
// calendar periods are Gregorian in UTC, the same on every machine.

#include "core/model/Identifiers.hpp"
#include "core/model/RetentionHold.hpp"
#include "core/model/Snapshot.hpp"
#include "core/policy/RetentionPolicy.hpp"
#include "core/util/Date.hpp"

#include <cstdint>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tandrel {

// The bytes each snapshot added to the repository, the input of the size rule.
struct StoredSizes {
    std::unordered_map<SnapshotID, std::int64_t> addedBytes;

    friend bool operator==(const StoredSizes&, const StoredSizes&) = default;
};

namespace RetentionEvaluator {

// The snapshots newest first: by `createdAt`, then by the greater `counter`; equal
// snapshots keep their input order.
std::vector<Snapshot> newestFirst(std::span<const Snapshot> snapshots);

// What must stay. `sizes` is needed only by the size policy and may be null otherwise;
// cleared holds among `holds` protect nothing.
std::unordered_set<SnapshotID> retained(std::span<const Snapshot> snapshots,
                                        const RetentionPolicy& policy,
                                        std::span<const RetentionHold> holds, Date now,
                                        const StoredSizes* sizes = nullptr);

// Every given snapshot that `retained` leaves out for the same arguments.
std::unordered_set<SnapshotID> prunable(std::span<const Snapshot> snapshots,
                                        const RetentionPolicy& policy,
                                        std::span<const RetentionHold> holds, Date now,
                                        const StoredSizes* sizes = nullptr);

}  // namespace RetentionEvaluator
}  // namespace tandrel
