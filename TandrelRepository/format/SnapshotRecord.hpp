#pragma once
// What one completed backup is, as stored in snapshots/<u>.snap inside the signed
// envelope. Kinds and flags are kept as text, so unknown ones still read.

#include "core/model/Snapshot.hpp"
#include "core/util/Date.hpp"
#include "core/util/JSONCodable.hpp"
#include "platform/uuid/UUID.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tandrel {

struct SnapshotRecord {
    using Bytes = std::vector<std::uint8_t>;

    static constexpr std::int64_t currentVersion = 2;

    struct Source {
        Bytes path;        // the path's raw bytes
        std::string kind;  // the source kind's stored text, e.g. "folder"

        JSON encode(const JSONEncoding& encoding) const;
        static Source decode(const JSONDecoding& decoding);
        friend bool operator==(const Source&, const Source&) = default;
    };

    // The stored counts are the backup's own counters, with the same members and keys.
    using Stats = SnapshotStats;

    std::int64_t v = currentVersion;
    UUID id{UUID::Bytes{}};
    std::uint64_t counter = 0;
    Bytes deviceID;  // 16 bytes
    std::string deviceName;
    std::optional<UUID> parent;
    Date createdAt;
    std::string hostPlatform;
    std::string appVersion;
    std::vector<Source> sources;
    Bytes rootTree;  // the root tree's 32-byte blob ID
    std::optional<std::vector<std::string>> excludeRules;
    Stats stats;
    std::vector<std::string> flags;  // sorted, each at most once
    std::optional<Date> anomalyDetectedAt;

    JSON encode(const JSONEncoding& encoding) const;
    static SnapshotRecord decode(const JSONDecoding& decoding);
    friend bool operator==(const SnapshotRecord&, const SnapshotRecord&) = default;
};

}  // namespace tandrel
