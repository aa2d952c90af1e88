// Editing the exclusion choices: each operation changes one choice, tells observers
// and keeps the result in the settings at once.

#include "app/model/central/SubObjects.hpp"
#include "core/model/SettingsJSON.hpp"

#include <algorithm>

namespace tandrel::model {

void LeftOut::save() {
    try {
        defaults_.set(storageKey, SettingsJSON::encoding().encode(chosen));
    } catch (const std::exception&) {
        // A choice that cannot be kept stays for this run only.
    }
}

// Call it after changing chosen: the signal and the save both work from its new state.
void LeftOut::edited() {
    Q_EMIT chosenChanged();
    save();
}

void LeftOut::addFolder(std::string path) {
    // One trailing slash goes, so "/a/b/" and "/a/b" become one entry; removeFolder does no such
    // trimming and needs the stored form.
    if (!path.empty() && path.back() == '/') path.pop_back();
    chosen.folders.insert(std::move(path));
    edited();
}

void LeftOut::removeFolder(const std::string& path) {
    chosen.folders.erase(path);
    edited();
}

void LeftOut::addPattern(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t");
    // Spaces and tabs around the text go, so " *.tmp " becomes "*.tmp"; text of blanks alone
    // reaches the refusal check as an empty pattern.
    const std::string pattern = first == std::string_view::npos
                                    ? std::string()
                                    : std::string(text.substr(first, last - first + 1));
    if (LeftOutPatternRules::refusal(pattern)) return;
    if (std::find(chosen.patterns.begin(), chosen.patterns.end(), pattern) != chosen.patterns.end())
        return;
    chosen.patterns.push_back(pattern);
    std::sort(chosen.patterns.begin(), chosen.patterns.end());
    edited();
}

void LeftOut::removePattern(const std::string& pattern) {
    std::erase(chosen.patterns, pattern);
    edited();
}

void LeftOut::setLargerThan(std::optional<std::int64_t> bytes) {
    // Zero or a negative size clears the limit, just as no value does.
    chosen.largerThan = bytes && *bytes >= 1 ? bytes : std::nullopt;
    edited();
}

bool LeftOut::isInside(std::string_view path, const std::vector<std::string>& sources) {
    for (std::string_view source : sources) {
        // "/" shrinks to an empty prefix, under which "/home" still counts as inside.
        if (!source.empty() && source.back() == '/') source.remove_suffix(1);
        if (path == source) continue;
        // The slash after the prefix marks a folder boundary: "/a/bc" starts with "/a/b" but is
        // not inside it, while "/a/b/c" is.
        if (path.size() > source.size() && path.substr(0, source.size()) == source &&
            path[source.size()] == '/')
            return true;
    }
    return false;
}

}  // namespace tandrel::model
