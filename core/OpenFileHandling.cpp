/*
 * Words the notice about files that kept changing while they were read. Each path is reduced to
 * its lower-case extension, looked up in a fixed table of kinds, and the distinct kinds found are
 * named in one sentence. Only the path text is examined; the files themselves are never opened.
 */
#include "core/OpenFileHandling.hpp"

#include "core/LocalizedText.hpp"
#include "core/Phrasing.hpp"

#include <set>
#include <vector>

namespace tandrel::OpenFileHandling {
namespace {

// The text after the last dot of the last path component, in lower case; empty when
// the component has no dot. Trailing slashes do not make a component.
std::string lowerCaseExtension(std::string_view path) {
    // Stops at one character, so "/" survives and yields no extension, while
    // "/a/Photos.photoslibrary/" still gives "photoslibrary".
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // The last dot decides: "a.tar.db" gives "db", and so does a file named just ".db". A name
    // ending in a dot gives an empty extension, which describe treats like no dot at all.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string extension(name.substr(dot + 1));
    // ASCII only: every known extension is ASCII, and names need not be valid UTF-8.
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

}  // namespace

// Keys are lower case without the dot, the form lowerCaseExtension returns; a key such as "DMG"
// would never match.
const std::unordered_map<std::string, std::string>& livelyKinds() {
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
    const std::string extension = lowerCaseExtension(path);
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
    // Paths of no known kind are skipped here but still counted below. With "a.db", "b.sqlite" and
    // "c.txt" the count is 3 and the only kind is "a database".
    for (const std::string& path : unstablePaths) {
        if (auto kind = describe(path)) kinds.insert(std::move(*kind));
    }
    const std::string files = Phrasing::count(unstablePaths.size(), "file");
    if (!kinds.empty()) {
        // The arguments fill the placeholders in order, the file count first and then the kinds,
        // so both must keep their places.
        return localized(
            "%@ kept changing while being read, so what was stored is a moment part way through. "
            "Among them %@. Closing whatever is using them and backing up again captures them "
            "cleanly. Everything else in this backup is unaffected.",
            {files, Phrasing::list(std::vector<std::string>(kinds.begin(), kinds.end()))});
    }
    // Reached when no path has a known kind; the wording leaves out the "Among them" part, which
    // would have nothing to list.
    return localized(
        "%@ kept changing while being read, so what was stored is a moment part way through. "
        "Closing whatever is using them and backing up again captures them cleanly. Everything "
        "else in this backup is unaffected.",
        {files});
}

}  // namespace tandrel::OpenFileHandling
