// Keeping what the list says of each copy true when the main location changes in ways a
// backup does not (its own pruning, a key added or removed) and from the first screen of
// a start on, so that no copy reads current while it is not in step.

#include "app/model/copies/Locations.hpp"
#include "app/model/opening/BackupFolders.hpp"
#include "repository/Repository.hpp"
#include "repository/replicate/Replicator.hpp"

namespace tandrel::model {

using State = Locations::Location::State;

Locations::FolderLook Locations::lookBeforeShowing(const std::string& repositoryID,
                                                   const std::string& primaryPath,
                                                   Repository& repository,
                                                   const RepositoryKeys& keys,
                                                   const std::vector<Location>& otherPlaces) const {
    FolderLook look;
    auto folders = savedFolderCopies(repositoryID, primaryPath);
    // The other folders this backup was opened at are listed beside them once it opens.
    std::vector<Location> otherFolders;
    for (const Location& place : otherPlaces)
        if (!place.isRemote()) otherFolders.push_back(place);
    auto known = folders;
    for (Location& removed : removedPlaces(repositoryID))
        known.push_back(std::move(removed));
    for (Location& place : unlistedPlaces(otherFolders, primaryPath, known)) {
        withVolumeNow(place);
        folders.push_back(std::move(place));
    }
    for (const Location& location : folders) {
        // Another backup there is for the person; a check looks again when asked.
        if (location.state.kind() == State::Kind::foreign) continue;
        if (const auto away = awayFromItsCopy(location, repository)) {
            look.emplace_back(location.path, *away);
            continue;
        }
        try {
            const auto destination =
                BackupFolders::openedForReading(BackupFolders::standardized(location.path));
            look.emplace_back(location.path,
                              state(Replicator().inspect(*destination, repository, keys)));
        } catch (const std::exception&) {
            // Not looked at: the first pass does.
        }
    }
    return look;
}

void Locations::takeLook(const FolderLook& look) {
    if (look.empty()) return;
    auto list = locations_;
    const Date now = clock_.now();
    for (auto& location : list) {
        if (location.isPrimary() || location.isRemote()) continue;
        for (const auto& [path, found] : look) {
            if (path != location.path) continue;
            location.state = found;
            location.lastCheckedAt = now;
            if (found.kind() == State::Kind::current) {
                location.lastCurrentAt = now;
                location.currentThrough = newestNamedAtLoad_;
            }
            break;
        }
    }
    setLocations(std::move(list));
    remember();
}

void Locations::primaryChanged(const std::string& forRepository) {
    if (repositoryID_ != forRepository) return;
    auto list = locations_;
    bool changed = false;
    for (auto& location : list) {
        if (location.state.kind() != State::Kind::current) continue;
        location.state = State::behind(0, 0);
        changed = true;
    }
    if (!changed) return;
    setLocations(std::move(list));
    remember();
}

}  // namespace tandrel::model
