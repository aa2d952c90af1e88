#include "repository/verify/DamageAttribution.hpp"

#include "core/util/UTF8.hpp"
#include "core/wording/LocalizedText.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace tandrel::DamageAttribution {

namespace {

// One thing a snapshot lost in one pack: a file's path, or a folder whose listing
// cannot be read, described for the user.
struct Finding {
    bool isFolder;
    std::string text;
};

using Findings = std::unordered_map<PackID, std::vector<Finding>>;

std::string joined(const std::vector<std::string>& names) {
    std::string path;
    for (const std::string& name : names) {
        if (!path.empty()) path += '/';
        path += name;
    }
    return path;
}

class Walk {
public:
    Walk(Source& source, const std::unordered_set<BlobID>& lost, Findings& found)
        : source_(source), lost_(lost), found_(found) {}

    // The files the walk found listed, and the packs of the listings it found lost, in
    // walking order; nothing for a lost listing the index places nowhere.
    std::uint64_t listedFiles = 0;
    std::vector<std::optional<PackID>> lostListings;

    // Depth first, with the listings being read on a stack on the heap, so that any
    // depth of folders is walked; `prefix` holds the names down to the innermost.
    void tree(const BlobID& top, std::vector<std::string>& prefix) {
        struct Reading {
            std::vector<TreeEntry> entries;
            std::size_t next = 0;
        };
        std::vector<Reading> readings;
        if (auto entries = listing(top, prefix)) readings.push_back({std::move(*entries), 0});
        while (!readings.empty()) {
            Reading& reading = readings.back();
            if (reading.next == reading.entries.size()) {
                readings.pop_back();
                if (!readings.empty()) prefix.pop_back();
                continue;
            }
            const TreeEntry& entry = reading.entries[reading.next++];
            prefix.push_back(UTF8::repairing(entry.name));
            if (entry.childTree) {
                if (auto entries = listing(*entry.childTree, prefix)) {
                    readings.push_back({std::move(*entries), 0});
                    continue;
                }
            } else {
                if (entry.countsAsFile) ++listedFiles;
                const auto firstLost =
                    std::find_if(entry.contentBlobs.begin(), entry.contentBlobs.end(),
                                 [&](const BlobID& blob) { return lost_.contains(blob); });
                if (firstLost != entry.contentBlobs.end()) {
                    if (const auto pack = source_.packOf(*firstLost))
                        found_[*pack].push_back({false, joined(prefix)});
                }
            }
            prefix.pop_back();
        }
    }

private:
    // The listing's entries; nothing when the listing itself is lost, which is
    // recorded for the folder at `prefix` (its files are counted from the snapshot's
    // record once the walk is done).
    std::optional<std::vector<TreeEntry>> listing(const BlobID& tree,
                                                  const std::vector<std::string>& prefix) {
        try {
            return source_.tree(tree);
        } catch (...) {
            if (Verification::isStorageFailure(std::current_exception())) throw;
            const auto pack = source_.packOf(tree);
            lostListings.push_back(pack);
            if (pack) {
                found_[*pack].push_back(
                    {true, prefix.empty() ? localized("everything in this snapshot")
                                          : localized("everything inside ") + joined(prefix)});
            }
            return std::nullopt;
        }
    }

    Source& source_;
    const std::unordered_set<BlobID>& lost_;
    Findings& found_;
};

void record(Verification::Damage& damage, const SnapshotID& snapshot,
            const std::vector<Finding>& findings, std::int64_t unlistedFiles) {
    const auto add = [&](std::vector<SnapshotID>& snapshots) {
        if (std::find(snapshots.begin(), snapshots.end(), snapshot) == snapshots.end())
            snapshots.push_back(snapshot);
    };
    add(damage.affectedSnapshots);
    // A count from a record is as large as the record says: it stops at the largest.
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    damage.affectedFileCount = unlistedFiles > most - damage.affectedFileCount
                                   ? most
                                   : damage.affectedFileCount + unlistedFiles;
    for (const Finding& finding : findings) {
        if (finding.isFolder) {
            add(damage.snapshotsLosingFolders);
            auto& folders = damage.unreachableSubtrees;
            if (std::find(folders.begin(), folders.end(), finding.text) == folders.end()) {
                folders.push_back(finding.text);
            }
        } else {
            if (damage.affectedFileCount < most) ++damage.affectedFileCount;
            if (damage.affectedFiles.size() < Verification::exampleFileLimit) {
                damage.affectedFiles.push_back(finding.text);
            }
        }
    }
}

}  // namespace

std::vector<Verification::Damage> attribute(std::vector<Verification::Damage> damages,
                                            Source& source) {
    std::unordered_set<BlobID> lost;
    for (const Verification::Damage& damage : damages) {
        // Only what does not open is lost; its pack's other blobs still restore.
        for (const BlobID& blob :
             damage.damagedBlobs ? *damage.damagedBlobs : source.blobsIn(damage.pack))
            lost.insert(blob);
    }
    if (lost.empty()) return damages;

    // Two damages of one pack share one entry: the later one's.
    std::unordered_map<PackID, Verification::Damage> byPack;
    for (const Verification::Damage& damage : damages)
        byPack.insert_or_assign(damage.pack, damage);

    for (const SnapshotID& snapshot : source.snapshotIDs()) {
        const auto root = source.rootTree(snapshot);
        if (!root) continue;
        Findings found;
        std::vector<std::string> prefix;
        Walk walk(source, lost, found);
        walk.tree(*root, prefix);
        // The files below the lost listings: recorded less listed, for the pack of the
        // first lost listing, when every one of them lies in a damaged pack.
        std::optional<PackID> unlistedIn;
        std::int64_t unlisted = 0;
        if (!walk.lostListings.empty() &&
            std::all_of(walk.lostListings.begin(), walk.lostListings.end(),
                        [&](const std::optional<PackID>& pack) {
                            return pack && byPack.contains(*pack);
                        })) {
            const std::optional<std::uint64_t> recorded = source.recordedFiles(snapshot);
            if (recorded && *recorded > walk.listedFiles) {
                unlistedIn = walk.lostListings.front();
                unlisted = static_cast<std::int64_t>(std::min<std::uint64_t>(
                    *recorded - walk.listedFiles, std::numeric_limits<std::int64_t>::max()));
            }
        }
        for (const auto& [pack, findings] : found) {
            const auto damage = byPack.find(pack);
            if (damage != byPack.end())
                record(damage->second, snapshot, findings, pack == unlistedIn ? unlisted : 0);
        }
    }

    for (Verification::Damage& damage : damages)
        damage = byPack.at(damage.pack);
    return damages;
}

}  // namespace tandrel::DamageAttribution
