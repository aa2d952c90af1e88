/*
 * Keeps a list of folders that do not overlap, gives each a label and converts the list to and
 * from JSON. `add` standardizes the path, tests it against the stored ones, and only then picks a
 * label and appends, so a refusal leaves the list untouched.
 */
#include "core/model/SourceSelection.hpp"

#include "core/util/JSONCoding.hpp"
#include "core/util/PathText.hpp"

#include <algorithm>

namespace tandrel {
namespace {

// Standard paths never end in "/" except the root, which holds every other path.
bool isInside(std::string_view path, std::string_view folder) {
    // The root already ends in the separator and gets its own rule; the length test keeps "/" from
    // counting as inside itself.
    return folder == "/" ? path.size() > 1 && path.front() == '/' : PathText::isBelow(path, folder);
}

}  // namespace

std::optional<SourceSelection::Refusal> SourceSelection::add(std::string_view path,
                                                             std::string_view preferredLabel) {
    const std::string standard = PathText::standardizing(path);
    for (const Source& source : sources) {
        if (source.path == standard) return Refusal::alreadyChosen(source.label);
    }
    for (const Source& source : sources) {
        if (isInside(standard, source.path)) return Refusal::insideAnother(source.label);
    }
    // A new folder can hold several chosen ones, as "/data" holds "/data/a" and "/data/b"; the
    // refusal names whichever was added first.
    for (const Source& source : sources) {
        if (isInside(source.path, standard)) return Refusal::containsAnother(source.label);
    }
    // A preferred label that is taken is dropped rather than numbered, and one is made from the
    // path instead.
    std::string chosenLabel = !preferredLabel.empty() && !hasLabel(preferredLabel)
                                  ? std::string(preferredLabel)
                                  : label(standard);
    sources.push_back({standard, std::move(chosenLabel)});
    return std::nullopt;
}

// The argument is not standardized, so callers pass the `path` of a stored source; without a match
// nothing changes.
void SourceSelection::remove(std::string_view path) {
    std::erase_if(sources, [&](const Source& source) { return source.path == path; });
}

bool SourceSelection::hasLabel(std::string_view label) const {
    return std::any_of(sources.begin(), sources.end(),
                       [&](const Source& source) { return source.label == label; });
}

// The folder's name; then its parent's name and its own; then its name and a number.
std::string SourceSelection::label(std::string_view standardPath) const {
    std::vector<std::string_view> components;
    std::string_view rest = standardPath;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view component = rest.substr(0, slash);
        if (!component.empty()) components.push_back(component);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    // The root has no components. `add` refuses it while a chosen folder lies below it, so this
    // label is not tested against others.
    if (components.empty()) return "Backup";
    std::string name(components.back());
    if (!hasLabel(name)) return name;
    // With "Photos" taken, "/data/work/Photos" becomes "work Photos", and if that is taken too,
    // "Photos 2". The count ends because the list is finite.
    if (components.size() >= 2) {
        std::string withParent = std::string(components[components.size() - 2]) + " " + name;
        if (!hasLabel(withParent)) return withParent;
    }
    for (std::size_t number = 2;; ++number) {
        std::string numbered = name + " " + std::to_string(number);
        if (!hasLabel(numbered)) return numbered;
    }
}

JSON SourceSelection::Source::encode(const JSONEncoding&) const {
    JSON object = JSON::object();
    object["path"] = path;
    object["label"] = label;
    return object;
}

SourceSelection::Source SourceSelection::Source::decode(const JSONDecoding& decoding) {
    // Both fields are strings, so swapping their order here would still compile.
    return {decoding.decode<std::string>("path"), decoding.decode<std::string>("label")};
}

JSON SourceSelection::encode(const JSONEncoding& encoding) const {
    JSON object = JSON::object();
    object["sources"] = encoding.encode(sources);
    return object;
}

SourceSelection SourceSelection::decode(const JSONDecoding& decoding) {
    return {decoding.decode<std::vector<Source>>("sources")};
}

}  // namespace tandrel
