/*
 * Formats integers, byte counts and ages for display, using the ICU formatters that
 * threadFormatters() supplies. Each function has a plain fallback for when ICU fails or gives
 * empty text, so a caller gets a readable string and no exception for an ICU error.
 */
#include "platform/text/Formatting.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/text/ThreadFormatters.hpp"

namespace tandrel::text {
namespace {

using detail::threadFormatters;

// The decimal text of n / 1000^power, exact, so rounding sees the true value.
std::string scaledDecimal(std::uint64_t n, int power) {
    // Works on the digits, since a double could not hold every 64-bit value. 1234567 with power 2
    // becomes "1.234567". Zeros are put in front when digits are too few: 5 with power 1 becomes
    // "0005", then "0.005".
    std::string digits = std::to_string(n);
    const auto shift = static_cast<std::size_t>(3 * power);
    if (shift == 0) return digits;
    if (digits.size() <= shift) digits.insert(0, shift + 1 - digits.size(), '0');
    digits.insert(digits.size() - shift, 1, '.');
    return digits;
}

}  // namespace

std::string grouped(std::int64_t n) {
    UErrorCode status = U_ZERO_ERROR;
    const auto text = threadFormatters().decimal.formatInt(n, status).toString(status);
    if (U_FAILURE(status) || text.isEmpty()) return std::to_string(n);
    return detail::utf8(text);
}

std::string byteCount(std::uint64_t n) {
    static constexpr std::array<const char*, 7> units{"bytes", "KB", "MB", "GB", "TB", "PB", "EB"};
    int power = 0;
    // Counts whole divisions by 1000 and stops at the last unit, so power stays a valid index.
    // 999,999 leaves 999 after one division and stays in KB, though rounding then shows 1,000.
    for (std::uint64_t rest = n; rest >= 1000 && power + 1 < static_cast<int>(units.size());
         rest /= 1000)
        ++power;
    const int fractionDigits = power <= 1 ? 0 : (power == 2 ? 1 : 2);

    const std::string value = scaledDecimal(n, power);
    UErrorCode status = U_ZERO_ERROR;
    const auto text =
        threadFormatters()
            .decimal.precision(icu::number::Precision::maxFraction(fractionDigits))
            .roundingMode(UNUM_ROUND_HALFEVEN)
            .formatDecimal(icu::StringPiece(value.data(), static_cast<int32_t>(value.size())),
                           status)
            .toString(status);
    // The fallback is the exact decimal, unrounded and ungrouped.
    std::string number = U_FAILURE(status) || text.isEmpty() ? value : detail::utf8(text);
    const char* unit = (power == 0 && n == 1) ? "byte" : units[static_cast<std::size_t>(power)];
    return number + " " + unit;
}

std::string relativeAgo(double secondsAgo) {
    // Future times count as zero, and so does NaN, because its comparison is false.
    const double seconds = secondsAgo > 0 ? secondsAgo : 0;
    struct Step {
        double below;
        double unitSeconds;
        URelativeDateTimeUnit unit;
        const char* english;
    };
    static constexpr double day = 86400;
    // Steps must stay in rising order, as the first limit above the age wins. An age of exactly 60
    // s is not below 60 and so becomes "1 minute ago".
    static constexpr std::array<Step, 7> steps{{
        {60, 1, UDAT_REL_UNIT_SECOND, "second"},
        {3600, 60, UDAT_REL_UNIT_MINUTE, "minute"},
        {day, 3600, UDAT_REL_UNIT_HOUR, "hour"},
        {7 * day, day, UDAT_REL_UNIT_DAY, "day"},
        {30 * day, 7 * day, UDAT_REL_UNIT_WEEK, "week"},
        {365 * day, 30 * day, UDAT_REL_UNIT_MONTH, "month"},
        {1e300, 365 * day, UDAT_REL_UNIT_YEAR, "year"},
    }};
    // Infinity is below no limit and keeps this last step.
    const Step* step = &steps.back();
    for (const auto& candidate : steps) {
        if (seconds < candidate.below) {
            step = &candidate;
            break;
        }
    }
    // Capped far beyond any real age, so the English fallback's integer stays defined.
    const double count = std::min(std::floor(seconds / step->unitSeconds), 9e18);

    auto& formatters = threadFormatters();
    if (formatters.relative) {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeString text;
        // The minus sign means the past. As count is a double, zero becomes -0.0, whose sign still
        // gives "0 seconds ago" rather than "in 0 seconds".
        formatters.relative->formatNumeric(-count, step->unit, text, status);
        if (U_SUCCESS(status) && !text.isEmpty()) return detail::utf8(text);
    }
    const auto whole = static_cast<std::int64_t>(count);
    return std::to_string(whole) + " " + step->english + (whole == 1 ? "" : "s") + " ago";
}

}  // namespace tandrel::text
