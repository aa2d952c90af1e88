#pragma once
// A snapshot is one completed backup: the state of the chosen sources at one moment.
// `Snapshot` is the value the system reasons with; it has no stored form of its own
// (the repository stores a snapshot record and converts it). Its sources, counters
// and flags are coded in the repository's JSON form.

#include "core/model/Identifiers.hpp"
#include "core/policy/AnomalySignal.hpp"
#include "core/util/Date.hpp"
#include "core/util/JSONCodable.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <ranges>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// How much a remark about a run matters, in increasing order.
enum class FlagSeverity { reassuring, informational, warning };

namespace FlagSeverities {
inline constexpr std::array<FlagSeverity, 3> allCases = {
    FlagSeverity::reassuring, FlagSeverity::informational, FlagSeverity::warning};
}  // namespace FlagSeverities

// A remark on how a run went; stored as its case name.
enum class SnapshotFlag {
    anomalyDetected,
    partial,
    inconsistentSource,
    sourceUnavailable,
    reconciled
};

namespace SnapshotFlags {
// Every flag, in declaration order.
inline constexpr std::array<SnapshotFlag, 5> allCases = {
    SnapshotFlag::anomalyDetected, SnapshotFlag::partial, SnapshotFlag::inconsistentSource,
    SnapshotFlag::sourceUnavailable, SnapshotFlag::reconciled};

std::string_view rawValue(SnapshotFlag flag);
// An exact, case-sensitive match of a raw value; nothing otherwise.
std::optional<SnapshotFlag> fromRawValue(std::string_view text);

FlagSeverity severity(SnapshotFlag flag);
// What the flag says about the run, in the current language, without a full stop.
std::string sentence(SnapshotFlag flag);

// The highest severity among the flags; informational when there are none.
template <std::ranges::input_range Flags>
requires std::same_as<std::ranges::range_value_t<Flags>, SnapshotFlag> FlagSeverity
severity(const Flags& flags) {
    bool any = false;
    FlagSeverity highest = FlagSeverity::reassuring;
    for (SnapshotFlag flag : flags) {
        highest = std::max(highest, severity(flag));
        any = true;
    }
    return any ? highest : FlagSeverity::informational;
}
}  // namespace SnapshotFlags

template <>
struct JSONCoding<SnapshotFlag> {
    static JSON encode(SnapshotFlag flag, const JSONEncoding&);
    static SnapshotFlag decode(const JSONDecoding& decoding);
};

// One backed-up source.
struct SnapshotSource {
    enum class Kind {
        folder,
        wholeComputer,
        photosLibrary,
        mobileSync,
        iosPhotos,
        iosFiles,
        contacts,
        calendars
    };
    static constexpr std::array<Kind, 8> allKinds = {
        Kind::folder,    Kind::wholeComputer, Kind::photosLibrary, Kind::mobileSync,
        Kind::iosPhotos, Kind::iosFiles,      Kind::contacts,      Kind::calendars};
    static std::string_view rawValue(Kind kind);
    // An exact, case-sensitive match of a raw value; nothing otherwise.
    static std::optional<Kind> kindFromRawValue(std::string_view text);

    SnapshotSource(std::string path, Kind kind) : path(std::move(path)), kind(kind) {}

    // The path exactly as the file system gives it; written as base64 of its bytes.
    std::string path;
    Kind kind;

    friend bool operator==(const SnapshotSource&, const SnapshotSource&) = default;

    JSON encode(const JSONEncoding& encoding) const;
    static SnapshotSource decode(const JSONDecoding& decoding);
};

// The counters of one run.
struct SnapshotStats {
    std::uint64_t files = 0;
    std::uint64_t directories = 0;
    // Total size of the file contents the snapshot covers.
    std::uint64_t bytesLogical = 0;
    // Bytes this run added to the repository.
    std::uint64_t bytesNew = 0;
    // Bytes whose content the repository already held.
    std::uint64_t bytesDeduplicated = 0;
    // Files that kept changing while they were read.
    std::uint64_t unstableFiles = 0;
    // Files that could not be read and are not in the snapshot.
    std::uint64_t unreadableFiles = 0;
    // Seconds the run took.
    double duration = 0;

    // No file kept changing and none was unreadable.
    bool isFullyConsistent() const { return unstableFiles == 0 && unreadableFiles == 0; }

    friend bool operator==(const SnapshotStats&, const SnapshotStats&) = default;

    JSON encode(const JSONEncoding& encoding) const;
    static SnapshotStats decode(const JSONDecoding& decoding);
};

struct Snapshot {
    Snapshot(SnapshotID id, std::uint64_t counter, DeviceID deviceID, std::string deviceName,
             std::optional<SnapshotID> parent, Date createdAt, BlobID rootTree,
             std::vector<SnapshotSource> sources, SnapshotStats stats, std::set<SnapshotFlag> flags,
             std::optional<AnomalyReport> anomaly)
        : id(id),
          counter(counter),
          deviceID(deviceID),
          deviceName(std::move(deviceName)),
          parent(parent),
          createdAt(createdAt),
          rootTree(rootTree),
          sources(std::move(sources)),
          stats(stats),
          flags(std::move(flags)),
          anomaly(std::move(anomaly)) {}

    SnapshotID id;
    // The sequence number the repository gave the snapshot when it was committed.
    std::uint64_t counter;
    DeviceID deviceID;
    // The device's name at the time of the backup.
    std::string deviceName;
    // The snapshot this one was made against; absent for the first.
    std::optional<SnapshotID> parent;
    Date createdAt;
    BlobID rootTree;
    std::vector<SnapshotSource> sources;
    SnapshotStats stats;
    std::set<SnapshotFlag> flags;
    std::optional<AnomalyReport> anomaly;

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

}  // namespace tandrel

template <>
struct std::hash<tandrel::SnapshotSource> {
    std::size_t operator()(const tandrel::SnapshotSource& source) const noexcept;
};

template <>
struct std::hash<tandrel::SnapshotStats> {
    std::size_t operator()(const tandrel::SnapshotStats& stats) const noexcept;
};

template <>
struct std::hash<tandrel::Snapshot> {
    std::size_t operator()(const tandrel::Snapshot& snapshot) const noexcept;
};
