#pragma once
// Placeholders of looked-up texts: "%@" for a text, "%lld" for an integer, the
// positional forms "%2$@" and "%1$lld", and "%%" for a percent sign. Values are put
// in by this code alone, never by printf, so a bad translation cannot misuse them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tandrel {

// One value put into a text: a text for "%@", an integer for "%lld".
class TextArgument {
public:
    TextArgument(std::string_view text) : value_(std::string(text)) {}
    TextArgument(const std::string& text) : value_(text) {}
    TextArgument(const char* text) : value_(std::string(text)) {}
    template <std::integral T>
    TextArgument(T integer) : value_(static_cast<std::int64_t>(integer)) {}

    // A text as it stands; an integer in plain decimal digits.
    std::string written() const;

private:
    std::variant<std::string, std::int64_t> value_;
};

namespace TextPlaceholders {

enum class Kind { text, integer };

struct Signature {
    std::vector<Kind> values;       // the kind of each value, by position
    std::size_t strayPercents = 0;  // "%" that starts no placeholder, such as "%s"
    friend bool operator==(const Signature&, const Signature&) = default;
};

// What the pattern takes, or nothing when a value is taken twice, skipped, or given
// two kinds.
std::optional<Signature> signature(std::string_view pattern);

// Whether a translation takes the same values, with the same kinds, as its key, and
// has no stray "%" its key lacks.
bool sameSignature(std::string_view key, std::string_view translation);

// The pattern with its placeholders replaced; a placeholder without a value is left
// out. Unknown "%" sequences stay as they are.
std::string substitute(std::string_view pattern, const std::vector<TextArgument>& arguments);

}  // namespace TextPlaceholders
}  // namespace tandrel
