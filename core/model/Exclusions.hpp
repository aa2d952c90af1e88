#pragma once
// What a backup leaves out, and why. Four kinds of rule: built-in names of caches,
// build folders and trash folders left out wherever they occur, built-in places inside
// the home folder (its caches and trash), the user's own choices (folders, name
// patterns, a size limit) and, for whole-machine backups, system folders. Nothing here
// touches the file system.
//
// The scanner asks about every entry of every backup, so the rules are prepared once
// when the value is made; asking about an entry that is kept allocates nothing.

#include "core/util/JSONCodable.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

class Exclusions {
public:
    // The user's own rules, kept in the settings store.
    struct Chosen {
        std::set<std::string> folders;           // absolute folder paths
        std::vector<std::string> patterns;       // name patterns, tried in this order
        std::optional<std::int64_t> largerThan;  // bytes; a file bigger than this is left out

        // No folders, no patterns and no limit.
        bool isEmpty() const { return folders.empty() && patterns.empty() && !largerThan; }

        friend bool operator==(const Chosen&, const Chosen&) = default;
        JSON encode(const JSONEncoding&) const;
        static Chosen decode(const JSONDecoding& decoding);
    };

    // Why an entry was left out.
    struct Reason {
        enum class Kind { knownCache, chosen, tooLarge };

        // The built-in name or home place, or the last component of the system folder.
        static Reason knownCache(std::string name) {
            return {Kind::knownCache, std::move(name), 0};
        }
        // The pattern, or the last component of the user's folder.
        static Reason chosen(std::string name) { return {Kind::chosen, std::move(name), 0}; }
        // The file's name and the limit it went over.
        static Reason tooLarge(std::string name, std::int64_t limit) {
            return {Kind::tooLarge, std::move(name), limit};
        }

        Kind kind;
        std::string name;
        std::int64_t limit;  // tooLarge only

        // The reason in one sentence for the user.
        std::string sentence() const;
        friend bool operator==(const Reason&, const Reason&) = default;
    };

    // Names left out wherever they occur, compared with whole file names.
    static const std::set<std::string>& defaultNames();
    // Of those, the ones kept where they lie directly in the home folder.
    static const std::set<std::string>& keptAtTheHomesTop();
    // Places inside the home folder left out, relative to it. A "*" component stands
    // for any one name (".var/app/*/cache": every Flatpak application's cache). The
    // cache and data places are also taken where $XDG_CACHE_HOME and $XDG_DATA_HOME
    // put them inside `home` (an unset, relative or outside value adds nothing).
    // Without arguments, for the current user and environment.
    static std::set<std::string> defaultAnchoredPaths(std::string_view home,
                                                      std::string_view cacheHome,
                                                      std::string_view dataHome);
    static std::set<std::string> defaultAnchoredPaths();
    // Whether a built-in name or place is a trash folder rather than a cache.
    static bool isTrash(std::string_view builtIn);
    // What a built-in name or place holds, as a person would name it.
    enum class BuiltInKind {
        cache,
        buildFolder,
        trash,
        games,
        flatpakApps,
        containerImages,
        searchIndex
    };
    static BuiltInKind kindOf(std::string_view builtIn);
    // What is left out without a choice, in one sentence ending "Nothing else is.": the
    // kinds of everything defaultNames() and defaultAnchoredPaths() leave out, and for a
    // whole-computer backup the system's temporary folders.
    static std::string alreadyLeftOutSentence(bool wholeComputer);

    Exclusions(std::set<std::string> names, std::set<std::string> anchoredPaths, Chosen chosen,
               std::set<std::string> systemFolders);

    const std::set<std::string>& names() const { return names_; }
    const std::set<std::string>& anchoredPaths() const { return anchoredPaths_; }
    const Chosen& chosen() const { return chosen_; }
    const std::set<std::string>& systemFolders() const { return systemFolders_; }

    // Whether the entry at `components` below the scan root `under` is left out; the
    // last component is the entry's own name. `home` is the user's home folder.
    // Nothing when the entry is kept. Never throws; names are compared as bytes.
    std::optional<Reason> excludes(std::span<const std::string> components, std::string_view under,
                                   std::string_view home) const;
    // The size limit alone: tooLarge when the file is strictly bigger than the limit.
    std::optional<Reason> excludes(std::string_view file, std::int64_t size) const;

    // Whether the shell pattern matches the whole name ("*" and "?" never match "/",
    // letters A-Z fold their case). A pattern that does not parse matches nothing.
    static bool name(std::string_view name, std::string_view matches);
    // Whether `path` is `place` or lies inside it, a "*" component of `place` standing
    // for any one name: how the home places and the system folders that hold "*" are
    // matched, for whoever else must leave out the same places.
    static bool within(std::string_view path, std::string_view place);
    // The path `relative` below `root`.
    static std::string absolute(std::string_view relative, std::string_view under);
    // Where `relative` below `root` lies inside the home folder, relative to it; nothing
    // for the home folder itself and for anything outside it.
    static std::optional<std::string> placeInHomeFolder(std::string_view of, std::string_view under,
                                                        std::string_view home);

    // The rules as sorted text lines, such as "name:node_modules" or "pattern:*.mov".
    std::vector<std::string> describedRules() const;
    // One line for what was left out, from the sentences of the first entries and the
    // total count; nothing when nothing was left out.
    static std::optional<std::string> leftOutSentence(std::span<const std::string> sentences,
                                                      std::int64_t total);

    friend bool operator==(const Exclusions& a, const Exclusions& b);
    JSON encode(const JSONEncoding&) const;
    static Exclusions decode(const JSONDecoding& decoding);

private:
    struct Prepared;
    static std::shared_ptr<const Prepared> prepare(const Exclusions& exclusions);

    std::set<std::string> names_;
    std::set<std::string> anchoredPaths_;
    Chosen chosen_;
    std::set<std::string> systemFolders_;
    std::shared_ptr<const Prepared> prepared_;  // shared by copies; the fields never change
};

// Checks a name pattern before the user adds it.
namespace LeftOutPatternRules {
// The sentence that refuses the pattern as typed, or nothing when it is acceptable.
std::optional<std::string> refusal(std::string_view forPattern);
}  // namespace LeftOutPatternRules

}  // namespace tandrel
