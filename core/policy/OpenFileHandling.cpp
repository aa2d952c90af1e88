/*
 * Builds the sentence about files that changed while they were being read. sentence counts the
 * paths and passes each to describe, which looks its extension up in livelyKinds. The phrases
 * found are merged and listed, and a shorter wording is used when no path has a known kind.
 */
#include "core/policy/OpenFileHandling.hpp"

#include "core/util/PathText.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

#include <set>
#include <vector>

namespace tandrel::OpenFileHandling {

const std::unordered_map<std::string, std::string>& livelyKinds() {
    // Several extensions share a phrase on purpose, because sentence merges kinds by their
    // wording. The map lives until the program ends, so the returned reference stays valid.
    static const std::unordered_map<std::string, std::string> kinds = {
        {"photoslibrary", localized("a Photos library")},
        {"sqlite", localized("a database")},
        {"sqlite3", localized("a database")},
        {"db", localized("a database")},
        {"vmdk", localized("a virtual machine disk")},
        {"qcow2", localized("a virtual machine disk")},
        {"utm", localized("a virtual machine")},
        {"sparsebundle", localized("a disk image")},
        {"dmg", localized("a disk image")},
        {"pst", localized("a mail archive")},
        {"olm", localized("a mail archive")},
    };
    return kinds;
}

std::optional<std::string> describe(std::string_view path) {
    // The keys are lower case, so the extension has to be lowered before the lookup: "Notes.DB" is
    // found under "db".
    const std::string extension = PathText::lowerCasePathExtension(path);
    if (extension.empty()) return std::nullopt;
    const auto& kinds = livelyKinds();
    const auto found = kinds.find(extension);
    if (found == kinds.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> sentence(std::span<const std::string> unstablePaths) {
    if (unstablePaths.empty()) return std::nullopt;
    // Distinct kinds in code-point order ("a Photos library" before "a database").
    std::set<std::string> kinds;
    for (const std::string& path : unstablePaths) {
        // Paths of unknown kind add no phrase but still count in the total. For a.db, b.sqlite and
        // c.txt the count is 3 while the set holds just "a database".
        if (auto kind = describe(path)) kinds.insert(std::move(*kind));
    }
    const std::string files = Phrasing::count(unstablePaths.size(), "file");
    if (!kinds.empty()) {
        // The arguments fill the placeholders in order, the count first and the list of kinds
        // second, so a changed wording has to keep both in that order.
        return localized(
            "%@ kept changing while being read, so what was stored is a moment part way through. "
            "Among them %@. Closing whatever is using them and backing up again captures them "
            "cleanly. Everything else in this backup is unaffected.",
            {files, Phrasing::list(std::vector<std::string>(kinds.begin(), kinds.end()))});
    }
    return localized(
        "%@ kept changing while being read, so what was stored is a moment part way through. "
        "Closing whatever is using them and backing up again captures them cleanly. Everything "
        "else in this backup is unaffected.",
        {files});
}

}  // namespace tandrel::OpenFileHandling
