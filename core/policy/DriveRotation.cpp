/*
 * Keeps a list of drives and picks the one that has been away longest. Calls to saw add or refresh
 * entries, dueForSwap scans their dates, and sentence words the suggestion for a drive the caller
 * passes in. The list is the whole state, and its order counts, because it settles ties.
 */
#include "core/policy/DriveRotation.hpp"

#include "core/util/JSONCoding.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

#include <algorithm>

namespace tandrel {
namespace {

// Changes A to Z alone and ignores the locale; other bytes must match exactly.
char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameVolume(std::string_view a, std::string_view b) {
    // Given both ends, std::equal also compares lengths, so a shorter UUID does not match a longer
    // one that begins with it.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

}  // namespace

void DriveRotation::saw(std::string_view name, std::string_view volumeUUID, std::int64_t snapshots,
                        Date date) {
    const auto known = std::find_if(drives.begin(), drives.end(), [&](const Drive& drive) {
        return sameVolume(drive.volumeUUID, volumeUUID);
    });
    if (known == drives.end()) {
        drives.push_back({std::string(name), std::string(volumeUUID), date, snapshots});
        return;
    }
    // The stored UUID keeps its first spelling, so id() stays the same when the drive is later
    // reported in the other case.
    known->name = name;
    known->lastSeen = date;
    known->snapshotsWhenLastSeen = snapshots;
}

std::optional<DriveRotation::Drive> DriveRotation::dueForSwap(Date now) const {
    const Drive* due = nullptr;
    for (const Drive& drive : drives) {
        // Exactly 45 days counts as stale. A drive last seen after `now` gives a negative interval
        // and is passed over.
        if (!(now.timeIntervalSince(drive.lastSeen) >= staleAfter)) continue;
        if (due == nullptr || drive.lastSeen < due->lastSeen) due = &drive;
    }
    if (due == nullptr) return std::nullopt;
    // Returns a copy, which stays valid when a later saw makes the vector reallocate.
    return *due;
}

std::string DriveRotation::sentence(const Drive& drive, Date now) const {
    return localized(
        "%@ was last connected %@. Swapping it in would bring it up to date and put the current "
        "one somewhere "
        "else.",
        {drive.name, Phrasing::staleness(drive.lastSeen, now)});
}

JSON DriveRotation::Drive::encode(const JSONEncoding& encoding) const {
    JSON object = JSON::object();
    object["name"] = name;
    object["volumeUUID"] = volumeUUID;
    object["lastSeen"] = encoding.encode(lastSeen);
    object["snapshotsWhenLastSeen"] = snapshotsWhenLastSeen;
    return object;
}

DriveRotation::Drive DriveRotation::Drive::decode(const JSONDecoding& decoding) {
    return {decoding.decode<std::string>("name"), decoding.decode<std::string>("volumeUUID"),
            decoding.decode<Date>("lastSeen"),
            decoding.decode<std::int64_t>("snapshotsWhenLastSeen")};
}

JSON DriveRotation::encode(const JSONEncoding& encoding) const {
    JSON object = JSON::object();
    object["drives"] = encoding.encode(drives);
    return object;
}

DriveRotation DriveRotation::decode(const JSONDecoding& decoding) {
    return {decoding.decode<std::vector<Drive>>("drives")};
}

}  // namespace tandrel
