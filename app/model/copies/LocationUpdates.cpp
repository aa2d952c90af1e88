// Checking the copies (looking without writing), verifying them (reading them whole) and
// bringing them up to date, confirmed and fast copies first. Each location is taken in turn on the
// worker; every result is applied on the object's thread to the location found again by its id, in
// the list of the repository the walk started with.

#include "app/model/copies/Locations.hpp"
#include "app/model/opening/BackupFolders.hpp"
#include "core/policy/ReplicationOrder.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"
#include "platform/system/MountTable.hpp"
#include "repository/Repository.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/replicate/Replicator.hpp"
#include "repository/store/RepositoryPresentation.hpp"
#include "storage/CloudFolderEvidence.hpp"
#include "storage/DestinationError.hpp"
#include "storage/StorageServiceFailure.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace tandrel::model {
namespace {

using State = Locations::Location::State;

// What a failure to reach a copy says: the keys' own sentence, or the storage's.
std::string reachingFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Locations::LocationFailure& failure) {
        return failure.what();
    } catch (...) {
        return RepositoryPresentation::sentence(error);
    }
}

std::string probeFile(const std::string& folder) {
    return folder + "/refs/head";
}

bool existsOnDisk(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(BackupFolders::standardized(path), error);
}

bool sameUUID(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// What a check found, said once it is over: the rows say each copy's own state, and
// this says whether anything needs the person at all.
std::string checkSummary(const std::vector<Locations::Location>& list) {
    std::int64_t copies = 0;
    std::int64_t current = 0;
    for (const auto& location : list) {
        if (location.isPrimary()) continue;
        ++copies;
        if (location.state.kind() == State::Kind::current) ++current;
    }
    if (copies == 0) return localized("There is no other location to check.");
    if (copies == 1)
        return current == 1 ? localized("The copy is up to date.")
                            : localized("The copy is not up to date. The list says what it needs.");
    const std::string counted = Phrasing::count(copies, "copy", "copies");
    if (current == copies) return localized("All %@ are up to date.", {counted});
    if (current == 0)
        return localized("None of the %@ is up to date. The list says what each needs.", {counted});
    return localized(current == 1 ? "%@ of %@ is up to date. The list says what the others need."
                                  : "%@ of %@ are up to date. The list says what the others need.",
                     {Phrasing::grouped(current), counted});
}

bool anyFolderCopy(const std::vector<Locations::Location>& list) {
    return std::any_of(list.begin(), list.end(),
                       [](const auto& place) { return !place.isRemote() && !place.isPrimary(); });
}

}  // namespace

State Locations::state(const DestinationStatus& status) {
    switch (status.kind()) {
        case DestinationStatus::Kind::foreign:
            return State::foreign();
        case DestinationStatus::Kind::current:
            return State::current();
        case DestinationStatus::Kind::behind:
            return State::behind(status.snapshots(), status.bytesPending());
        case DestinationStatus::Kind::ahead:
            return State::primaryOlder(status.snapshots());
        case DestinationStatus::Kind::notReachable:
            return State::notReachable(status.text());
        case DestinationStatus::Kind::unreadable:
            return State::failed(status.text());
        case DestinationStatus::Kind::empty:
            return State::empty();
    }
    return State::unknown();
}

State Locations::state(const ReplicationReport& report) {
    if (report.isCurrent) return State::current();
    if (report.failedObjects.empty() && report.sourceAdvancedDuringRun) return State::behind(1, 0);
    return State::failed(localized("%@ could not be copied",
                                   {Phrasing::count(report.failedObjects.size(), "piece")}));
}

std::optional<std::string> Locations::cloudNote(const std::string& path) {
    const auto provider = CloudFolderEvidence::provider(path, MountTable::current());
    if (provider == CloudFolderEvidence::Provider::unknown) return std::nullopt;
    return CloudFolderEvidence::sentence(CloudFolderEvidence::durability(probeFile(path)),
                                         provider);
}

bool Locations::countsAsIndependentCopy(const std::string& path) {
    return CloudFolderEvidence::countsAsIndependentCopy(
        path, CloudFolderEvidence::durability(probeFile(path)), MountTable::current());
}

std::string Locations::absenceSentence(const Location& location) const {
    if (location.mac) return PairedComputer::Failure(location.mac->name).description();
    if (location.volume) {
        const auto mounted = services_.mountedVolumes ? services_.mountedVolumes()
                                                      : VolumeIdentity::mountedVolumes();
        return VolumeIdentity::explainAbsence(*location.volume, mounted).sentence();
    }
    return VolumeIdentity::Absence::pathMissing().sentence();
}

bool Locations::onItsFileSystem(const Location& location) const {
    if (location.isRemote() || !location.volume) return true;
    // The nearest folder that exists must lie on the volume the copy was added on: a
    // share that is not mounted leaves its empty mount point on the system disk, which
    // is no place for its copy.
    std::filesystem::path at = BackupFolders::standardized(location.path);
    std::error_code error;
    while (!std::filesystem::exists(at, error) && at.has_parent_path() && at.parent_path() != at)
        at = at.parent_path();
    const auto volume = readVolume(at.string());
    if (!volume) return false;
    const VolumeIdentity& added = *location.volume;
    if (added.volumeUUID)
        return volume->volumeUUID && sameUUID(*volume->volumeUUID, *added.volumeUUID);
    // A share or a memory file system has no UUID: it is known by its name and kind.
    return !volume->volumeUUID && volume->volumeName == added.volumeName &&
           volume->isInternal == added.isInternal && volume->isRemovable == added.isRemovable;
}

std::string Locations::folderAbsence(const Location& location) const {
    if (location.isRemote()) return absenceSentence(location);
    // A drive known by its UUID says itself whether it is away or elsewhere.
    if (location.volume && location.volume->volumeUUID) {
        const auto mounted = services_.mountedVolumes ? services_.mountedVolumes()
                                                      : VolumeIdentity::mountedVolumes();
        const auto absence = VolumeIdentity::explainAbsence(*location.volume, mounted);
        if (absence.kind() != VolumeIdentity::Absence::Kind::pathMissing) return absence.sentence();
    }
    if (!onItsFileSystem(location)) return localized("The share holding this copy is not mounted.");
    return localized("The copy's folder is gone.");
}

std::optional<State> Locations::awayFromItsCopy(const Location& location,
                                                const Repository& repository) const {
    if (location.isRemote()) return std::nullopt;
    if (!onItsFileSystem(location) || !existsOnDisk(location.path))
        return State::notReachable(folderAbsence(location));
    // Only read: a folder that holds no backup is left exactly as it is.
    const auto config = BackupFolders::readConfig(BackupFolders::standardized(location.path));
    const auto found = config ? config->identity() : std::nullopt;
    if (!found) return State::notReachable(localized("The copy is no longer in its folder."));
    if (found != repository.config().identity()) return State::foreign();
    return std::nullopt;
}

void Locations::checkAll(std::shared_ptr<Repository> repository,
                         std::shared_ptr<RepositoryKeys> keys) {
    if (!repository || !keys) return;
    startWork();
    setLastMessage(std::nullopt);
    errands_.run([this, repository, keys, forRepository = repositoryID_, list = locations_] {
        checkNow(repository, keys, forRepository, list);
    });
}

void Locations::lookAtRemoteCopies(std::shared_ptr<Repository> repository,
                                   std::shared_ptr<RepositoryKeys> keys) {
    if (!repository || !keys) return;
    std::vector<Location> remote;
    for (const Location& location : locations_)
        if (location.isRemote() && location.state.kind() != State::Kind::foreign)
            remote.push_back(location);
    if (remote.empty()) return;
    errands_.run([this, repository, keys, forRepository = repositoryID_, remote] {
        lookAt(repository, keys, forRepository, remote, true, {});
    });
}

bool Locations::lookAtCopiesNow(const std::shared_ptr<Repository>& repository,
                                const std::shared_ptr<RepositoryKeys>& keys,
                                const std::string& forRepository) {
    if (!repository || !keys) return false;
    const auto copies = gate_.call([&] {
        std::vector<Location> list;
        if (repositoryID_ != forRepository) return list;
        for (const Location& location : locations_)
            if (!location.isPrimary() && location.state.kind() != State::Kind::foreign)
                list.push_back(location);
        return list;
    });
    lookAt(repository, keys, forRepository, copies, true, {});
    return gate_.call([&] {
        return repositoryID_ == forRepository &&
               std::ranges::any_of(locations_, [](const Location& location) {
                   return !location.isPrimary() && location.state.kind() == State::Kind::behind;
               });
    });
}

void Locations::checkNow(const std::shared_ptr<Repository>& repository,
                         const std::shared_ptr<RepositoryKeys>& keys,
                         const std::string& forRepository, const std::vector<Location>& list) {
    // The person asked for this check: a locked keyring may ask them to unlock it, once.
    lookAt(repository, keys, forRepository, list, false, {.mayAsk = true});
    gate_.call([&] {
        finishWork();
        if (repositoryID_ == forRepository) setLastMessage(checkSummary(locations_));
    });
}

void Locations::lookAt(const std::shared_ptr<Repository>& repository,
                       const std::shared_ptr<RepositoryKeys>& keys,
                       const std::string& forRepository, const std::vector<Location>& list,
                       bool unlessChanged, Unlocking unlocking) {
    Replicator replicator;
    for (const Location& location : list) {
        if (location.isPrimary()) continue;
        const auto unreachable = [&] {
            const std::string why = folderAbsence(location);
            applyTo(forRepository, location.id,
                    [&](Location& there) { there.state = State::notReachable(why); });
        };
        if (const auto away = awayFromItsCopy(location, *repository)) {
            applyTo(forRepository, location.id, [&](Location& there) {
                there.state = *away;
                there.lastCheckedAt = clock_.now();
            });
            continue;
        }
        std::shared_ptr<Destination> destination;
        try {
            destination = this->destination(location, unlocking);
        } catch (const ModelGone&) {
            throw;
        } catch (const LocationFailure& failure) {
            // Its keys could not be read: said as such, never as a folder that is gone.
            applyTo(forRepository, location.id,
                    [&](Location& there) { there.state = State::notReachable(failure.what()); });
            continue;
        } catch (...) {
            unreachable();
            continue;
        }
        const auto volume = location.isRemote()
                                ? std::nullopt
                                : readVolume(BackupFolders::standardized(location.path));
        // Read before the look: what a copy found current holds is at least this.
        const std::string through = newestNamed(*repository);
        const auto found = state(replicator.inspect(*destination, *repository, *keys));
        std::optional<ObjectLock> objectLock;
        if (auto* bucket = dynamic_cast<S3Destination*>(destination.get()))
            objectLock = bucket->objectLock();
        std::optional<std::string> note;
        bool counts = true;
        if (!location.isRemote()) {
            note = cloudNote(location.path);
            counts = countsAsIndependentCopy(location.path);
        }
        applyTo(forRepository, location.id, [&](Location& there) {
            // Work that ended meanwhile (an update) read the copy itself, and a copy
            // known to lack pieces (a verification found them damaged) or to need the
            // main location's changes stays behind until an update has copied them. One
            // found lacking whole backups is read again: another computer may have copied
            // them since.
            const bool needsUpdate =
                there.state.kind() == State::Kind::behind && there.state.snapshots() == 0;
            if (unlessChanged && (there.state != location.state ||
                                  (found.kind() == State::Kind::current && needsUpdate)))
                return;
            if (volume) there.volume = volume;
            there.state = found;
            there.lastCheckedAt = clock_.now();
            if (found.kind() == State::Kind::current) {
                there.lastCurrentAt = clock_.now();
                there.currentThrough = through;
            }
            there.cloudNote = note;
            there.countsAsCopy = counts;
            if (objectLock) there.objectLock = objectLock;
        });
    }
}

void Locations::verifyCopies(std::shared_ptr<Repository> repository,
                             std::shared_ptr<RepositoryKeys> keys, bool includingRemote,
                             std::function<void()> finished) {
    if (!repository || !keys) {
        if (finished) finished();
        return;
    }
    startWork();
    errands_.run([this, repository, keys, includingRemote, finished = std::move(finished),
                  forRepository = repositoryID_, list = locations_] {
        verifyCopiesNow(repository, keys, includingRemote, forRepository, list);
        gate_.call([&] {
            finishWork();
            if (finished) finished();
        });
    });
}

void Locations::verifyCopiesNow(const std::shared_ptr<Repository>& repository,
                                const std::shared_ptr<RepositoryKeys>& keys, bool includingRemote,
                                const std::string& forRepository,
                                const std::vector<Location>& list) {
    const std::lock_guard writing(writingCopies_);
    for (const Location& location : list) {
        if (location.isPrimary()) continue;
        const bool here = !location.isRemote() && !awayFromItsCopy(location, *repository);
        if (!here && !(location.isRemote() && includingRemote)) continue;
        try {
            const auto report = Replicator().verifyCopy(this->destination(location), *keys,
                                                        Date::repositoryNow(clock_));
            if (report.damaged.empty()) continue;
            std::int64_t bytes = 0;
            for (const auto& damage : report.damaged) {
                try {
                    bytes += repository->destination()
                                 .size(RepositoryLayout::pack(damage.pack))
                                 .value_or(0);
                } catch (const std::exception&) {
                }
            }
            applyTo(forRepository, location.id,
                    [&](Location& there) { there.state = State::behind(0, bytes); });
        } catch (const ModelGone&) {
            throw;
        } catch (...) {
            // Not verified this time; its state stands until a check or the next pass.
        }
    }
}

void Locations::updateAll(std::shared_ptr<Repository> repository,
                          std::shared_ptr<RepositoryKeys> keys, bool includingRemote) {
    if (!repository || !keys) return;
    errands_.run([this, repository, keys, includingRemote, forRepository = repositoryID_] {
        updateAllNow(repository, keys, includingRemote, forRepository);
    });
}

void Locations::catchUpReturned(std::shared_ptr<Repository> repository,
                                std::shared_ptr<RepositoryKeys> keys, bool includingRemote) {
    if (!repository || !keys) return;
    const bool remoteAway =
        includingRemote && std::any_of(locations_.begin(), locations_.end(), [](const auto& place) {
            return place.isRemote() && place.state.kind() == State::Kind::notReachable;
        });
    if (!anyFolderCopy(locations_) && !remoteAway) return;
    errands_.run([this, repository, keys, includingRemote, forRepository = repositoryID_,
                  list = locations_] {
        markCopiesGoneAway(*repository, forRepository, list);
        const bool anyAway = gate_.call([&] {
            return repositoryID_ == forRepository &&
                   std::any_of(locations_.begin(), locations_.end(), [&](const auto& place) {
                       return (!place.isRemote() || includingRemote) &&
                              place.state.kind() == State::Kind::notReachable;
                   });
        });
        if (anyAway) updateAllNow(repository, keys, includingRemote, forRepository, true);
    });
}

void Locations::lookAtFolderCopies(std::shared_ptr<Repository> repository) {
    if (!repository) return;
    if (!anyFolderCopy(locations_)) return;
    errands_.run([this, repository, forRepository = repositoryID_, list = locations_] {
        markCopiesGoneAway(*repository, forRepository, list);
    });
}

void Locations::markCopiesGoneAway(const Repository& repository, const std::string& forRepository,
                                   const std::vector<Location>& list) {
    for (const Location& location : list) {
        if (location.isPrimary() || location.isRemote()) continue;
        const auto kind = location.state.kind();
        if (kind == State::Kind::notReachable || kind == State::Kind::foreign) continue;
        // Only read: the folder, its file system and the backup it holds.
        const auto away = awayFromItsCopy(location, repository);
        if (!away) continue;
        applyTo(forRepository, location.id, [&](Location& there) {
            // Work that ended meanwhile (a backup's update) read the copy itself.
            if (there.state != location.state) return;
            there.state = *away;
            there.lastCheckedAt = clock_.now();
        });
    }
}

void Locations::updateAllNow(const std::shared_ptr<Repository>& repository,
                             const std::shared_ptr<RepositoryKeys>& keys, bool includingRemote,
                             const std::string& forRepository, bool onlyOutOfReach) {
    if (!repository || !keys) return;
    const std::lock_guard writing(writingCopies_);
    // The order is taken once, by the places the walk starts with.
    std::vector<UUID> order;
    const bool loaded = gate_.call([&] {
        if (repositoryID_ != forRepository) return false;
        startWork();
        std::vector<ReplicationOrder::Location> named;
        for (const auto& location : locations_)
            named.push_back(
                {location.path, location.measuredBytesPerSecond, !location.countsAsCopy});
        for (const auto& entry : ReplicationOrder::order(named)) {
            for (const auto& location : locations_) {
                if (location.path != entry.name) continue;
                if (std::find(order.begin(), order.end(), location.id) == order.end())
                    order.push_back(location.id);
                break;
            }
        }
        return true;
    });
    if (!loaded) return;
    UpdateTotals totals;
    for (const UUID& id : order) {
        if (stopping_.stop_requested()) break;
        // Read again at its turn: a location removed or changed meanwhile is seen so.
        const auto found = gate_.call([&]() -> std::optional<Location> {
            if (repositoryID_ != forRepository) return std::nullopt;
            for (const auto& location : locations_)
                if (location.id == id) return location;
            return std::nullopt;
        });
        if (!found) continue;
        const Location& location = *found;
        if (location.isPrimary()) continue;
        const auto kind = location.state.kind();
        if (onlyOutOfReach && kind != State::Kind::notReachable) continue;
        // A stranger's backup is left for the person, and a remote copy for a network
        // that allows it; neither is called up to date unless it already was.
        if (kind == State::Kind::foreign || (!includingRemote && location.isRemote())) {
            if (kind != State::Kind::current) ++totals.notUpdated;
            continue;
        }
        updateOne(location, repository, keys, forRepository, totals);
    }
    gate_.call([&] {
        finishWork();
        if (repositoryID_ != forRepository) return;
        // A look for copies that came back speaks only when one did.
        if (onlyOutOfReach && !totals.wroteAnything()) return;
        setLastMessage(totals.sentence());
    });
}

void Locations::updateOne(const Location& location, const std::shared_ptr<Repository>& repository,
                          const std::shared_ptr<RepositoryKeys>& keys,
                          const std::string& forRepository, UpdateTotals& totals) {
    const UUID& id = location.id;
    const auto kind = location.state.kind();
    const auto settle = [&](State state) {
        if (state.kind() != State::Kind::current) ++totals.notUpdated;
        applyTo(forRepository, id, [&](Location& there) {
            there.state = std::move(state);
            there.lastCheckedAt = clock_.now();
        });
    };
    // A copy is written only where it is: its own folder, holding this backup, on the
    // file system it was added on. Its repository is made only when the person adds it.
    if (const auto away = awayFromItsCopy(location, *repository)) return settle(*away);
    // Looked at before anything is written, whatever it was found to be before: what it
    // holds now decides what it needs. The main location may have let backups go, changed
    // its keys or been put back to an older state of itself since the copy was last seen,
    // a server may be back, and a copy holding what the main one lacks waits for the
    // person. A copy not reached to look at is reached no better to write: the update
    // below then meets the same failure and says what it is.
    const bool wasSettledOrAway = kind == State::Kind::notReachable ||
                                  kind == State::Kind::failed || kind == State::Kind::current;
    std::optional<State> found;
    // Read before the look and the copying: what a copy found current holds is at least this.
    const std::string through = newestNamed(*repository);
    try {
        found = state(Replicator().inspect(*this->destination(location), *repository, *keys));
    } catch (const ModelGone&) {
        throw;
    } catch (...) {
        if (wasSettledOrAway)
            found = kind == State::Kind::notReachable
                        ? location.state
                        : State::notReachable(reachingFailure(std::current_exception()));
    }
    // A copy known to lack something (pieces a verification found damaged there) is
    // written whatever its head says.
    if (found && found->kind() == State::Kind::current && wasSettledOrAway) {
        // In step, keys and all: nothing to write.
        applyTo(forRepository, id, [&](Location& there) {
            const Date at = clock_.now();
            there.state = State::current();
            there.lastCheckedAt = at;
            there.lastCurrentAt = at;
            there.currentThrough = through;
            there.keysCopiedAt = at;
        });
        return;
    }
    const bool lacksSomething = found && found->kind() != State::Kind::current;
    if (lacksSomething && !found->wantsWriting()) return settle(*found);
    if (lacksSomething)
        applyTo(forRepository, id, [&](Location& there) {
            there.state = *found;
            there.lastCheckedAt = clock_.now();
        });
    try {
        const auto destination = this->destination(location);
        if (services_.beforeCopying) services_.beforeCopying(id);
        const auto started = std::chrono::steady_clock::now();
        const auto report =
            Replicator().replicate(*repository, *destination, *keys, stopping_.get_token());
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // A copy listed before volumes were kept learns the one it is on now.
        const auto volume = location.isRemote() || location.volume
                                ? std::nullopt
                                : readVolume(BackupFolders::standardized(location.path));
        const bool applied = applyTo(forRepository, id, [&](Location& there) {
            if (volume && !there.volume) there.volume = volume;
            if (report.bytesCopied > leastBytesForSpeed && seconds > leastSecondsForSpeed)
                there.measuredBytesPerSecond = static_cast<double>(report.bytesCopied) / seconds;
            const Date now = clock_.now();
            there.state = state(report);
            there.lastSyncedAt = now;
            there.lastCheckedAt = now;
            there.keysCopiedAt = now;
            if (there.state.kind() == State::Kind::current) {
                there.lastCurrentAt = now;
                there.currentThrough = through;
            }
            if (!there.isRemote()) noteDriveSeen(there.path, 0);
        });
        if (applied) totals.add(report);
    } catch (const ModelGone&) {
        throw;
    } catch (...) {
        const auto error = std::current_exception();
        // A folder that went away while it was written is away, not failed.
        if (const auto away = awayFromItsCopy(location, *repository);
            away && away->kind() == State::Kind::notReachable)
            return settle(*away);
        State failed = State::unknown();
        try {
            std::rethrow_exception(error);
        } catch (const Replicator::Error& refused) {
            if (refused.kind() == Replicator::Error::Kind::stopped)
                return settle(State::notReachable(refused.what()));
            if (refused.kind() == Replicator::Error::Kind::copyInUse ||
                refused.kind() == Replicator::Error::Kind::notExcluded) {
                // Another writer of this computer has it, or might have it unseen: left to
                // the next update, unless that writer's own outcome (here, in this
                // program) came in meanwhile.
                ++totals.notUpdated;
                const State seen = lacksSomething ? *found : location.state;
                applyTo(forRepository, id, [&](Location& there) {
                    if (there.state != seen) return;
                    there.state = State::notReachable(refused.what());
                    there.lastCheckedAt = clock_.now();
                });
                return;
            }
            // Looked at first, yet the main location went back meanwhile.
            failed = refused.kind() == Replicator::Error::Kind::primaryOlder
                         ? State::primaryOlder(0)
                         : State::foreign();
        } catch (const DestinationError& problem) {
            if (problem.kind() == DestinationError::Kind::unavailable)
                return settle(State::notReachable(RepositoryPresentation::sentence(error)));
            failed = State::failed(RepositoryPresentation::sentence(error));
        } catch (const StorageServiceFailure& problem) {
            // A server that does not answer now is tried again by the next update.
            if (problem.mayPass())
                return settle(State::notReachable(RepositoryPresentation::sentence(error)));
            failed = State::failed(RepositoryPresentation::sentence(error));
        } catch (const LocationFailure& failure) {
            // A locked or silent keyring holds the keys still: tried again by the next update.
            if (failure.mayPass()) return settle(State::notReachable(failure.what()));
            failed = State::failed(failure.what());
        } catch (...) {
            failed = State::failed(RepositoryPresentation::sentence(error));
        }
        ++totals.notUpdated;
        applyTo(forRepository, id, [&](Location& there) { there.state = failed; });
    }
}

}  // namespace tandrel::model
