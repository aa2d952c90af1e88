/*
 * Compiles a shell pattern into tokens and matches names against them without allocating. The
 * constructor parses first; if that succeeds it picks a form, otherwise the pattern is marked as
 * matching nothing. Simple shapes move their bytes into one literal and drop the tokens, so
 * matching compares bytes directly. Other patterns keep their tokens and go through a matcher that
 * backtracks to the latest star. Case folding is done on the pattern once, at compile time, and on
 * name bytes through a table.
 */
#include "core/util/ShellPattern.hpp"

#include <cstring>
#include <limits>
#include <optional>

namespace tandrel {
namespace {

constexpr std::uint8_t fold(std::uint8_t byte) {
    return byte >= 'A' && byte <= 'Z' ? static_cast<std::uint8_t>(byte + ('a' - 'A')) : byte;
}

struct FoldTable {
    std::array<std::uint8_t, 256> bytes{};
    constexpr FoldTable() {
        for (unsigned b = 0; b < 256; ++b)
            bytes[b] = fold(static_cast<std::uint8_t>(b));
    }
};
constexpr FoldTable foldTable;

// The cast comes before indexing because char may be signed, and a byte from 0x80 up would then be
// a negative index.
inline std::uint8_t folded(char c) {
    return foldTable.bytes[static_cast<std::uint8_t>(c)];
}

// The character classes of the C locale, which only know ASCII.
std::optional<bool (*)(std::uint8_t)> characterClass(std::string_view name) {
    using Test = bool (*)(std::uint8_t);
    struct Entry {
        std::string_view name;
        Test test;
    };
    // These helpers are static so that the table's lambdas can use them without a capture; only
    // captureless lambdas convert to function pointers.
    static constexpr auto upper = [](std::uint8_t b) { return b >= 'A' && b <= 'Z'; };
    static constexpr auto lower = [](std::uint8_t b) { return b >= 'a' && b <= 'z'; };
    static constexpr auto digit = [](std::uint8_t b) { return b >= '0' && b <= '9'; };
    static constexpr auto alpha = [](std::uint8_t b) { return upper(b) || lower(b); };
    static constexpr auto graph = [](std::uint8_t b) { return b > 0x20 && b < 0x7F; };
    // No class holds a byte from 0x80 up, so "[[:alpha:]]" rejects such bytes and "[![:alpha:]]"
    // accepts them.
    static constexpr Entry entries[] = {
        {"alnum", [](std::uint8_t b) { return alpha(b) || digit(b); }},
        {"alpha", [](std::uint8_t b) { return alpha(b); }},
        {"blank", [](std::uint8_t b) { return b == ' ' || b == '\t'; }},
        {"cntrl", [](std::uint8_t b) { return b < 0x20 || b == 0x7F; }},
        {"digit", [](std::uint8_t b) { return digit(b); }},
        {"graph", [](std::uint8_t b) { return graph(b); }},
        {"lower", [](std::uint8_t b) { return lower(b); }},
        {"print", [](std::uint8_t b) { return b >= 0x20 && b < 0x7F; }},
        {"punct", [](std::uint8_t b) { return graph(b) && !alpha(b) && !digit(b); }},
        {"space", [](std::uint8_t b) { return b == ' ' || (b >= '\t' && b <= '\r'); }},
        {"upper", [](std::uint8_t b) { return upper(b); }},
        {"xdigit",
         [](std::uint8_t b) {
             return digit(b) || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F');
         }},
    };
    for (const Entry& entry : entries) {
        if (entry.name == name) return entry.test;
    }
    return std::nullopt;
}

// The upper two bits of the byte pick the word and the lower six the bit: 'A' is 65, so it is bit
// 1 of word 1.
void insert(std::array<std::uint64_t, 4>& set, unsigned byte) {
    set[byte >> 6] |= std::uint64_t{1} << (byte & 63);
}

}  // namespace

// A failed parse may leave tokens and sets from the part already read, so they are dropped.
ShellPattern::ShellPattern(std::string_view pattern) {
    if (parse(pattern)) {
        chooseForm();
    } else {
        form_ = Form::never;
        tokens_.clear();
        sets_.clear();
    }
}

bool ShellPattern::parse(std::string_view pattern) {
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i++];
        switch (c) {
            case '*':
                // Adjacent stars mean the same as one. Merging them also lets "a**" count as a
                // single star and take the prefix form.
                if (tokens_.empty() || tokens_.back().kind != Token::Kind::star) {
                    tokens_.push_back({Token::Kind::star, 0, 0});
                }
                break;
            case '?':
                tokens_.push_back({Token::Kind::any, 0, 0});
                break;
            case '\\':
                if (i == pattern.size()) return false;  // a trailing backslash escapes nothing
                tokens_.push_back({Token::Kind::byte, folded(pattern[i++]), 0});
                break;
            case '[':
                if (!parseBracket(pattern, i)) return false;
                break;
            default:
                tokens_.push_back({Token::Kind::byte, folded(c), 0});
        }
    }
    return true;
}

// Reads a bracket expression whose "[" lies just before `index`, leaving `index` after
// its "]". Fails on an unclosed bracket, an unknown class or a collating element of
// more than one character.
bool ShellPattern::parseBracket(std::string_view pattern, std::size_t& index) {
    std::size_t i = index;
    // Gives NUL past the end, so looking ahead needs no bounds check of its own. Where the end
    // must be told from a real character, the size is compared as well.
    const auto at = [&](std::size_t k) { return k < pattern.size() ? pattern[k] : '\0'; };
    const bool negated = at(i) == '!' || at(i) == '^';
    if (negated) ++i;

    ByteSet set{};
    // One element: a plain or escaped byte, or "[.c.]" / "[=c=]". Nothing when malformed.
    const auto element = [&](std::size_t& k) -> std::optional<std::uint8_t> {
        if (k >= pattern.size()) return std::nullopt;
        const char c = pattern[k];
        if (c == '\\') {
            if (k + 1 >= pattern.size()) return std::nullopt;
            k += 2;
            return static_cast<std::uint8_t>(pattern[k - 1]);
        }
        if (c == '[' && (at(k + 1) == '.' || at(k + 1) == '=')) {
            const char delimiter = at(k + 1);
            // In "[.-.]" the character is at k + 2, the second delimiter at k + 3 and the "]" at k
            // + 4. After k moves on by 5, the character is at k - 3.
            if (at(k + 3) != delimiter || at(k + 4) != ']') return std::nullopt;
            k += 5;
            return static_cast<std::uint8_t>(pattern[k - 3]);
        }
        ++k;
        return static_cast<std::uint8_t>(c);
    };

    bool first = true;
    for (;;) {
        if (i >= pattern.size()) return false;
        // A "]" in first place, also right after the negation sign, is an ordinary member: "[]a]"
        // matches "]" or "a".
        if (pattern[i] == ']' && !first) {
            ++i;
            break;
        }
        first = false;
        std::size_t close = i + 2;
        if (pattern[i] == '[' && at(i + 1) == ':') {
            // For "[:digit:]" at i, close stops at i + 7 on the second colon, which leaves a name
            // of 5 letters.
            while (at(close) >= 'a' && at(close) <= 'z')
                ++close;
        }
        // "[:name:]" is a class; anything else starting "[:" is a plain "[".
        if (pattern[i] == '[' && at(i + 1) == ':' && at(close) == ':' && at(close + 1) == ']') {
            const auto test = characterClass(pattern.substr(i + 2, close - i - 2));
            if (!test) return false;
            // Classes look at the byte as written, before case folding.
            for (unsigned b = 0; b < 256; ++b) {
                // Bits are set for the exact byte only, so "[[:upper:]]" accepts "A" but not "a",
                // although plain letters ignore case.
                if ((*test)(static_cast<std::uint8_t>(b))) insert(set, b);
            }
            i = close + 2;
            continue;
        }
        const auto low = element(i);
        if (!low) return false;
        // A "-" just before the closing "]" is an ordinary member: "[a-]" matches "a" or "-".
        if (at(i) == '-' && at(i + 1) != ']' && i + 1 < pattern.size()) {
            ++i;
            const auto high = element(i);
            if (!high) return false;
            // Both ends and each candidate byte are folded, so "[B-D]" holds b, c and d in both
            // cases. A range whose folded ends are reversed adds nothing but is not an error.
            const std::uint8_t from = fold(*low), to = fold(*high);
            for (unsigned b = 0; b < 256; ++b) {
                const std::uint8_t f = fold(static_cast<std::uint8_t>(b));
                if (from <= f && f <= to) insert(set, b);
            }
        } else {
            for (unsigned b = 0; b < 256; ++b) {
                if (fold(static_cast<std::uint8_t>(b)) == fold(*low)) insert(set, b);
            }
        }
    }
    // Negation must come before the slash is cleared, or "[!a]" would turn the slash bit back on.
    if (negated) {
        for (auto& word : set)
            word = ~word;
    }
    set['/' >> 6] &= ~(std::uint64_t{1} << ('/' & 63));  // a bracket never matches a slash
    // Tokens store the set's index in 16 bits. This bound keeps the index from wrapping round to
    // another set; a pattern with more brackets fails to parse.
    if (sets_.size() >= std::numeric_limits<std::uint16_t>::max()) return false;
    sets_.push_back(set);
    tokens_.push_back({Token::Kind::set, 0, static_cast<std::uint16_t>(sets_.size() - 1)});
    index = i;
    return true;
}

// The common shapes get a direct comparison: a plain name, "literal*" and "*literal".
void ShellPattern::chooseForm() {
    std::size_t stars = 0, others = 0;
    for (const Token& token : tokens_) {
        if (token.kind == Token::Kind::star) {
            ++stars;
        } else if (token.kind != Token::Kind::byte) {
            ++others;
        }
    }
    form_ = Form::general;
    // "?", a bracket or a second star rules out a direct comparison.
    if (others != 0 || stars > 1) return;
    // An empty pattern also lands here, with an empty literal, and matches only the empty name. A
    // lone "*" becomes a prefix form with an empty literal.
    if (stars == 0) {
        form_ = Form::exact;
    } else if (tokens_.back().kind == Token::Kind::star) {
        form_ = Form::prefix;
    } else if (tokens_.front().kind == Token::Kind::star) {
        form_ = Form::suffix;
    } else {
        // The star is in the middle, as in "a*b", so the form stays general and the tokens are
        // kept.
        return;
    }
    for (const Token& token : tokens_) {
        if (token.kind == Token::Kind::byte) literal_.push_back(token.byte);
    }
    tokens_.clear();
}

bool ShellPattern::matches(std::string_view name) const noexcept {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
    const std::size_t size = name.size(), length = literal_.size();
    // Reads `length` bytes from the offset without a bounds check, so callers compare the sizes
    // first.
    const auto literalAt = [&](std::size_t offset) {
        for (std::size_t k = 0; k < length; ++k) {
            if (foldTable.bytes[bytes[offset + k]] != literal_[k]) return false;
        }
        return true;
    };
    const auto slashFree = [&](std::size_t offset, std::size_t count) {
        return count == 0 || std::memchr(bytes + offset, '/', count) == nullptr;
    };
    switch (form_) {
        case Form::never:
            return false;
        case Form::exact:
            return size == length && literalAt(0);
        case Form::prefix:
            return size >= length && literalAt(0) && slashFree(length, size - length);
        case Form::suffix:
            // For "*.mov" and "Clip.MOV" the last 4 of 8 bytes are compared with folding, then the
            // first 4, which the star covers, must hold no slash. The size test comes first
            // because the subtraction is unsigned.
            return size >= length && literalAt(size - length) && slashFree(0, size - length);
        case Form::general:
            return matchesGenerally(name);
    }
    return false;
}

bool ShellPattern::tokenMatches(const Token& token, std::uint8_t byte) const noexcept {
    switch (token.kind) {
        case Token::Kind::byte:
            return foldTable.bytes[byte] == token.byte;
        case Token::Kind::any:
            return byte != '/';
        case Token::Kind::set:
            // The name's byte is looked up unfolded, since parseBracket already added both cases
            // where case is ignored.
            return (sets_[token.set][byte >> 6] >> (byte & 63)) & 1;
        case Token::Kind::star:
            break;
    }
    return false;
}

// Every token but a star matches exactly one byte, so only the most recent star ever
// needs to take one more byte: earlier stars taking more could only shift the text
// between them, which the later star already covers. A star cannot take a "/", and
// neither could any earlier one, so meeting a "/" there ends the search.
bool ShellPattern::matchesGenerally(std::string_view name) const noexcept {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
    const std::size_t count = tokens_.size();
    std::size_t p = 0, n = 0;
    constexpr std::size_t noStar = static_cast<std::size_t>(-1);
    std::size_t starToken = noStar, starByte = 0;
    while (n < name.size()) {
        if (p < count && tokens_[p].kind == Token::Kind::star) {
            // The star starts out covering nothing. The token after it and the current byte are
            // remembered as the place to retry from.
            starToken = ++p;
            starByte = n;
            continue;
        }
        if (p < count && tokenMatches(tokens_[p], bytes[n])) {
            ++p;
            ++n;
            continue;
        }
        // bytes[starByte] is the byte the star would have to take next.
        if (starToken == noStar || bytes[starByte] == '/') return false;
        // For "*a?" on "aab", the first try uses up the tokens at "aa" with "b" left over. The
        // star then takes the first "a", and the retry from byte 1 matches "ab".
        p = starToken;
        n = ++starByte;
    }
    // Once the name is used up, leftover stars can match nothing; another leftover token would
    // still need a byte.
    while (p < count && tokens_[p].kind == Token::Kind::star)
        ++p;
    return p == count;
}

}  // namespace tandrel
