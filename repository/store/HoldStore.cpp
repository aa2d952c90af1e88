/*
 * Keeps each hold as one sealed file at a path made from its identifier, so adding and clearing
 * are the same write. Reading opens every listed hold file and counts those that fail, and the
 * active holds are filtered from that reading.
 */
#include "repository/store/HoldStore.hpp"

#include "repository/Repository.hpp"
#include "repository/format/HoldRecord.hpp"
#include "repository/format/RepositoryFormat.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/format/SignedFile.hpp"
#include "repository/store/RepositoryFiles.hpp"

namespace tandrel {

void HoldStore::addHold(const RetentionHold& hold) {
    const auto sealed = SignedFile::seal(HoldRecord(hold), keys_, cipher_);
    Repository::write(sealed, RepositoryLayout::hold(hold.id), destination_);
}

HoldStore::Loaded HoldStore::holds() {
    Loaded loaded;
    for (const RepoPath& path : destination_.list(RepositoryLayout::holdsDirectory())) {
        // The empty check comes first because back() needs a component. Files with other endings
        // are not counted as unreadable.
        if (path.components().empty() || !path.components().back().ends_with(".hold")) continue;
        try {
            const auto bytes = RepositoryFiles::readWhole(destination_, path,
                                                          RepositoryFormat::Largest::smallRecord);
            if (auto hold = SignedFile::open<HoldRecord>(bytes, keys_, cipher_).hold()) {
                loaded.holds.push_back(std::move(*hold));
                continue;
            }
        } catch (const std::bad_alloc&) {
            // Running out of memory says nothing about the file, so it is not counted against it.
            throw;
        } catch (const std::exception&) {
        }
        // Reached by a failed read or opening, and by a record that opened but gave no hold.
        ++loaded.unreadable;
    }
    return loaded;
}

std::vector<RetentionHold> HoldStore::activeHolds() {
    std::vector<RetentionHold> active;
    for (RetentionHold& hold : holds().holds) {
        if (hold.isActive()) active.push_back(std::move(hold));
    }
    return active;
}

void HoldStore::clearHold(const RetentionHold& hold, Date now) {
    // The copy keeps its identifier, so it lands on the same path.
    RetentionHold cleared = hold;
    cleared.clearedAt = now;
    addHold(cleared);
}

}  // namespace tandrel
