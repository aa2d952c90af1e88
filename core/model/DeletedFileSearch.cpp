/*
 * Merges the hits of several snapshots into one entry per path, then marks and sorts them.
 * Findings are walked from oldest to newest, so later ones overwrite size and kind while the
 * snapshot list grows in order. Whether a path is gone can be decided only after that walk, and
 * the sort relies on that mark.
 */
#include "core/model/DeletedFileSearch.hpp"

#include "core/util/NameOrdering.hpp"
#include "core/util/PathText.hpp"
#include "platform/text/Matching.hpp"

#include <algorithm>
#include <unordered_map>

namespace tandrel::DeletedFileSearch {
std::string Match::id() const {
    return PathText::joined(path);
}

std::string Match::name() const {
    return path.empty() ? std::string() : path.back();
}

std::optional<SnapshotID> Match::lastSeenIn() const {
    if (presentIn.empty()) return std::nullopt;
    return presentIn.back();
}

bool matches(std::string_view name, std::string_view query) {
    return !query.empty() && text::containsIgnoringCaseAndDiacritics(name, query);
}

std::vector<Match> collate(std::span<const Finding> findings) {
    if (findings.empty()) return {};
    // Matches in the order their paths were first found, looked up by joined path.
    std::vector<Match> table;
    std::unordered_map<std::string, std::size_t> byPath;
    for (const auto& finding : findings) {
        for (const auto& hit : finding.hits) {
            // The map holds positions in the table, not pointers, because the table may reallocate
            // as it grows. For a new path, table.size() is the position the next push_back fills.
            const auto [slot, isNew] = byPath.try_emplace(PathText::joined(hit.path), table.size());
            if (isNew) {
                table.push_back({hit.path, hit.size, {finding.snapshot}, false, hit.isFolder});
            } else {
                auto& entry = table[slot->second];
                entry.size = hit.size;
                entry.isFolder = hit.isFolder;
                entry.presentIn.push_back(finding.snapshot);
            }
        }
    }
    // A last finding without hits still counts as the newest snapshot: a path found only in
    // earlier ones is then gone.
    const SnapshotID& newest = findings.back().snapshot;
    for (auto& match : table)
        match.isGone = std::find(match.presentIn.begin(), match.presentIn.end(), newest) ==
                       match.presentIn.end();
    // Deleted files first.
    NameOrdering::sortByRankThenName(
        table, [](const Match& match) { return match.isGone ? 0 : 1; },
        [](const Match& match) {
            return match.path.empty() ? std::string_view() : match.path.back();
        });
    return table;
}

}  // namespace tandrel::DeletedFileSearch
