/*
 * Fills in and formats text with no lookup table: the key itself serves as the sentence. Values
 * arrive as finished text, so numbers must be formatted before they are passed in. The size text
 * uses the digit grouping for its whole part. No call leaves state behind.
 */
#include "core/TextLookupStandIn.hpp"

#include <array>
#include <cmath>
#include <cstdio>

namespace tandrel::TextLookupStandIn {

std::string localized(std::string_view key, std::initializer_list<std::string_view> values) {
    std::string text;
    const auto* value = values.begin();
    for (std::size_t i = 0; i < key.size();) {
        const std::string_view rest = key.substr(i);
        const std::size_t placeholder = rest.starts_with("%@") ? 2 : rest.starts_with("%lld") ? 4 : 0;
        // Once the values run out, a placeholder is copied as plain text, and surplus values are
        // ignored. Inserted text is not scanned again, so a value containing %@ stays as it is.
        if (placeholder != 0 && value != values.end()) {
            text.append(*value++);
            i += placeholder;
        } else {
            text.push_back(key[i++]);
        }
    }
    return text;
}

std::string grouped(std::int64_t n) {
    const std::string digits = std::to_string(n);
    const std::size_t sign = n < 0 ? 1 : 0;
    std::string text = digits.substr(0, sign);
    for (std::size_t i = sign; i < digits.size(); ++i) {
        // A comma goes where a multiple of three digits remains: 1234567 gets one at i = 1 and i =
        // 4. The i > sign test keeps -123 from becoming -,123.
        if (i > sign && (digits.size() - i) % 3 == 0) text.push_back(',');
        text.push_back(digits[i]);
    }
    return text;
}

std::string bytes(std::uint64_t n) {
    if (n == 0) return "nothing";
    if (n < 1000) return grouped(static_cast<std::int64_t>(n)) + (n == 1 ? " byte" : " bytes");
    static constexpr std::array<const char*, 6> units = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(n) / 1000.0;
    std::size_t unit = 0;
    while (value >= 1000.0 && unit + 1 < units.size()) {
        value /= 1000.0;
        ++unit;
    }
    const int fractionDigits = unit == 0 ? 0 : unit == 1 ? 1 : 2;
    const double scale = std::pow(10.0, fractionDigits);
    const double rounded = std::round(value * scale) / scale;
    char number[64];
    std::snprintf(number, sizeof number, "%.*f", fractionDigits, rounded);
    std::string text = number;
    // Zeros are stripped only when there is a point, or 500 KB would shrink to 5 KB.
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    const std::size_t dot = text.find('.');
    const auto whole = static_cast<std::int64_t>(std::stoll(text.substr(0, dot)));
    return grouped(whole) + (dot == std::string::npos ? "" : text.substr(dot)) + " " + units[unit];
}

}  // namespace tandrel::TextLookupStandIn
