#include "repository/replicate/CopyStanding.hpp"

#include "repository/format/ReplicaStateRecord.hpp"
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

std::set<std::string> namesIn(Destination& on, const RepoPath& directory) {
    std::set<std::string> names;
    for (const RepoPath& entry : on.list(directory))
        if (!entry.components().empty()) names.insert(entry.components().back());
    return names;
}

bool isStateRecord(const std::string& name) {
    return name.size() > stateSuffix.size() &&
           name.compare(name.size() - stateSuffix.size(), stateSuffix.size(), stateSuffix) == 0;
}

}  // namespace

bool letGoByPrimary(Destination& copy, const std::unordered_set<UUID>& extra,
                    std::uint64_t copyCounter, std::uint64_t primaryCounter,
                    const RepositoryKeys& keys, const BlobCipher& cipher) {
    if (extra.empty()) return true;
    if (primaryCounter <= copyCounter) return false;
    std::unordered_set<UUID> unexplained = extra;
    std::set<std::string> names;
    try {
        names = namesIn(copy, RepositoryLayout::replicasDirectory());
    } catch (const DestinationError& error) {
        if (error.kind() == DestinationError::Kind::unavailable) throw;
        return false;
    }
    std::int64_t read = 0;
    for (const std::string& name : names) {
        if (!isStateRecord(name)) continue;
        const auto path = RepositoryLayout::replicasDirectory().appending(name);
        if (!path) continue;
        if (++read > mostRecordsRead) return false;
        try {
            const auto bytes =
                RepositoryFiles::readWhole(copy, *path, RepositoryFormat::Largest::head);
            const auto record = SignedFile::open<ReplicaStateRecord>(bytes, keys, cipher);
            for (const UUID& held : record.holdsSnapshots)
                unexplained.erase(held);
        } catch (const DestinationError& error) {
            if (error.kind() == DestinationError::Kind::unavailable) throw;
        } catch (const std::exception&) {
            // A record that does not read or open vouches for nothing.
        }
        if (unexplained.empty()) return true;
    }
    return false;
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
