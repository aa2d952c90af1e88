#pragma once
// What one completed backup is, as stored in snapshots/<u>.snap inside the signed
// envelope. Kinds and flags are kept as text, so unknown ones still read.

#include "core/model/Identifiers.hpp"
#include "core/model/Snapshot.hpp"
#include "core/policy/UnreadableFiles.hpp"
#include "core/util/Date.hpp"
#include "core/util/JSONCodable.hpp"
#include "platform/uuid/UUID.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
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

    // One of the first items the backup could not read, kept so that what is said of
    // them later is what was said right after the backup: the path as the person named
    // it, whether it is a folder, and why.
    struct Unreadable {
        Bytes path;
        bool folder = false;
        std::string cause;                      // UnreadableFiles' raw value
        std::optional<std::string> systemText;  // the system's words, for "other"

        JSON encode(const JSONEncoding& encoding) const;
        static Unreadable decode(const JSONDecoding& decoding);
        friend bool operator==(const Unreadable&, const Unreadable&) = default;
    };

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
    // Absent in records written before it was kept.
    std::optional<std::vector<Unreadable>> unreadable;

    // The kept unreadable items as the notice words them; nothing when the record
    // keeps none (an older record: only the count and the tree's placeholders tell).
    std::optional<std::vector<UnreadableFiles::Item>> unreadableItems() const;

    // Who writes a commit's record, and where it stands in the head.
    struct Writer {
        std::uint64_t counter;
        DeviceID deviceID;
        std::string_view deviceName;
        std::string_view hostPlatform;
        std::string_view appVersion;
    };
    // The record a commit writes: the one place a backup's outcome becomes a record, so
    // every writer stores the same fields. Flags are stored sorted; an anomaly among
    // them is dated `now`. The unreadable items are kept up to as many as a notice
    // names, and only when there are some.
    static SnapshotRecord committed(const SnapshotID& id, const Writer& writer,
                                    const BlobID& rootTree,
                                    const std::vector<SnapshotSource>& sources,
                                    const SnapshotStats& stats, const std::set<SnapshotFlag>& flags,
                                    const std::vector<std::string>& excludeRules,
                                    const std::optional<SnapshotID>& parent, Date now,
                                    std::span<const UnreadableFiles::Item> unreadable = {});

    JSON encode(const JSONEncoding& encoding) const;
    static SnapshotRecord decode(const JSONDecoding& decoding);
    friend bool operator==(const SnapshotRecord&, const SnapshotRecord&) = default;
};

}  // namespace tandrel
