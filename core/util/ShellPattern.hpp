#pragma once
// Shell-style name patterns ("*.mov", "IMG_????.JPG", "[!.]*") compiled once and matched
// against whole file names byte by byte. The meaning is that of fnmatch with
// FNM_PATHNAME | FNM_CASEFOLD in the C locale, whatever locale the process runs in:
// "*", "?" and bracket expressions never match "/", a backslash makes the next
// character literal, and only the letters A-Z and a-z fold their case. Matching takes
// time proportional to name length times pattern length at worst, never exponential,
// and allocates nothing.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tandrel {

class ShellPattern {
public:
    // A pattern that cannot be parsed (an unclosed bracket, a trailing backslash, an
    // unknown character class) is kept and matches nothing; this never throws.
    explicit ShellPattern(std::string_view pattern);

    // Whether the pattern matches the whole name.
    bool matches(std::string_view name) const noexcept;

    // Whether the pattern parsed; one that did not matches nothing.
    bool isWellFormed() const { return form_ != Form::never; }

private:
    enum class Form : std::uint8_t { never, exact, prefix, suffix, general };
    struct Token {
        enum class Kind : std::uint8_t { byte, any, star, set };
        Kind kind;
        std::uint8_t byte;  // folded, for byte tokens
        std::uint16_t set;  // index into sets_, for set tokens
    };
    using ByteSet = std::array<std::uint64_t, 4>;

    bool parse(std::string_view pattern);
    bool parseBracket(std::string_view pattern, std::size_t& index);
    void chooseForm();
    bool matchesGenerally(std::string_view name) const noexcept;
    bool tokenMatches(const Token& token, std::uint8_t byte) const noexcept;

    Form form_ = Form::never;
    std::vector<Token> tokens_;
    std::vector<ByteSet> sets_;
    std::vector<std::uint8_t> literal_;  // folded bytes, for the exact, prefix and suffix forms
};

}  // namespace tandrel
