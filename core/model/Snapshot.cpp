/*
 * Turns snapshot flags, sources and statistics into JSON and back, words the flags for people, and
 * hashes whole snapshots. Two name tables tie enumerators to their text: writing indexes a table
 * by the enumerator's value, reading searches the same table and casts the position back. Text
 * that matches no name ends the decoding through one shared failure helper.
 */
#include "core/model/Snapshot.hpp"

#include "core/util/HashCombine.hpp"
#include "core/util/JSONCoding.hpp"
#include "core/wording/LocalizedText.hpp"

namespace tandrel {
namespace {

// A flag's numeric value indexes this list, so the order must follow the SnapshotFlag enumerators.
// Swapping two names would write one flag under the other's name and misread JSON already written.
constexpr std::array<std::string_view, 5> flagNames = {
    "anomalyDetected", "partial", "inconsistentSource", "sourceUnavailable", "reconciled"};

// Indexed by the Kind value in the same way. The spelling is what encode writes under "kind", so
// changing a name makes earlier JSON fail to decode.
constexpr std::array<std::string_view, 8> kindNames = {"folder",     "wholeMac",  "photosLibrary",
                                                       "mobileSync", "iosPhotos", "iosFiles",
                                                       "contacts",   "calendars"};

// Compares exactly, case included, and casts the position of the match: "partial" sits at index 1
// and gives the SnapshotFlag whose value is 1, while "Partial" gives nothing. This works only
// while the enumerators count up from 0 without gaps.
template <class Enum, std::size_t N>
std::optional<Enum> caseNamed(const std::array<std::string_view, N>& names, std::string_view text) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == text) return static_cast<Enum>(i);
    }
    return std::nullopt;
}

std::string decodeRawText(const JSONDecoding& decoding) {
    return decoding.decode<std::string>();
}

// Callers dereference their optional right after this call, so it must not come back:
// dataCorrupted has to throw, as returning from a noreturn function is undefined behaviour.
[[noreturn]] void invalidRawValue(const JSONDecoding& decoding, std::string_view type,
                                  const std::string& text) {
    decoding.dataCorrupted("Cannot initialize " + std::string(type) +
                           " from invalid String value " + text);
}

}  // namespace

std::string_view SnapshotFlags::rawValue(SnapshotFlag flag) {
    return flagNames[static_cast<std::size_t>(flag)];
}

std::optional<SnapshotFlag> SnapshotFlags::fromRawValue(std::string_view text) {
    return caseNamed<SnapshotFlag>(flagNames, text);
}

FlagSeverity SnapshotFlags::severity(SnapshotFlag flag) {
    // With no default case, a compiler can warn when a new flag is not handled here. The return
    // after the switch serves only values outside the cases.
    switch (flag) {
        case SnapshotFlag::partial:
            return FlagSeverity::informational;
        case SnapshotFlag::reconciled:
            return FlagSeverity::reassuring;
        case SnapshotFlag::anomalyDetected:
        case SnapshotFlag::inconsistentSource:
        case SnapshotFlag::sourceUnavailable:
            return FlagSeverity::warning;
    }
    return FlagSeverity::informational;
}

std::string SnapshotFlags::sentence(SnapshotFlag flag) {
    switch (flag) {
        case SnapshotFlag::anomalyDetected:
            return localized(
                "An unusual number of files changed, so nothing older will be removed");
        case SnapshotFlag::partial:
            return localized(
                "Stopped part way, and everything captured before it stopped is restorable");
        case SnapshotFlag::inconsistentSource:
            return localized("Some files kept changing while being read");
        case SnapshotFlag::sourceUnavailable:
            return localized("A folder that should have been included could not be reached");
        case SnapshotFlag::reconciled:
            return localized("Every file was read in full and checked against the original");
    }
    return {};
}

JSON JSONCoding<SnapshotFlag>::encode(SnapshotFlag flag, const JSONEncoding&) {
    return std::string(SnapshotFlags::rawValue(flag));
}

SnapshotFlag JSONCoding<SnapshotFlag>::decode(const JSONDecoding& decoding) {
    const std::string text = decodeRawText(decoding);
    const auto flag = SnapshotFlags::fromRawValue(text);
    if (!flag) invalidRawValue(decoding, "SnapshotFlag", text);
    return *flag;
}

std::string_view SnapshotSource::rawValue(Kind kind) {
    return kindNames[static_cast<std::size_t>(kind)];
}

std::optional<SnapshotSource::Kind> SnapshotSource::kindFromRawValue(std::string_view text) {
    return caseNamed<Kind>(kindNames, text);
}

JSON SnapshotSource::encode(const JSONEncoding& encoding) const {
    // A path on Linux is raw bytes that need not be valid UTF-8, so it is encoded as a byte vector
    // rather than as text; decode rebuilds the string from the same bytes.
    return JSON{{"path", encoding.encode(std::vector<std::uint8_t>(path.begin(), path.end()))},
                {"kind", std::string(rawValue(kind))}};
}

SnapshotSource SnapshotSource::decode(const JSONDecoding& decoding) {
    const auto bytes = decoding.decode<std::vector<std::uint8_t>>("path");
    // Kept as a decoding of its own so that an unknown kind is reported against this value, not
    // against the whole source.
    const JSONDecoding kindValue = decoding["kind"];
    const std::string text = decodeRawText(kindValue);
    const auto kind = kindFromRawValue(text);
    if (!kind) invalidRawValue(kindValue, "Kind", text);
    return SnapshotSource(std::string(bytes.begin(), bytes.end()), *kind);
}

JSON SnapshotStats::encode(const JSONEncoding& encoding) const {
    return JSON{
        {"files", encoding.encode(files)},
        {"directories", encoding.encode(directories)},
        {"bytesLogical", encoding.encode(bytesLogical)},
        {"bytesNew", encoding.encode(bytesNew)},
        {"bytesDeduplicated", encoding.encode(bytesDeduplicated)},
        {"unstableFiles", encoding.encode(unstableFiles)},
        {"unreadableFiles", encoding.encode(unreadableFiles)},
        {"duration", encoding.encode(duration)},
    };
}

SnapshotStats SnapshotStats::decode(const JSONDecoding& decoding) {
    // The keys must match those in encode. Duration is read as a double, the seven counts as
    // unsigned 64-bit integers.
    SnapshotStats stats;
    stats.files = decoding.decode<std::uint64_t>("files");
    stats.directories = decoding.decode<std::uint64_t>("directories");
    stats.bytesLogical = decoding.decode<std::uint64_t>("bytesLogical");
    stats.bytesNew = decoding.decode<std::uint64_t>("bytesNew");
    stats.bytesDeduplicated = decoding.decode<std::uint64_t>("bytesDeduplicated");
    stats.unstableFiles = decoding.decode<std::uint64_t>("unstableFiles");
    stats.unreadableFiles = decoding.decode<std::uint64_t>("unreadableFiles");
    stats.duration = decoding.decode<double>("duration");
    return stats;
}

}  // namespace tandrel

std::size_t std::hash<tandrel::SnapshotSource>::operator()(
    const tandrel::SnapshotSource& source) const noexcept {
    std::size_t seed = static_cast<std::size_t>(source.kind);
    tandrel::hashCombineValue(seed, source.path);
    return seed;
}

std::size_t std::hash<tandrel::SnapshotStats>::operator()(
    const tandrel::SnapshotStats& stats) const noexcept {
    return tandrel::hashValues(stats.files, stats.directories, stats.bytesLogical, stats.bytesNew,
                               stats.bytesDeduplicated, stats.unstableFiles, stats.unreadableFiles,
                               stats.duration);
}

std::size_t std::hash<tandrel::Snapshot>::operator()(
    const tandrel::Snapshot& snapshot) const noexcept {
    std::size_t seed = tandrel::hashValues(snapshot.id, snapshot.counter, snapshot.deviceID,
                                           snapshot.deviceName, snapshot.parent, snapshot.createdAt,
                                           snapshot.rootTree, snapshot.stats, snapshot.anomaly);
    // Sources are mixed in one after another, so their order affects the hash; an empty list
    // leaves the seed unchanged.
    for (const auto& source : snapshot.sources)
        tandrel::hashCombineValue(seed, source);
    // Iteration order counts here too: equal snapshots must yield their flags in the same order,
    // or their hashes would differ.
    for (tandrel::SnapshotFlag flag : snapshot.flags) {
        tandrel::hashCombine(seed, static_cast<std::size_t>(flag));
    }
    return seed;
}
