#include "core/model/Exclusions.hpp"

#include "core/util/JSONCoding.hpp"

#include <unistd.h>

#include <algorithm>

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
        "__pycache__",
        ".pytest_cache",
        ".mypy_cache",
        ".ruff_cache",
        ".npm",
        ".yarn-cache",
    };
    return names;
}

const std::set<std::string>& Exclusions::defaultAnchoredPaths() {
    // Only the parts of these tools' folders that are downloaded or built again on
    // demand: ~/.gradle and ~/.cargo also hold the user's settings and credentials.
    static const std::set<std::string> paths = {
        ".cache",
        ".thumbnails",
        ".local/share/Trash",
        ".var/app/*/cache",
        ".cargo/registry",
        ".cargo/git",
        ".gradle/caches",
        ".gradle/wrapper/dists",
        ".m2/repository",
        ".ivy2/cache",
        ".ccache",
        "go/pkg/mod",
        ".pub-cache",
        ".nuget/packages",
        ".yarn/berry/cache",
        ".local/share/pnpm/store",
    };
    return paths;
}

bool Exclusions::isTrash(std::string_view builtIn) {
    if (builtIn == ".local/share/Trash" || builtIn == ".Trash") return true;
    constexpr std::string_view stem = ".Trash-";
    if (!builtIn.starts_with(stem) || builtIn.size() == stem.size()) return false;
    return std::all_of(builtIn.begin() + static_cast<std::ptrdiff_t>(stem.size()), builtIn.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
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
