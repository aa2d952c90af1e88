// The decision for one entry, on rules prepared once per Exclusions value.

#include "core/model/Exclusions.hpp"
#include "core/util/PathText.hpp"
#include "core/util/ShellPattern.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tandrel {
namespace {

// The root with one trailing "/" dropped.
std::string_view trimmedRoot(std::string_view root) {
    return root.ends_with('/') ? root.substr(0, root.size() - 1) : root;
}

// The text head + "/" + each component, read in place: entries are asked about by the
// million, and building the joined path for each would allocate.
class JoinedPath {
public:
    struct Cursor {
        std::size_t piece = 0;
        std::size_t offset = 0;
    };

    JoinedPath(std::string_view head, std::span<const std::string> components)
        : head_(head), components_(components), pieces_(1 + 2 * components.size()) {}

    Cursor start() const { return {}; }

    // Advances past `text` when the path continues with it there.
    bool consume(Cursor& cursor, std::string_view text) const {
        Cursor at = cursor;
        while (!text.empty()) {
            skipEmpty(at);
            if (at.piece >= pieces_) return false;
            const std::string_view rest = piece(at.piece).substr(at.offset);
            const std::size_t count = std::min(rest.size(), text.size());
            if (std::memcmp(rest.data(), text.data(), count) != 0) return false;
            text.remove_prefix(count);
            at.offset += count;
        }
        cursor = at;
        return true;
    }
    bool atEnd(Cursor cursor) const {
        skipEmpty(cursor);
        return cursor.piece >= pieces_;
    }
    // The next byte, or -1 at the end.
    int peek(Cursor cursor) const {
        skipEmpty(cursor);
        return cursor.piece >= pieces_
                   ? -1
                   : static_cast<unsigned char>(piece(cursor.piece)[cursor.offset]);
    }
    // Whether the path from the cursor equals `text` or continues it with "/".
    bool continuesWith(Cursor cursor, std::string_view text) const {
        if (!consume(cursor, text)) return false;
        return atEnd(cursor) || peek(cursor) == '/';
    }
    // The same for a home place, whose "*" components stand for any one name.
    bool continuesWithPlace(Cursor cursor, std::string_view place) const {
        return consumePlace(cursor, place);
    }
    // Advances past the home place when the path equals it or continues it with "/".
    bool consumePlace(Cursor& cursor, std::string_view place) const {
        Cursor at = cursor;
        for (;;) {
            const std::size_t slash = place.find('/');
            const std::string_view part = place.substr(0, slash);
            if (!(part == "*" ? consumeName(at) : consume(at, part))) return false;
            if (slash == std::string_view::npos) break;
            if (!consume(at, "/")) return false;
            place.remove_prefix(slash + 1);
        }
        if (!atEnd(at) && peek(at) != '/') return false;
        cursor = at;
        return true;
    }

private:
    // Advances past the bytes up to the next "/" or the end; false when there are none.
    bool consumeName(Cursor& cursor) const {
        Cursor at = cursor;
        bool any = false;
        for (int next = peek(at); next != -1 && next != '/'; next = peek(at)) {
            skipEmpty(at);
            ++at.offset;
            any = true;
        }
        if (any) cursor = at;
        return any;
    }
    std::string_view piece(std::size_t index) const {
        if (index == 0) return head_;
        if (index % 2 == 1) return "/";
        return components_[index / 2 - 1];
    }
    void skipEmpty(Cursor& cursor) const {
        while (cursor.piece < pieces_ && cursor.offset >= piece(cursor.piece).size()) {
            ++cursor.piece;
            cursor.offset = 0;
        }
    }

    std::string_view head_;
    std::span<const std::string> components_;
    std::size_t pieces_;
};

}  // namespace

struct Exclusions::Prepared {
    struct Folder {
        std::string path;
        std::string lastComponent;
        Reason::Kind kind;
        bool anyNameComponent;  // a system folder's "*" component stands for any one name
    };

    std::uint64_t nameLengths = 0;   // bit n: some name has n bytes (63: 63 or more)
    std::vector<std::string> names;  // by length, then bytes
    std::vector<std::pair<ShellPattern, std::string>> patterns;
    std::vector<Folder> folders;  // the user's first, then the system's
    // The home places grouped by their first component, each group under the leading
    // components all its places share: an entry is compared only with the places that
    // begin where it lies, and the shared part (~/.local/share for most) once.
    struct PlaceGroup {
        struct Place {
            std::string anchored;
            std::string rest;  // after the shared part and its "/"; empty: the part itself
        };
        std::string shared;
        std::vector<Place> places;
    };
    std::vector<PlaceGroup> anchoredPaths;
    std::vector<std::string> keptAtTheHomesTop;  // names among `names`

    static std::uint64_t lengthBit(std::size_t length) {
        return std::uint64_t{1} << std::min<std::size_t>(length, 63);
    }
    static bool shorterFirst(std::string_view a, std::string_view b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    }
    bool holdsName(std::string_view name) const {
        if ((nameLengths & lengthBit(name.size())) == 0) return false;
        const auto found = std::lower_bound(names.begin(), names.end(), name, shorterFirst);
        return found != names.end() && *found == name;
    }
};

std::shared_ptr<const Exclusions::Prepared> Exclusions::prepare(const Exclusions& exclusions) {
    auto prepared = std::make_shared<Prepared>();
    for (const std::string& name : exclusions.names_) {
        prepared->names.push_back(name);
        prepared->nameLengths |= Prepared::lengthBit(name.size());
    }
    std::sort(prepared->names.begin(), prepared->names.end(), Prepared::shorterFirst);
    for (const std::string& pattern : exclusions.chosen_.patterns) {
        prepared->patterns.emplace_back(ShellPattern(pattern), pattern);
    }
    const auto addFolders = [&](const std::set<std::string>& folders, Reason::Kind kind) {
        for (const std::string& folder : folders) {
            const bool anyName =
                kind == Reason::Kind::knownCache &&
                (folder.find("/*/") != std::string::npos || folder.ends_with("/*"));
            prepared->folders.push_back(
                {folder, std::string(PathText::lastPathComponent(folder)), kind, anyName});
        }
    };
    addFolders(exclusions.chosen_.folders, Reason::Kind::chosen);
    addFolders(exclusions.systemFolders_, Reason::Kind::knownCache);
    for (const std::string& anchored : exclusions.anchoredPaths_) {
        const std::string first = anchored.substr(0, anchored.find('/'));
        auto group = std::find_if(prepared->anchoredPaths.begin(), prepared->anchoredPaths.end(),
                                  [&](const Prepared::PlaceGroup& g) { return g.shared == first; });
        if (group == prepared->anchoredPaths.end())
            group = prepared->anchoredPaths.insert(group, {first, {}});
        group->places.push_back({anchored, {}});
    }
    for (Prepared::PlaceGroup& group : prepared->anchoredPaths) {
        // The longest run of whole leading components every place of the group has.
        std::string_view shared = group.places.front().anchored;
        for (const auto& place : group.places) {
            std::size_t length = 0;
            const std::string_view text = place.anchored;
            for (std::size_t i = 0; i <= std::min(shared.size(), text.size()); ++i) {
                const bool endOfShared = i == shared.size() || shared[i] == '/';
                const bool endOfText = i == text.size() || text[i] == '/';
                if (endOfShared && endOfText) length = i;
                if (i == shared.size() || i == text.size() || shared[i] != text[i]) break;
            }
            shared = shared.substr(0, length);
        }
        group.shared = std::string(shared);
        for (auto& place : group.places)
            place.rest = place.anchored.size() > shared.size()
                             ? place.anchored.substr(shared.size() + 1)
                             : std::string();
    }
    for (const std::string& name : keptAtTheHomesTop())
        if (exclusions.names_.contains(name)) prepared->keptAtTheHomesTop.push_back(name);
    return prepared;
}

std::optional<Exclusions::Reason> Exclusions::excludes(std::span<const std::string> components,
                                                       std::string_view under,
                                                       std::string_view home) const {
    if (components.empty() || !prepared_) return std::nullopt;  // a moved-from value has no rules
    const Prepared& rules = *prepared_;
    const std::string_view name = components.back();

    const JoinedPath path(trimmedRoot(under), components);
    if (rules.holdsName(name)) {
        // A name kept in the home folder itself (where ~/.gradle holds settings) goes
        // everywhere else.
        const auto directlyInHome = [&] {
            JoinedPath::Cursor at = path.start();
            return path.consume(at, home) && path.consume(at, "/") && path.consume(at, name) &&
                   path.atEnd(at);
        };
        const bool kept = std::find(rules.keptAtTheHomesTop.begin(), rules.keptAtTheHomesTop.end(),
                                    name) != rules.keptAtTheHomesTop.end() &&
                          directlyInHome();
        if (!kept) return Reason::knownCache(std::string(name));
    }
    for (const auto& [pattern, text] : rules.patterns) {
        if (pattern.matches(name)) return Reason::chosen(text);
    }

    for (const Prepared::Folder& folder : rules.folders) {
        const bool inside = folder.path == "/" ? path.peek(path.start()) == '/'
                            : folder.anyNameComponent
                                ? path.continuesWithPlace(path.start(), folder.path)
                                : path.continuesWith(path.start(), folder.path);
        if (inside) return Reason{folder.kind, folder.lastComponent, 0};
    }

    if (rules.anchoredPaths.empty()) return std::nullopt;
    JoinedPath::Cursor place = path.start();
    if (!path.consume(place, home) || !path.consume(place, "/")) return std::nullopt;

    // The root's own place: a root inside an anchored path means the user chose it.
    std::optional<std::string_view> rootPlace;
    const std::string_view root = trimmedRoot(under);
    if (PathText::isBelow(root, home)) rootPlace = root.substr(home.size() + 1);
    for (const Prepared::PlaceGroup& group : rules.anchoredPaths) {
        JoinedPath::Cursor inGroup = place;
        if (!path.consumePlace(inGroup, group.shared)) continue;
        for (const auto& [anchored, rest] : group.places) {
            JoinedPath::Cursor at = inGroup;
            if (!rest.empty() && !(path.consume(at, "/") && path.continuesWithPlace(at, rest)))
                continue;
            const bool rootWithin = rootPlace && within(*rootPlace, anchored);
            if (!rootWithin) return Reason::knownCache(anchored);
        }
    }
    return std::nullopt;
}

bool Exclusions::within(std::string_view path, std::string_view place) {
    const JoinedPath whole(path, {});
    if (place == "/") return whole.peek(whole.start()) == '/';
    return whole.continuesWithPlace(whole.start(), place);
}

std::optional<Exclusions::Reason> Exclusions::excludes(std::string_view file,
                                                       std::int64_t size) const {
    if (chosen_.largerThan && size > *chosen_.largerThan)
        return Reason::tooLarge(std::string(file), *chosen_.largerThan);
    return std::nullopt;
}

bool Exclusions::name(std::string_view name, std::string_view matches) {
    return ShellPattern(matches).matches(name);
}

std::string Exclusions::absolute(std::string_view relative, std::string_view under) {
    std::string path(trimmedRoot(under));
    if (!relative.empty()) {
        path.push_back('/');
        path.append(relative);
    }
    return path;
}

std::optional<std::string> Exclusions::placeInHomeFolder(std::string_view of,
                                                         std::string_view under,
                                                         std::string_view home) {
    const std::string path = absolute(of, under);
    if (!PathText::isBelow(path, home)) return std::nullopt;
    return path.substr(home.size() + 1);
}

}  // namespace tandrel
