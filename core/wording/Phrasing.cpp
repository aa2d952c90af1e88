#include "core/wording/Phrasing.hpp"

#include "core/util/UTF8.hpp"
#include "platform/text/Formatting.hpp"

namespace tandrel {

std::string Phrasing::groupedInt64(std::int64_t n) {
    return text::grouped(n);
}

std::string Phrasing::countInt64(std::int64_t n, std::string_view singular,
                                 std::optional<std::string_view> plural) {
    std::string result = groupedInt64(n);
    result += ' ';
    if (n == 1) {
        result += singular;
    } else if (plural) {
        result += *plural;
    } else {
        result += singular;
        result += 's';
    }
    return result;
}

std::string Phrasing::bytes(std::uint64_t n) {
    return n == 0 ? "nothing" : text::byteCount(n);
}

std::string Phrasing::list(const std::vector<std::string>& items) {
    if (items.empty()) return {};
    std::string result = items.front();
    for (std::size_t i = 1; i < items.size(); ++i) {
        result += (i + 1 == items.size()) ? " and " : ", ";
        result += items[i];
    }
    return result;
}

std::string Phrasing::path(std::string_view raw) {
    // Paths are raw bytes; what is shown is text.
    const std::string text =
        UTF8::repairing({reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()});
    const std::string_view shown = text;
    constexpr std::size_t longest = 160;
    constexpr std::size_t kept = 80;
    // Cut only at separators: every name shown is whole.
    const std::size_t last = shown.rfind('/');
    if (shown.size() <= longest || last == std::string_view::npos || last == 0) return text;
    std::size_t cut = shown.rfind('/', kept);
    // A first folder longer than what is kept is kept alone.
    if (cut == std::string_view::npos || cut == 0) cut = shown.find('/', 1);
    if (cut >= last) return text;
    return std::string(shown.substr(0, cut)) + "/\u2026" + std::string(shown.substr(last));
}

std::string Phrasing::ago(Date date, Date relativeTo) {
    const double elapsed = relativeTo.timeIntervalSince(date);
    // Written so that NaN also reads "just now".
    if (!(elapsed >= 60)) return "just now";
    return text::relativeAgo(elapsed);
}

std::string Phrasing::staleness(Date date, Date relativeTo) {
    double elapsed = relativeTo.timeIntervalSince(date);
    if (!(elapsed > 0)) elapsed = 0;
    // Far beyond any real age; keeps the conversion to an integer defined.
    if (elapsed > 9.0e18) elapsed = 9.0e18;
    const auto seconds = static_cast<std::int64_t>(elapsed);
    const std::int64_t days = seconds / 86400;
    if (days == 0) {
        const std::int64_t hours = seconds / 3600;
        if (hours == 0) return "less than an hour ago";
        return groupedInt64(hours) + (hours == 1 ? " hour" : " hours") + " ago";
    }
    if (days < 90) return groupedInt64(days) + (days == 1 ? " day" : " days") + " ago";
    return groupedInt64(days / 30) + " months ago";
}

}  // namespace tandrel
