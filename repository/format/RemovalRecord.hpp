#pragma once
// What the primary keeps of each removal it carried out: the backups it let go and the
// head counter of the head that no longer names them, gc/<run>.removed inside the signed
// envelope. The copies read these records to tell a backup the program removed (which
// they let go too) from one the primary lacks because it was put back to an older state
// (which they keep).

#include "core/util/Date.hpp"
#include "core/util/JSONCodable.hpp"
#include "platform/uuid/UUID.hpp"

#include <cstdint>
#include <vector>

namespace tandrel {

struct RemovalRecord {
    static constexpr std::int64_t currentVersion = 1;

    std::int64_t v = currentVersion;  // never compared on reading
    UUID runID{UUID::Bytes{}};
    Date removedAt;
    // The counter of the head written without these backups.
    std::uint64_t counter = 0;
    std::vector<UUID> removedSnapshots;

    // Every key is required; unknown keys are ignored.
    JSON encode(const JSONEncoding& encoding) const;
    static RemovalRecord decode(const JSONDecoding& decoding);
    friend bool operator==(const RemovalRecord&, const RemovalRecord&) = default;
};

}  // namespace tandrel
