#include "core/model/Exclusions.hpp"

#include "core/util/JSONCoding.hpp"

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

const std::set<std::string>& Exclusions::defaultNames() {
    // ".cargo/registry" holds a slash, so it never equals one name; it stays listed
    // among the rules all the same.
    static const std::set<std::string> names = {".Spotlight-V100",
                                                ".fseventsd",
                                                ".DocumentRevisions-V100",
                                                ".TemporaryItems",
                                                ".Trashes",
                                                ".MobileBackups",
                                                ".PKInstallSandboxManager",
                                                "node_modules",
                                                ".build",
                                                "DerivedData",
                                                "__pycache__",
                                                ".gradle",
                                                ".npm",
                                                ".yarn-cache",
                                                ".cargo/registry"};
    return names;
}

const std::set<std::string>& Exclusions::defaultAnchoredPaths() {
    static const std::set<std::string> paths = {
        "Library/Caches",
        "Library/Application Support/MobileSync",
        "Library/Developer/Xcode/DerivedData",
        "Library/Containers/com.apple.Safari/Data/Library/Caches",
    };
    return paths;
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
