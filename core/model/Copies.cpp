/*
 * Turns a number of confirmed copies, or the dates on which copies were last current, into
 * sentences for the user. The lag warning first filters the copies through the same threshold test
 * that callers can use directly, then words the result by how many remain: none gives no sentence,
 * one is named with its lag, and several are only counted.
 */
#include "core/model/Copies.hpp"

#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

#include <algorithm>
#include <cmath>

namespace tandrel {
namespace {

constexpr double secondsPerDay = 86'400;

}  // namespace

std::string CopyCount::sentence(std::int64_t confirmed) {
    // A negative count reads the same as zero.
    if (confirmed <= 0) return localized("Nothing has been copied anywhere yet.");
    if (confirmed == 1) {
        return localized(
            "One confirmed copy. A second location in a different place is what protects you from "
            "losing this one.");
    }
    if (confirmed == 2) return localized("Two confirmed copies.");
    return Phrasing::grouped(confirmed) + " confirmed copies.";
}

std::vector<CopyFallingBehind::Copy> CopyFallingBehind::fallenBehind(std::span<const Copy> copies,
                                                                     Date now, std::int64_t days) {
    // In floating point, so that no count of days can overflow.
    const double limit = static_cast<double>(days) * secondsPerDay;
    std::vector<Copy> behind;
    for (const Copy& copy : copies) {
        // The limit is inclusive: with days = 10, a lag of exactly 864,000 seconds counts. A copy
        // that was never current is skipped, so each copy returned has a date.
        if (copy.lastCurrent && now.timeIntervalSince(*copy.lastCurrent) >= limit)
            behind.push_back(copy);
    }
    return behind;
}

std::optional<std::string> CopyFallingBehind::sentence(std::span<const Copy> copies, Date now) {
    const auto behind = fallenBehind(copies, now, daysBeforeMentioning);
    if (behind.empty()) return std::nullopt;
    if (behind.size() == 1) {
        const Copy& copy = behind.front();
        // The date is read without a check because the filter above lets through only copies that
        // have one. Part days are dropped, so a lag of 10.9 days reads as 10.
        const double wholeDays =
            std::trunc(now.timeIntervalSince(*copy.lastCurrent) / secondsPerDay);
        // Capped far beyond any real lag, so the conversion stays defined.
        const auto days = static_cast<std::int64_t>(std::min(wholeDays, 9.0e18));
        return localized(
            "%@ has not kept up for %@. Until it does, what it holds is an older backup than "
            "this computer has.",
            {copy.name, Phrasing::count(days, "day")});
    }
    return localized(
        "%@ of your copies have not kept up with your backups. Until they do, what they hold is "
        "an older backup than this computer has.",
        {Phrasing::grouped(behind.size())});
}

}  // namespace tandrel
