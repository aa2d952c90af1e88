#pragma once
// The repository's list of snapshots, oldest first, stored in refs/head inside the
// signed envelope, with a counter that rises on every change so a device that
// remembers the counter can tell when the head has gone backwards.

#include "core/util/Date.hpp"
#include "core/util/JSONCodable.hpp"
#include "platform/uuid/UUID.hpp"

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

namespace tandrel {

// How a head's counter compares with the one this device remembered.
class HeadVerdict {
public:
    enum class Kind { advanced, unchanged, rollbackSuspected };

    static HeadVerdict advanced(std::uint64_t from, std::uint64_t to) {
        return {Kind::advanced, from, to};
    }
    static HeadVerdict unchanged(std::uint64_t counter) {
        return {Kind::unchanged, counter, counter};
    }
    // The head holds `seen`, lower than the `remembered` counter.
    static HeadVerdict rollbackSuspected(std::uint64_t seen, std::uint64_t remembered) {
        return {Kind::rollbackSuspected, seen, remembered};
    }

    Kind kind() const { return kind_; }
    std::uint64_t from() const { return first_; }         // advanced
    std::uint64_t to() const { return second_; }          // advanced
    std::uint64_t counter() const { return first_; }      // unchanged
    std::uint64_t seen() const { return first_; }         // rollbackSuspected
    std::uint64_t remembered() const { return second_; }  // rollbackSuspected
    bool isSuspicious() const { return kind_ == Kind::rollbackSuspected; }

    friend bool operator==(const HeadVerdict&, const HeadVerdict&) = default;

private:
    HeadVerdict(Kind kind, std::uint64_t first, std::uint64_t second)
        : kind_(kind), first_(first), second_(second) {}
    Kind kind_;
    std::uint64_t first_;
    std::uint64_t second_;
};

std::ostream& operator<<(std::ostream& stream, const HeadVerdict& verdict);

struct HeadRecord {
    static constexpr std::int64_t currentVersion = 2;

    std::int64_t v = currentVersion;
    std::uint64_t counter = 0;
    std::vector<UUID> snapshots;  // oldest first
    Date updatedAt;
    std::vector<std::uint8_t> writerDeviceID;  // 16 bytes

    HeadRecord(std::uint64_t counter, std::vector<UUID> snapshots, Date updatedAt,
               std::vector<std::uint8_t> writerDeviceID)
        : counter(counter),
          snapshots(std::move(snapshots)),
          updatedAt(updatedAt),
          writerDeviceID(std::move(writerDeviceID)) {}

    // Judges this head against the counter this device remembered, if any.
    HeadVerdict compare(std::optional<std::uint64_t> againstRemembered) const;

    JSON encode(const JSONEncoding& encoding) const;
    static HeadRecord decode(const JSONDecoding& decoding);
    friend bool operator==(const HeadRecord&, const HeadRecord&) = default;
};

}  // namespace tandrel
