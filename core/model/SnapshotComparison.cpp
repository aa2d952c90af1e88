/*
 * Compares two listings of path to fingerprint and puts the outcome into words. `changes` walks
 * the newer listing for additions and modifications, then the older one for removals, and sorts
 * what it found by kind and name. `summary` only counts kinds, so it takes changes in any order.
 */
#include "core/model/SnapshotComparison.hpp"

#include "core/util/NameOrdering.hpp"
#include "core/util/PathText.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

#include <algorithm>
#include <string_view>

namespace tandrel::SnapshotComparison {
namespace {

// Leading, trailing and doubled separators leave no empty component.
std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        // After the last separator `find` gives npos, and the clamp turns the tail into an
        // ordinary component. For "a//b" the ends are 1, 2 and 4, and the empty piece at 2 is
        // skipped.
        const auto end = std::min(path.find('/', start), path.size());
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// A 0 in a change can therefore mean an empty file or an unknown size.
std::uint64_t sizeAt(const Sizes& sizes, const std::string& path) {
    const auto found = sizes.find(path);
    return found == sizes.end() ? 0 : found->second;
}

// Removals are shown first, then modifications, then additions.
int displayRank(Change::Kind kind) {
    switch (kind) {
        case Change::Kind::removed:
            return 0;
        case Change::Kind::modified:
            return 1;
        case Change::Kind::added:
            return 2;
    }
    return 3;
}

}  // namespace

std::string Change::name() const {
    return path.empty() ? std::string() : path.back();
}

std::string Change::id() const {
    return PathText::joined(path) + std::string(kindName(kind));
}

std::string_view kindName(Change::Kind kind) {
    switch (kind) {
        case Change::Kind::added:
            return "added";
        case Change::Kind::modified:
            return "modified";
        case Change::Kind::removed:
            return "removed";
    }
    return "";
}

std::vector<Change> changes(const Listing& from, const Listing& to, const Sizes& sizes) {
    std::vector<Change> list;
    for (const auto& [path, fingerprint] : to) {
        const auto earlier = from.find(path);
        if (earlier != from.end() && earlier->second == fingerprint) continue;
        const auto kind = earlier == from.end() ? Change::Kind::added : Change::Kind::modified;
        // The size is looked up by the listing's own key, not by the split components, so `sizes`
        // must spell its paths as the listings do.
        list.push_back({components(path), kind, sizeAt(sizes, path)});
    }
    // Paths in both listings were settled above, so only removals remain. A renamed file shows up
    // as one removal and one addition.
    for (const auto& entry : from) {
        const auto& path = entry.first;
        if (to.contains(path)) continue;
        list.push_back({components(path), Change::Kind::removed, sizeAt(sizes, path)});
    }
    NameOrdering::sortByRankThenName(
        list, [](const Change& change) { return displayRank(change.kind); },
        [](const Change& change) {
            // The view borrows the change's own last component; a view of what `name()` returns
            // would dangle, because that is a temporary.
            return change.path.empty() ? std::string_view() : change.path.back();
        });
    return list;
}

std::string summary(std::span<const Change> changes) {
    if (changes.empty()) return localized("Nothing changed between these two backups.");
    std::size_t removed = 0, modified = 0, added = 0;
    for (const auto& change : changes) {
        switch (change.kind) {
            case Change::Kind::removed:
                ++removed;
                break;
            case Change::Kind::modified:
                ++modified;
                break;
            case Change::Kind::added:
                ++added;
                break;
        }
    }
    // Kinds that did not occur are left out: 3 removals and 1 addition give two parts, with no "0
    // files" between them.
    std::vector<std::string> parts;
    if (removed > 0) parts.push_back(localized("%@ removed", {Phrasing::count(removed, "file")}));
    if (modified > 0) parts.push_back(localized("%@ changed", {Phrasing::count(modified, "file")}));
    if (added > 0) parts.push_back(localized("%@ added", {Phrasing::count(added, "file")}));
    return Phrasing::list(parts) + ".";
}

}  // namespace tandrel::SnapshotComparison
