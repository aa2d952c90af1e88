/*
 * Reads the placeholders in a pattern, either to describe them or to fill them in. tokenAt()
 * recognises one placeholder, and scan() walks the pattern, handing plain text and placeholders to
 * two callbacks. signature() and substitute() are both built on scan(), so checking a translation
 * and filling it follow the same rules.
 */
#include "core/wording/TextPlaceholders.hpp"

#include <functional>
#include <map>

namespace tandrel {

std::string TextArgument::written() const {
    if (const auto* text = std::get_if<std::string>(&value_)) return *text;
    return std::to_string(std::get<std::int64_t>(value_));
}

namespace TextPlaceholders {
namespace {

struct Token {
    std::size_t length = 0;               // bytes of pattern the token covers
    std::optional<std::size_t> position;  // 1-based, when written positionally
    std::optional<Kind> kind;             // nothing for "%%"
};

// The placeholder at pattern[at] (which is '%'), or nothing for an unknown sequence.
std::optional<Token> tokenAt(std::string_view pattern, std::size_t at) {
    std::size_t i = at + 1;
    if (i < pattern.size() && pattern[i] == '%') return Token{2, std::nullopt, std::nullopt};
    std::optional<std::size_t> position;
    std::size_t digitsEnd = i;
    std::size_t value = 0;
    // Stopping after three digits keeps value at 999 or less. With a fourth digit the “$” test
    // below fails and the sequence counts as unknown.
    while (digitsEnd < pattern.size() && pattern[digitsEnd] >= '0' && pattern[digitsEnd] <= '9' &&
           digitsEnd - i < 3) {
        value = value * 10 + static_cast<std::size_t>(pattern[digitsEnd] - '0');
        ++digitsEnd;
    }
    // Position 0 is refused because scan() subtracts 1 to get the index, which would wrap around.
    if (digitsEnd > i && digitsEnd < pattern.size() && pattern[digitsEnd] == '$' && value > 0) {
        position = value;
        i = digitsEnd + 1;
    }
    const std::string_view rest = pattern.substr(i);
    // The length runs from the “%” to the end: for “%2$@” at 0, i is 3 by now, so the length is 4.
    if (rest.starts_with("@")) return Token{i + 1 - at, position, Kind::text};
    if (rest.starts_with("lld")) return Token{i + 3 - at, position, Kind::integer};
    return std::nullopt;
}

// Calls visit(token, argumentIndex) for each placeholder and literal(text) between
// them; returns the number of stray "%".
std::size_t scan(std::string_view pattern, const std::function<void(std::string_view)>& literal,
                 const std::function<void(const Token&, std::size_t)>& visit) {
    std::size_t next = 0;
    std::size_t start = 0;
    std::size_t stray = 0;
    for (std::size_t at = 0; at < pattern.size();) {
        const auto token = pattern[at] == '%' ? tokenAt(pattern, at) : std::nullopt;
        if (!token) {
            // A stray “%” is counted but not cut out; it stays in the run of plain text that began
            // at start.
            if (pattern[at] == '%') ++stray;
            ++at;
            continue;
        }
        literal(pattern.substr(start, at - start));
        if (!token->kind) {
            literal("%");
        } else {
            // Positional placeholders leave next alone: “%2$@ %@” gives index 1, then index 0.
            const std::size_t index = token->position ? *token->position - 1 : next++;
            visit(*token, index);
        }
        at += token->length;
        start = at;
    }
    literal(pattern.substr(start));
    return stray;
}

}  // namespace

std::optional<Signature> signature(std::string_view pattern) {
    std::map<std::size_t, Kind> kinds;
    bool sound = true;
    Signature result;
    result.strayPercents = scan(
        pattern, [](std::string_view) {},
        [&](const Token& token, std::size_t index) {
            // An index seen before makes the pattern unsound, even with the same kind. Reading
            // kind is allowed here because scan() sends “%%” to the literal callback.
            if (!kinds.emplace(index, *token.kind).second) sound = false;
        });
    if (!sound) return std::nullopt;
    for (const auto& [index, kind] : kinds) {
        // The map is sorted by index, so the first gap shows as a mismatch: “%2$@” alone has index
        // 1 while no values are stored yet.
        if (index != result.values.size()) return std::nullopt;
        result.values.push_back(kind);
    }
    return result;
}

bool sameSignature(std::string_view key, std::string_view translation) {
    const auto expected = signature(key);
    // The check on expected keeps two unsound patterns, both nothing, from comparing as equal.
    return expected && signature(translation) == expected;
}

std::string substitute(std::string_view pattern, const std::vector<TextArgument>& arguments) {
    std::string result;
    result.reserve(pattern.size());
    scan(
        pattern, [&](std::string_view text) { result += text; },
        [&](const Token&, std::size_t index) {
            if (index < arguments.size()) result += arguments[index].written();
        });
    return result;
}

}  // namespace TextPlaceholders
}  // namespace tandrel
