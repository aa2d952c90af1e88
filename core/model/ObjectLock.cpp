#include "core/model/ObjectLock.hpp"

#include "core/util/UTF8.hpp"
#include "core/wording/LocalizedText.hpp"
#include "platform/text/Characters.hpp"

#include <charconv>
#include <string_view>

namespace tandrel {
namespace {

// The text between the first "<name>" and the first "</name>" of the whole text, with
// white space trimmed from both ends; nothing when either tag is missing or the
// closing one begins before the opening one ends.
std::optional<std::string_view> elementValue(std::string_view text, std::string_view name) {
    // Appended in turn: `"<" + std::string` trips GCC 12's -Wrestrict in Release builds.
    std::string open("<");
    open.append(name).append(">");
    std::string close("</");
    close.append(name).append(">");
    const std::size_t opening = text.find(open);
    if (opening == std::string_view::npos) return std::nullopt;
    const std::size_t closing = text.find(close);
    if (closing == std::string_view::npos) return std::nullopt;
    const std::size_t start = opening + open.size();
    if (closing < start) return std::nullopt;
    std::string_view value = text.substr(start, closing - start);
    const std::vector<std::string_view> characters = text::characters(value);
    std::size_t first = 0;
    std::size_t last = characters.size();
    while (first < last && text::isWhiteSpace(characters[first]))
        ++first;
    while (last > first && text::isWhiteSpace(characters[last - 1]))
        --last;
    if (first == last) return std::string_view();
    const char* begin = characters[first].data();
    const char* end = characters[last - 1].data() + characters[last - 1].size();
    return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

// A whole signed decimal number: an optional "+" or "-" and ASCII digits only, within
// 64 bits.
std::optional<std::int64_t> wholeNumber(std::string_view value) {
    const bool plus = value.starts_with('+');
    if (plus) value.remove_prefix(1);
    // The conversion takes a "-" of its own; none may follow a "+".
    if (plus && value.starts_with('-')) return std::nullopt;
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return number;
}

std::optional<std::int64_t> numberIn(std::string_view text, std::string_view name) {
    const auto value = elementValue(text, name);
    if (!value || value->empty()) return std::nullopt;
    return wholeNumber(*value);
}

ObjectLock withMode(std::string_view text, std::int64_t days) {
    const auto mode = elementValue(text, "Mode");
    if (mode == "COMPLIANCE") return ObjectLock::compliance(days);
    if (mode == "GOVERNANCE") return ObjectLock::governance(days);
    return ObjectLock::enabledWithoutDefault();
}

}  // namespace

ObjectLock ObjectLock::parse(std::span<const std::uint8_t> data) {
    try {
        const std::string text = UTF8::repairing(data);
        if (text.find("ObjectLockEnabled") == std::string::npos) return off();
        if (const auto days = numberIn(text, "Days")) return withMode(text, *days);
        if (const auto years = numberIn(text, "Years")) {
            std::int64_t days = 0;
            // A retention too long to count in days is no usable default.
            if (__builtin_mul_overflow(*years, std::int64_t{365}, &days))
                return enabledWithoutDefault();
            return withMode(text, days);
        }
        return enabledWithoutDefault();
    } catch (const std::exception&) {
        // Out of memory, or the text library unavailable: the document was not usable.
        return off();
    }
}

std::optional<std::int64_t> ObjectLock::days() const {
    if (kind_ == Kind::compliance || kind_ == Kind::governance) return days_;
    return std::nullopt;
}

std::optional<std::string> ObjectLock::sentence() const {
    switch (kind_) {
        case Kind::compliance:
            return localized(
                "This bucket refuses to delete anything for %lld days, including for us and for "
                "anything running on this computer.",
                {days_});
        case Kind::governance:
            return localized(
                "This bucket refuses to delete anything for %lld days, unless somebody holding "
                "the override permission asks it to.",
                {days_});
        case Kind::enabledWithoutDefault:
            return localized(
                "This bucket can refuse deletions, and no retention period is set, so nothing is "
                "being held yet.");
        case Kind::off:
            break;
    }
    return std::nullopt;
}

}  // namespace tandrel
