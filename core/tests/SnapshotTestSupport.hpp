#pragma once
// Small builders for snapshots and holds in tests.

#include "core/model/RetentionHold.hpp"
#include "core/model/Snapshot.hpp"

#include <cstdint>
#include <optional>

namespace tandrel::testing {

// A UUID whose last eight bytes hold `n`, so that tests can name ids by number.
inline UUID numberedUUID(std::uint64_t n, std::uint8_t family = 0) {
    UUID::Bytes bytes{};
    bytes[0] = family;
    for (int i = 0; i < 8; ++i)
        bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
    return UUID(bytes);
}

inline SnapshotID snapshotID(std::uint64_t n) {
    return SnapshotID(numberedUUID(n, 1));
}
inline HoldID holdID(std::uint64_t n) {
    return HoldID(numberedUUID(n, 2));
}

// A snapshot that matters only by identity, counter and creation time.
inline Snapshot snapshotAt(std::uint64_t n, Date createdAt, std::uint64_t counter = 0) {
    return Snapshot(snapshotID(n), counter, DeviceID(DeviceID::Bytes{}), "Mac", std::nullopt,
                    createdAt, BlobID(BlobID::Bytes{}), {}, SnapshotStats{}, {}, std::nullopt);
}

inline RetentionHold holdBefore(Date protectsSnapshotsBefore,
                                std::optional<Date> clearedAt = std::nullopt, std::uint64_t n = 1) {
    return RetentionHold(holdID(n), HoldReason::anomalyDetected(), protectsSnapshotsBefore,
                         protectsSnapshotsBefore, clearedAt);
}

}  // namespace tandrel::testing
