#pragma once
// The external drives that take turns holding a copy of the backup: when each was
// last connected and how many snapshots it held then, and which one has been away so
// long that it should be swapped in.

#include "core/util/Date.hpp"
#include "core/util/JSONCodable.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

struct DriveRotation {
    struct Drive {
        std::string name;        // as last seen
        std::string volumeUUID;  // identifies the drive, whatever the case of its letters
        Date lastSeen;
        std::int64_t snapshotsWhenLastSeen;

        const std::string& id() const { return volumeUUID; }
        friend bool operator==(const Drive&, const Drive&) = default;
        JSON encode(const JSONEncoding& encoding) const;
        static Drive decode(const JSONDecoding& decoding);
    };

    // A drive away this long (45 days) is due to be swapped in.
    static constexpr double staleAfter = 3'888'000;

    // In the order the drives were first seen.
    std::vector<Drive> drives;

    // Records that the drive was connected at `date`. A known volume UUID, compared
    // without regard to the case of its letters, updates that drive in place (the
    // system tools write the same UUID in either case); another joins at the end.
    void saw(std::string_view name, std::string_view volumeUUID, std::int64_t snapshots, Date date);
    // The stale drive seen longest ago (the earlier in the list on a tie), or nothing.
    std::optional<Drive> dueForSwap(Date now) const;
    // The suggestion to swap `drive` in.
    std::string sentence(const Drive& drive, Date now) const;

    friend bool operator==(const DriveRotation&, const DriveRotation&) = default;
    JSON encode(const JSONEncoding& encoding) const;
    static DriveRotation decode(const JSONDecoding& decoding);
};

}  // namespace tandrel
