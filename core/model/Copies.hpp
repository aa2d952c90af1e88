#pragma once
// Wording about the further copies of the backup: how many are confirmed, and which
// have not been brought up to date for so long that the user should hear of it.

#include "core/util/Date.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tandrel {

namespace CopyCount {
// "Two confirmed copies."
std::string sentence(std::int64_t confirmed);
}  // namespace CopyCount

namespace CopyFallingBehind {

// Whole days a copy may lag before it is mentioned.
inline constexpr std::int64_t daysBeforeMentioning = 10;

struct Copy {
    std::string name;                 // as the user knows the location
    std::optional<Date> lastCurrent;  // when it last held everything; nothing if never

    friend bool operator==(const Copy&, const Copy&) = default;
};

// The copies, in the given order, last current at least `days` whole days before
// `now`. A copy that has never been current is never among them.
std::vector<Copy> fallenBehind(std::span<const Copy> copies, Date now, std::int64_t days);
// The warning about the copies behind by `daysBeforeMentioning`; nothing when none is.
std::optional<std::string> sentence(std::span<const Copy> copies, Date now);

}  // namespace CopyFallingBehind
}  // namespace tandrel
