#include "core/model/Exclusions.hpp"

#include "core/util/JSONCoding.hpp"
#include "core/util/PathText.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"
#include "platform/files/HomeFolder.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace tandrel {
namespace {

JSON encodeSet(const std::set<std::string>& values) {
    JSON array = JSON::array();
    for (const std::string& value : values)
        array.push_back(value);
    return array;
}

std::set<std::string> decodeSet(const JSONDecoding& decoding, std::string_view key) {
    const auto values = decoding.decode<std::vector<std::string>>(key);
    return {values.begin(), values.end()};
}

}  // namespace

namespace {

// The trash folder the desktop makes at the top of every other disk for each user.
std::string trashOnOtherDisks() {
    return ".Trash-" + std::to_string(::getuid());
}

}  // namespace

const std::set<std::string>& Exclusions::defaultNames() {
    // Folders that are rebuilt from elsewhere wherever they lie: the trash the desktop
    // keeps at the top of other disks, and the build and tool caches of projects.
    static const std::set<std::string> names = {
        trashOnOtherDisks(),
        ".Trash",  // the shared trash an administrator may make at a disk's top
        "node_modules",
        ".build",
        ".gradle",  // a project's; the home folder's own is kept (keptAtTheHomesTop)
        "__pycache__",
        ".pytest_cache",
        ".mypy_cache",
        ".ruff_cache",
        ".npm",
        ".yarn-cache",
    };
    return names;
}

const std::set<std::string>& Exclusions::keptAtTheHomesTop() {
    // ~/.gradle holds the user's settings and credentials beside its caches, which the
    // home places below leave out one by one.
    static const std::set<std::string> names = {".gradle"};
    return names;
}

namespace {

// The places inside the XDG data folder ("$XDG_DATA_HOME", ~/.local/share by default)
// that are re-created or downloaded again, relative to it. What is the user's stays:
// saves, settings, keyrings, Flatpak's per-app permission overrides, container volumes.
const std::vector<std::string>& rebuiltDataPlaces() {
    static const std::vector<std::string> places = [] {
        std::vector<std::string> list = {
            "Trash",
            "pnpm/store",
            "baloo",  // the desktop search's index, rebuilt from the files
            "flatpak/repo",
            "flatpak/app",
            "flatpak/runtime",
            "flatpak/appstream",
            "containers/cache",
        };
        // Steam's installed games and what it fetches for them; saves and the Proton
        // prefixes (compatdata) stay.
        for (const char* steamapps : {"common", "shadercache", "downloading", "workshop", "temp"})
            list.push_back(std::string("Steam/steamapps/") + steamapps);
        // The image and layer stores of rootless Podman and Docker; their volumes stay.
        for (const char* driver : {"overlay", "vfs", "btrfs", "fuse-overlayfs"})
            for (const char* part : {"", "-images", "-layers"})
                list.push_back(std::string("containers/storage/") + driver + part);
        for (const char* store :
             {"overlay2", "fuse-overlayfs", "vfs", "btrfs", "image", "buildkit", "containerd"})
            list.push_back(std::string("docker/") + store);
        return list;
    }();
    return places;
}

// Where the XDG variable `value` puts its folder inside `home`, relative to it;
// nothing when it is unset, not absolute, or outside the home folder.
std::optional<std::string> placeOfVariable(std::string_view value, std::string_view home) {
    if (!value.starts_with('/')) return std::nullopt;
    const std::string folder = PathText::standardizing(value);
    if (!PathText::isBelow(folder, home)) return std::nullopt;
    return folder.substr(home.size() + (home.ends_with('/') ? 0 : 1));
}

std::string_view environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string_view() : std::string_view(value);
}

}  // namespace

std::set<std::string> Exclusions::defaultAnchoredPaths() {
    return defaultAnchoredPaths(HomeFolder::current(), environment("XDG_CACHE_HOME"),
                                environment("XDG_DATA_HOME"));
}

std::set<std::string> Exclusions::defaultAnchoredPaths(std::string_view home,
                                                       std::string_view cacheHome,
                                                       std::string_view dataHome) {
    // Only the parts of these tools' folders that are downloaded or built again on
    // demand: ~/.gradle, ~/.cargo and ~/.pub-cache also hold the user's settings and
    // credentials.
    std::set<std::string> paths = {
        ".cache",
        ".thumbnails",
        ".var/app/*/cache",
        "snap/*/*/.cache",  // each Snap app's own cache, in each revision and in common
        ".cargo/registry",
        ".cargo/git",
        ".gradle/caches",
        ".gradle/wrapper/dists",
        ".m2/repository",
        ".ivy2/cache",
        ".ccache",
        "go/pkg/mod",
        ".pub-cache/hosted",
        ".pub-cache/git",
        ".pub-cache/_temp",
        ".nuget/packages",
        ".yarn/berry/cache",
    };
    // The data places, where the desktop keeps them by default and where the user's
    // $XDG_DATA_HOME puts them.
    std::vector<std::string> dataFolders = {".local/share"};
    if (auto moved = placeOfVariable(dataHome, home)) dataFolders.push_back(std::move(*moved));
    for (const std::string& folder : dataFolders)
        for (const std::string& place : rebuiltDataPlaces())
            paths.insert(folder + "/" + place);
    // Steam installed from Flathub keeps its library in its own home.
    for (const char* steamapps : {"common", "shadercache", "downloading", "workshop", "temp"})
        paths.insert(std::string(".var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/") +
                     steamapps);
    if (auto moved = placeOfVariable(cacheHome, home)) paths.insert(std::move(*moved));
    return paths;
}

bool Exclusions::isTrash(std::string_view builtIn) {
    // The desktop's trash sits in the data folder, wherever $XDG_DATA_HOME puts it.
    if (builtIn.ends_with("/Trash") || builtIn == ".Trash") return true;
    constexpr std::string_view stem = ".Trash-";
    if (!builtIn.starts_with(stem) || builtIn.size() == stem.size()) return false;
    return std::all_of(builtIn.begin() + static_cast<std::ptrdiff_t>(stem.size()), builtIn.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

Exclusions::BuiltInKind Exclusions::kindOf(std::string_view builtIn) {
    if (isTrash(builtIn)) return BuiltInKind::trash;
    const auto holds = [builtIn](std::string_view part) {
        return builtIn.find(part) != std::string_view::npos;
    };
    if (holds("Steam/steamapps/")) return BuiltInKind::games;
    if (holds("flatpak/")) return BuiltInKind::flatpakApps;
    if (holds("containers/storage/") || holds("docker/")) return BuiltInKind::containerImages;
    if (builtIn.ends_with("baloo")) return BuiltInKind::searchIndex;
    if (builtIn == "node_modules" || builtIn == ".build" || builtIn == ".gradle")
        return BuiltInKind::buildFolder;
    return BuiltInKind::cache;
}

std::string Exclusions::alreadyLeftOutSentence(bool wholeComputer) {
    std::set<BuiltInKind> kinds;
    for (const std::string& name : defaultNames())
        kinds.insert(kindOf(name));
    for (const std::string& place : defaultAnchoredPaths())
        kinds.insert(kindOf(place));
    const std::pair<BuiltInKind, const char*> phrases[] = {
        {BuiltInKind::cache, "caches"},
        {BuiltInKind::buildFolder, "build folders"},
        {BuiltInKind::trash, "the Trash"},
        {BuiltInKind::games, "the games Steam installed"},
        {BuiltInKind::flatpakApps, "the apps and runtimes Flatpak installed"},
        {BuiltInKind::containerImages, "container images"},
        {BuiltInKind::searchIndex, "the desktop search's index"},
    };
    std::vector<std::string> parts;
    for (const auto& [kind, phrase] : phrases)
        if (kinds.contains(kind)) parts.push_back(localized(phrase));
    if (wholeComputer)
        parts.push_back(localized("the system's temporary folders (such as /proc and /tmp)"));
    std::string listed = Phrasing::list(parts);
    if (!listed.empty())
        listed[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(listed[0])));
    return localized("%@ are left out already. Nothing else is.", {listed});
}

Exclusions::Exclusions(std::set<std::string> names, std::set<std::string> anchoredPaths,
                       Chosen chosen, std::set<std::string> systemFolders)
    : names_(std::move(names)),
      anchoredPaths_(std::move(anchoredPaths)),
      chosen_(std::move(chosen)),
      systemFolders_(std::move(systemFolders)),
      prepared_(prepare(*this)) {}

bool operator==(const Exclusions& a, const Exclusions& b) {
    return a.names_ == b.names_ && a.anchoredPaths_ == b.anchoredPaths_ && a.chosen_ == b.chosen_ &&
           a.systemFolders_ == b.systemFolders_;
}

std::vector<std::string> Exclusions::describedRules() const {
    std::vector<std::string> lines;
    const auto add = [&](std::string_view prefix, const auto& values) {
        for (const std::string& value : values)
            lines.push_back(std::string(prefix) + value);
    };
    add("name:", names_);
    add("home:", anchoredPaths_);
    add("folder:", chosen_.folders);
    add("system:", systemFolders_);
    add("pattern:", chosen_.patterns);
    if (chosen_.largerThan) lines.push_back("largerThan:" + std::to_string(*chosen_.largerThan));
    std::sort(lines.begin(), lines.end());
    return lines;
}

JSON Exclusions::Chosen::encode(const JSONEncoding& encoding) const {
    JSON object = JSON::object();
    object["folders"] = encodeSet(folders);
    object["patterns"] = encoding.encode(patterns);
    if (largerThan) object["largerThan"] = *largerThan;
    return object;
}

Exclusions::Chosen Exclusions::Chosen::decode(const JSONDecoding& decoding) {
    Chosen chosen;
    chosen.folders = decodeSet(decoding, "folders");
    chosen.patterns = decoding.decode<std::vector<std::string>>("patterns");
    chosen.largerThan = decoding.decodeIfPresent<std::int64_t>("largerThan");
    return chosen;
}

JSON Exclusions::encode(const JSONEncoding& encoding) const {
    JSON object = JSON::object();
    object["names"] = encodeSet(names_);
    object["anchoredPaths"] = encodeSet(anchoredPaths_);
    object["chosen"] = chosen_.encode(encoding);
    object["systemFolders"] = encodeSet(systemFolders_);
    return object;
}

Exclusions Exclusions::decode(const JSONDecoding& decoding) {
    return Exclusions(decodeSet(decoding, "names"), decodeSet(decoding, "anchoredPaths"),
                      decoding.decode<Chosen>("chosen"), decodeSet(decoding, "systemFolders"));
}

}  // namespace tandrel
