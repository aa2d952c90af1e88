#include "diagnostics/Redaction.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace tandrel {
namespace {

struct Replacement {
    std::unique_ptr<icu::RegexPattern> pattern;
    icu::UnicodeString with;
    // Text every match holds; a line without it is passed over. Empty: try every line.
    icu::UnicodeString needle;
};

Replacement compile(const char* pattern, const char* with, const char* needle = "") {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, where, status));
    if (U_FAILURE(status)) throw std::logic_error(std::string("bad redaction pattern ") + pattern);
    return {std::move(compiled), icu::UnicodeString::fromUTF8(with),
            icu::UnicodeString::fromUTF8(needle)};
}

// In order. The Linux forms of other users' homes and of drives mounted for a user
// stand next to the forms of the original platform.
const std::array<Replacement, 9>& replacements() {
    static const std::array<Replacement, 9> all{
        compile("/Users/[^/\\s\"']+", "~", "/Users/"),
        compile("/home/[^/\\s\"']+", "~", "/home/"),
        compile("/Volumes/[^/\\n]+", "/Volumes/<drive>", "/Volumes/"),
        compile("/media/[^/\\n]+/[^/\\n]+", "/media/<user>/<drive>", "/media/"),
        compile("[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}", "<email>", "@"),
        compile("\\b[0-9A-HJKMNP-TV-Z]{5}(-[0-9A-HJKMNP-TV-Z]{5}){4,}\\b", "<recovery key>"),
        compile("\\b[0-9A-HJKMNP-TV-Z]{40,}\\b", "<recovery key>"),
        compile("\\b[A-Za-z0-9_-]{43}\\b", "<session token>"),
        compile("\\b[\\w.+-]+@[\\w-]+\\.[\\w.-]{2,}\\b", "<email address>", "@"),
    };
    return all;
}

void replaceLiteral(std::string& text, std::string_view what, std::string_view with) {
    if (what.empty()) return;
    std::string result;
    std::size_t from = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, from)) {
        result.append(text, from, at - from).append(with);
        from = at + what.size();
    }
    result.append(text, from, std::string::npos);
    text = std::move(result);
}

}  // namespace

std::string Redaction::scrub(std::string_view text, std::string_view homeDirectory,
                             std::string_view username) {
    std::string literal(text);
    replaceLiteral(literal, homeDirectory, "~");
    // An empty name would turn every "/Users/bob" into "~bob", leaving bob's name
    // where the next rule can no longer find it.
    if (!username.empty()) {
        replaceLiteral(literal, "/Users/" + std::string(username), "~");
        replaceLiteral(literal, "/home/" + std::string(username), "~");
    }
    // No pattern matches across a line feed, and no replacement makes one, so the
    // replacements run line by line: a line without a pattern's needle is passed over,
    // which spares the address patterns most of a long text.
    const auto& all = replacements();
    std::array<std::unique_ptr<icu::RegexMatcher>, 9> matchers;
    for (std::size_t i = 0; i < all.size(); ++i) {
        UErrorCode status = U_ZERO_ERROR;
        matchers[i].reset(all[i].pattern->matcher(status));
        if (U_FAILURE(status)) matchers[i].reset();
    }
    std::string result;
    result.reserve(literal.size());
    std::size_t start = 0;
    while (true) {
        const std::size_t end = literal.find('\n', start);
        const std::string_view line = std::string_view(literal).substr(
            start, end == std::string::npos ? std::string::npos : end - start);
        icu::UnicodeString current = icu::UnicodeString::fromUTF8(line);
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (!matchers[i] || (!all[i].needle.isEmpty() && current.indexOf(all[i].needle) < 0))
                continue;
            UErrorCode status = U_ZERO_ERROR;
            matchers[i]->reset(current);
            icu::UnicodeString replaced = matchers[i]->replaceAll(all[i].with, status);
            if (U_SUCCESS(status)) current = std::move(replaced);
        }
        current.toUTF8String(result);
        if (end == std::string::npos) break;
        result += '\n';
        start = end + 1;
    }
    return result;
}

}  // namespace tandrel
