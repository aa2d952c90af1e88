/*
 * Weighs a copy's head against the primary's and tidies the copy after an update. The judgement
 * takes the backups only the copy's head names and splits them by the removal records found on the
 * primary. Storage that is unavailable stops that judgement, because a partial answer would look
 * like a real one. The tidying instead swallows its failures, since the update it follows has
 * already succeeded.
 */
#include "repository/replicate/CopyStanding.hpp"

#include "repository/format/RemovalRecord.hpp"
#include "repository/format/RepositoryFormat.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/format/SignedFile.hpp"
#include "repository/store/RepositoryFiles.hpp"
#include "storage/DestinationError.hpp"

#include <set>
#include <string>

namespace tandrel::CopyStanding {
namespace {

constexpr std::string_view stateSuffix = ".state";

// Keeps only the last component of each path, so listings of two destinations can be compared; the
// sorted set makes the order of listing irrelevant.
std::set<std::string> namesIn(Destination& on, const RepoPath& directory) {
    std::set<std::string> names;
    for (const RepoPath& entry : on.list(directory))
        if (!entry.components().empty()) names.insert(entry.components().back());
    return names;
}

bool endsWith(const std::string& name, std::string_view suffix) {
    // The strict comparison refuses a name that is nothing but the suffix: ".state" fails,
    // "a.state" matches from position 1. It also keeps the subtraction below from wrapping round.
    return name.size() > suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isStateRecord(const std::string& name) {
    return endsWith(name, stateSuffix);
}

}  // namespace

std::unordered_set<UUID> removedByPrimary(Destination& primary, std::uint64_t counter,
                                          const RepositoryKeys& keys, const BlobCipher& cipher) {
    std::unordered_set<UUID> removed;
    std::set<std::string> names;
    try {
        names = namesIn(primary, RepositoryLayout::gcDirectory());
    } catch (const DestinationError& error) {
        // Returning an empty set here would make judge count each extra backup as held only by the
        // copy, though the storage was just out of reach.
        if (error.kind() == DestinationError::Kind::unavailable) throw;
        return removed;
    }
    std::int64_t read = 0;
    for (const std::string& name : names) {
        if (!endsWith(name, RepositoryLayout::removalSuffix)) continue;
        const auto path = RepositoryLayout::gcDirectory().appending(name);
        if (!path) continue;
        // Counts attempts, including records that then fail to open: number 5000 is still read,
        // the next ends the loop. Backups named only in unread records end up in heldOnlyThere,
        // not letGo.
        if (++read > mostRecordsRead) break;
        try {
            const auto bytes =
                RepositoryFiles::readWhole(primary, *path, RepositoryFormat::Largest::mark);
            const auto record = SignedFile::open<RemovalRecord>(bytes, keys, cipher);
            // With the primary's head at 7, a record of 7 counts and one of 9 is skipped.
            if (record.counter > counter) continue;
            removed.insert(record.removedSnapshots.begin(), record.removedSnapshots.end());
        } catch (const DestinationError& error) {
            if (error.kind() == DestinationError::Kind::unavailable) throw;
        } catch (const std::exception&) {
            // A record that does not read or open vouches for nothing.
        }
    }
    return removed;
}

Judgement judge(Destination& primary, const HeadRecord& primaryHead, const HeadRecord& copyHead,
                const RepositoryKeys& keys, const BlobCipher& cipher) {
    Judgement judgement;
    judgement.olderHead = primaryHead.counter < copyHead.counter;
    const std::unordered_set<UUID> onPrimary(primaryHead.snapshots.begin(),
                                             primaryHead.snapshots.end());
    // A set, so an identifier repeated in the copy's head is counted once.
    std::unordered_set<UUID> extra;
    for (const UUID& id : copyHead.snapshots)
        if (!onPrimary.contains(id)) extra.insert(id);
    // Spares listing and reading the removal records; olderHead may already be true in what is
    // returned.
    if (extra.empty()) return judgement;
    const auto removed = removedByPrimary(primary, primaryHead.counter, keys, cipher);
    // If the copy names A, B and C, the primary names A, and a removal record names B, then letGo
    // and heldOnlyThere are both 1.
    for (const UUID& id : extra) {
        if (removed.contains(id)) {
            ++judgement.letGo;
        } else {
            ++judgement.heldOnlyThere;
        }
    }
    return judgement;
}

std::int64_t removeEarlierStates(Destination& copy, const RepoPath& latest) {
    const RepoPath& directory = RepositoryLayout::replicasDirectory();
    std::set<std::string> names;
    try {
        names = namesIn(copy, directory);
    } catch (const std::exception&) {
        // The update itself is done; the next one tidies up.
        return 0;
    }
    std::int64_t removed = 0;
    for (const std::string& name : names) {
        if (!isStateRecord(name)) continue;
        const auto path = directory.appending(name);
        // `latest` must be spelled as the path built here from the directory and name, or the
        // newest record would be removed too.
        if (!path || *path == latest) continue;
        try {
            copy.remove(*path);
            ++removed;
        } catch (const DestinationError& error) {
            // A copy gone meanwhile is found by the next look.
            if (error.kind() == DestinationError::Kind::unavailable) return removed;
        } catch (const std::exception&) {
            // The record stays, as every record did before.
        }
    }
    return removed;
}

bool sameKeyFiles(Destination& primary, Destination& copy) {
    const RepoPath& keys = RepositoryLayout::keysDirectory();
    return namesIn(primary, keys) == namesIn(copy, keys);
}

}  // namespace tandrel::CopyStanding
