// The sentences of the exclusion rules.

#include "core/model/Exclusions.hpp"

#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

namespace tandrel {

// Builds the sentence from the kind, with the item's name put in for the placeholder. A kind
// outside the cases gives the bare name.
std::string Exclusions::Reason::sentence() const {
    switch (kind) {
        case Kind::knownCache:
            // The trash shares its kind with the caches, so it has to be singled out first; the
            // sentence below would promise that its contents are rebuilt.
            if (isTrash(name))
                return localized("%@ was left out. It holds what was thrown away.", {name});
            return localized("%@ was left out. It is a cache and is rebuilt automatically.",
                             {name});
        case Kind::chosen:
            return localized("%@ was left out because you asked for it to be.", {name});
        case Kind::tooLarge: {
            // The limit is signed. Testing it before the cast keeps a negative one from turning
            // into an enormous size; zero and below read as "nothing".
            const std::string size =
                limit >= 1 ? Phrasing::bytes(static_cast<std::uint64_t>(limit)) : "nothing";
            return localized(
                "%@ was left out because it is bigger than %@, which is the limit you set.",
                {name, size});
        }
    }
    return name;
}

// Quotes the first sentence and counts the rest from `total`, which may be larger than the number
// of sentences given. A total of 3 adds "2 other files" with "were", and a total of 2 adds "1
// other file" with "was".
std::optional<std::string> Exclusions::leftOutSentence(std::span<const std::string> sentences,
                                                       std::int64_t total) {
    if (total < 1 || sentences.empty()) return std::nullopt;
    if (total == 1) return sentences.front();
    const std::int64_t others = total - 1;
    const std::string count =
        Phrasing::grouped(others) + (others == 1 ? " other file" : " other files");
    const std::string_view verb = others == 1 ? "was" : "were";
    return localized("%@ %@ %@ left out by your rules too.", {sentences.front(), count, verb});
}

// Returns the message to show when the pattern is refused, and nothing when it is acceptable.
// Spaces and tabs around it are ignored, so " *.mov " is judged as "*.mov".
std::optional<std::string> LeftOutPatternRules::refusal(std::string_view forPattern) {
    const std::size_t first = forPattern.find_first_not_of(" \t");
    // Blank input has to be caught before substr(), which throws when its start lies past the end.
    const std::string_view pattern =
        first == std::string_view::npos
            ? std::string_view()
            : forPattern.substr(first, forPattern.find_last_not_of(" \t") - first + 1);
    if (pattern.empty()) return localized("Type something to leave out, like *.mov");
    if (pattern == "*" || pattern == "*.*") {
        return localized("%@ matches every file, which would leave you with a backup of nothing.",
                         {pattern});
    }
    if (pattern.find('/') != std::string_view::npos) {
        return localized(
            "A pattern matches a file's name, so it cannot contain a slash. To leave out a whole "
            "folder, use Leave "
            "Out a Folder.");
    }
    return std::nullopt;
}

}  // namespace tandrel
