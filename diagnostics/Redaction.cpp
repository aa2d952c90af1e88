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
};

Replacement compile(const char* pattern, const char* with) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, where, status));
    if (U_FAILURE(status)) throw std::logic_error(std::string("bad redaction pattern ") + pattern);
    return {std::move(compiled), icu::UnicodeString::fromUTF8(with)};
}

// In order. The Linux forms of other users' homes and of drives mounted for a user
// stand next to the forms of the original platform.
const std::array<Replacement, 9>& replacements() {
    static const std::array<Replacement, 9> all{
        compile("/Users/[^/\\s\"']+", "~"),
        compile("/home/[^/\\s\"']+", "~"),
        compile("/Volumes/[^/\\n]+", "/Volumes/<drive>"),
        compile("/media/[^/\\n]+/[^/\\n]+", "/media/<user>/<drive>"),
        compile("[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}", "<email>"),
        compile("\\b[0-9A-HJKMNP-TV-Z]{5}(-[0-9A-HJKMNP-TV-Z]{5}){4,}\\b", "<recovery key>"),
        compile("\\b[0-9A-HJKMNP-TV-Z]{40,}\\b", "<recovery key>"),
        compile("\\b[A-Za-z0-9_-]{43}\\b", "<session token>"),
        compile("\\b[\\w.+-]+@[\\w-]+\\.[\\w.-]{2,}\\b", "<email address>"),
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
    icu::UnicodeString current = icu::UnicodeString::fromUTF8(literal);
    for (const Replacement& replacement : replacements()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(replacement.pattern->matcher(current, status));
        if (U_FAILURE(status)) continue;
        icu::UnicodeString replaced = matcher->replaceAll(replacement.with, status);
        if (U_SUCCESS(status)) current = std::move(replaced);
    }
    std::string result;
    current.toUTF8String(result);
    return result;
}

}  // namespace tandrel
