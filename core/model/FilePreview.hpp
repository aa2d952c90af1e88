#pragma once
// Whether a quick look at a backed-up file can show it as text, as a picture, or not
// at all, judged by its name and size alone, and the sentence shown when it cannot.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tandrel::FilePreview {

// The largest file a look shows, in bytes (decimal, not 2 MiB).
inline constexpr std::uint64_t budget = 2'000'000;

// Lower-case extensions shown as text, and as pictures; the two share none.
const std::set<std::string>& textExtensions();
const std::set<std::string>& imageExtensions();

struct Kind {
    enum class Case { notShowable, text, image, tooBig };

    // `what` says what the file is, for the sentence: ".pdf", "a file with no extension".
    static Kind notShowable(std::string what) { return {Case::notShowable, std::move(what)}; }
    static Kind text() { return {Case::text, {}}; }
    static Kind image() { return {Case::image, {}}; }
    // A text or picture file larger than the budget.
    static Kind tooBig() { return {Case::tooBig, {}}; }

    Case which;
    std::string what;  // notShowable only

    friend bool operator==(const Kind&, const Kind&) = default;
};

// The kind of look the file gets, by its last extension (case ignored) and its size.
Kind kind(std::string_view forName, std::uint64_t size);

// Why the look cannot show the file; nothing for text and pictures.
std::optional<std::string> sentence(const Kind& forKind, std::string_view name, std::uint64_t size);

}  // namespace tandrel::FilePreview
