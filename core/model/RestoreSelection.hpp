#pragma once
// What the user ticked for a restore, and whether a folder may receive it.
//
// A path is a list of names, outermost first, relative to the top of the snapshot; X
// is a prefix of Y when Y starts with all of X's names (exact byte equality).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tandrel {

struct RestoreSelection {
    using Path = std::vector<std::string>;
    enum class Ticked { no, partly, yes };

    // In the order they were added; no path has another as a prefix. Empty: everything,
    // unless nothing is chosen.
    std::vector<Path> paths;
    // Every chosen path was unticked again: nothing is wanted, and a restore would bring
    // nothing back. Adding a path ends it.
    bool nothingChosen = false;

    static RestoreSelection nothing() {
        RestoreSelection none;
        none.nothingChosen = true;
        return none;
    }
    bool isEverything() const { return paths.empty() && !nothingChosen; }
    bool isNothing() const { return paths.empty() && nothingChosen; }
    // Selects the path unless a folder above it is selected, dropping selected items
    // inside it.
    void add(const Path& path);
    // Unselects exactly this path; a path wanted through a selected folder stays wanted.
    void remove(std::span<const std::string> path);

    // Whether the restore walk goes through the entry: it is wanted, or lies on the way
    // to something wanted.
    bool includes(std::span<const std::string> path) const;
    // Whether the restore writes the entry: it is selected or inside a selected folder.
    bool wants(std::span<const std::string> path) const;
    // How the entry's tick box is drawn.
    Ticked tick(std::span<const std::string> path) const;
    // What the selection holds, in words.
    std::string sentence() const;

    friend bool operator==(const RestoreSelection&, const RestoreSelection&) = default;
};

// Whether a folder may receive a restore.
namespace RestoreSafety {

// Places that belong to the system, in the order they are tried.
const std::vector<std::string>& systemPrefixes();
// Places inside those that are the user's after all: where the desktop mounts drives,
// and this user's file-manager mounts (/run/user/<uid>/gvfs).
const std::vector<std::string>& usersPlacesInside();

struct Refusal {
    enum class Kind { insideASourceFolder, systemLocation, insideTheBackup, notWritable };

    static Refusal insideASourceFolder(std::string name) {
        return {Kind::insideASourceFolder, std::move(name), {}};
    }
    static Refusal systemLocation(std::string path) {
        return {Kind::systemLocation, {}, std::move(path)};
    }
    static Refusal insideTheBackup() { return {Kind::insideTheBackup, {}, {}}; }
    static Refusal notWritable() { return {Kind::notWritable, {}, {}}; }

    Kind kind;
    std::string name;  // insideASourceFolder: the source's display name
    std::string path;  // systemLocation: the refused place, standardized (or where it leads)

    // Why the folder was refused, in one sentence for the user.
    std::string sentence() const;
    friend bool operator==(const Refusal&, const Refusal&) = default;
};

// Where a path really leads, symbolic links resolved; nothing when unknown.
using Resolver = std::function<std::optional<std::string>(std::string_view)>;

// The first rule the destination breaks, or nothing when the restore may go ahead:
// inside the repository, inside a source (pairs of name and path, in order), inside a
// system place, or not writable. Each rule is checked on the standardized paths and
// on where they lead through symbolic links, so a link into the backup is refused like
// the backup itself. `resolve` defaults to the file system's answer.
std::optional<Refusal> check(std::string_view destination, std::string_view repositoryPath,
                             std::span<const std::pair<std::string, std::string>> sourcePaths,
                             bool isWritable, const Resolver& resolve = nullptr);

// Whether path `a` is `of` itself or lies below it; never for an empty `of`.
bool isInside(std::string_view a, std::string_view of);

}  // namespace RestoreSafety
}  // namespace tandrel
