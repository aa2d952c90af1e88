// Reading the open backup back to prove it intact, telling the user what was found,
// and mending damaged pieces from a copy at another location. The reading runs on a
// thread of its own; the model's fields change only on its own thread, and only while
// the backup that was read is still the open one.

#include "Apps/TandrelMac/model/BackupFolders.hpp"
#include "Apps/TandrelMac/model/ProtectionModel.hpp"
#include "TandrelRepository/Repository.hpp"
#include "TandrelRepository/replicate/Replicator.hpp"
#include "TandrelRepository/store/RepositoryPresentation.hpp"
#include "core/model/AppVersion.hpp"
#include "core/util/Hex.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"
#include "storage/LocalFolderDestination.hpp"
#include "storage/ReadOnlyDestination.hpp"

#include <filesystem>
#include <numeric>

namespace tandrel::model {
namespace {

// The damaged packs of a report, as lower-case hexadecimal names.
std::set<std::string> damagedNames(const Verification::Report& report) {
    // A set keeps one name per pack even if the report lists it twice, and gives planRepair a
    // quick lookup when it compares two reports.
    std::set<std::string> names;
    for (const auto& damage : report.damaged)
        names.insert(damage.pack.hex());
    return names;
}

// The copy at another location, only ever read. A folder is opened for reading alone, so
// nothing is made or cleared there; another kind is reached as the location list reaches
// it (never as a folder named after its label) and wrapped so nothing is written through it.
std::shared_ptr<Destination> repairSource(Locations& locations,
                                          const Locations::Location& location) {
    if (location.isRemote())
        return std::make_shared<ReadOnlyDestination>(locations.destination(location));
    return std::make_shared<LocalFolderDestination>(
        DestinationID(UUID::random()), DestinationKind::localFolder(),
        BackupFolders::standardized(location.path), std::nullopt,
        LocalFolderDestination::Preparation::readingOnly);
}

// Gives planRepair the short name of the copy's folder: "/media/disk/Backups" becomes "Backups".
std::string standardizedLastComponent(const std::string& path) {
    return std::filesystem::path(BackupFolders::standardized(path)).filename().string();
}

}  // namespace

// Builds the sentence from parts: the damage count comes first and the advice about another
// location last, both unconditionally. Unreachable parts and affected files are mentioned only
// when there are some. Two damage entries with 3 and 0 affected files report two pieces and three
// files.
std::string ProtectionModel::describeDamage(const Verification::Report& report) {
    const auto pieces = static_cast<std::int64_t>(report.damaged.size());
    std::int64_t files = 0;
    std::vector<std::string> unreachable;
    for (const auto& damage : report.damaged) {
        files += damage.affectedFileCount;
        unreachable.insert(unreachable.end(), damage.unreachableSubtrees.begin(),
                           damage.unreachableSubtrees.end());
    }
    std::string sentence =
        localized("%@ %@ damaged or missing.",
                  {Phrasing::count(pieces, "piece"), std::string(pieces == 1 ? "is" : "are")});
    if (!unreachable.empty()) {
        std::string joined;
        // The separator goes before each entry but the first, so "a" and "b" give "a, b".
        for (const auto& entry : unreachable)
            joined += (joined.empty() ? "" : ", ") + entry;
        sentence += localized(" Some of this backup cannot be reached at all: %@.", {joined});
    }
    if (files >= 1) sentence += localized(" %@ affected.", {Phrasing::count(files, "file")});
    sentence += localized(
        " If you have this backup in another location, those files may still be intact "
        "there.");
    return sentence;
}

void ProtectionModel::verify(Verification::Depth depth, VerificationStart start,
                             std::function<void()> finished) {
    // With no open backup there is nothing to check, but the callback still runs, at once and on
    // the caller's thread, so a caller that waits for it can go on.
    if (!repository_) {
        if (finished) finished();
        return;
    }
    verifyNow(repository_, depth, start, std::move(finished));
}

// Does the check for verify and again after a repair. The worker holds its own shared pointer, so
// the repository stays alive even if the model lets go of it meanwhile. An exception becomes a
// sentence on the worker, and either outcome is applied through gate_.
void ProtectionModel::verifyNow(const std::shared_ptr<Repository>& repository,
                                Verification::Depth depth, VerificationStart start,
                                std::function<void()> finished) {
    setPhase(Phase::verifying());
    // The time is taken before the work is handed over, so the worker gets a fixed value and the
    // check is dated from its start.
    const Date now = Date::repositoryNow(environment_.clock);
    errands_.run([this, repository, depth, start, now, finished = std::move(finished)] {
        std::optional<Verification::Report> report;
        std::optional<std::string> failure;
        try {
            report = repository->verify(depth, now);
        } catch (...) {
            failure = RepositoryPresentation::sentence(std::current_exception());
        }
        // The lambda borrows report and failure by reference, so it has to finish before the
        // worker's function returns.
        gate_.call([&] {
            // If another backup was opened or this one closed during the check, the result is
            // dropped without touching phase or summary.
            if (repository_ == repository) {
                if (failure) {
                    // A check nobody asked for leaves the backup open and says why.
                    if (start == VerificationStart::bySchedule) {
                        setVerificationSummary(failure);
                        setPhase(Phase::open());
                    } else {
                        setPhase(Phase::failed(*failure));
                    }
                } else {
                    setDamageFound(!report->isHealthy());
                    if (damageFound_) {
                        services_.post(Notifications::Event::verificationFoundDamage(
                            static_cast<std::int64_t>(report->damaged.size())));
                    }
                    std::string sentence;
                    // Only a healthy check that covered every pack renews the verified date. With
                    // 40 of 40 packs checked the date is set; with 5 of 40 it stays as it was and
                    // the sample wording is used. The test for more than zero keeps an empty
                    // backup, 0 of 0, from counting as proven.
                    if (report->isHealthy() && report->packsChecked == report->packsTotal &&
                        report->packsTotal > 0) {
                        setVerifiedAt(report->finishedAt);
                        sentence = VerificationWording::everythingIntact(report->packsChecked,
                                                                         report->bytesRead);
                    } else if (report->isHealthy()) {
                        sentence = VerificationWording::sampleFoundNothing();
                    } else {
                        // Damage withdraws an earlier verified date, which no longer holds.
                        setVerifiedAt(std::nullopt);
                        sentence = describeDamage(*report);
                    }
                    setVerificationSummary(sentence);
                    setPhase(Phase::open());
                }
            }
            // Stands outside the test for the open backup, so the callback runs after success,
            // failure or a dropped result alike.
            if (finished) finished();
        });
    });
}

// Checks this backup deeply, then the copy at `from`, and plans to mend what is damaged here but
// not there. Nothing is repaired yet: the plan is stored for carryOutRepair. A failure replaces
// only the summary, so an earlier plan stays in place.
void ProtectionModel::planRepair(const Locations::Location& from) {
    const auto repository = repository_;
    const auto keys = keys_;
    if (!repository || !keys) return;
    const Date now = Date::repositoryNow(environment_.clock);
    const std::string version = AppVersion::current(environment_.bundle);
    errands_.run([this, repository, keys, from, now, version] {
        std::optional<SelfHealing::Plan> plan;
        std::string sentence;
        try {
            const auto here = damagedNames(repository->verify(Verification::Depth::deep(), now));
            if (here.empty()) {
                // The plan stays empty here, and storing it below clears any earlier one.
                sentence = localized("Nothing needs repairing.");
            } else {
                // Opened with this backup's own keys and for reading only, as planning must not
                // change the copy.
                const auto there =
                    Repository::open(repairSource(*locations_, from), *keys, device_, version,
                                     std::nullopt, Repository::Access::readOnly)
                        .repository;
                const auto damagedThere =
                    damagedNames(there->verify(Verification::Depth::deep(), now));
                // With a1 and b2 damaged here and b2 and c3 damaged there, only a1 is kept; c3
                // plays no part because it is not damaged here.
                std::set<std::string> intactThere;
                for (const auto& name : here)
                    if (!damagedThere.contains(name)) intactThere.insert(name);
                plan = SelfHealing::plan(here, intactThere, standardizedLastComponent(from.path));
                sentence = SelfHealing::sentence(*plan);
            }
        } catch (...) {
            const std::string failure = RepositoryPresentation::sentence(std::current_exception());
            gate_.call([&] {
                if (repository_ == repository) setRepairSummary(failure);
            });
            return;
        }
        gate_.call([&] {
            if (repository_ != repository) return;
            setRepairPlan(plan);
            setRepairSummary(sentence);
        });
    });
}

// Needs a stored plan that can repair something, otherwise it does nothing. The pack list is built
// before the work is handed over, so the worker never reads repairPlan_, which belongs to the
// model's thread.
void ProtectionModel::carryOutRepair(const Locations::Location& from) {
    const auto repository = repository_;
    const auto keys = keys_;
    if (!repository || !keys || !repairPlan_ || !repairPlan_->canRepair()) return;
    std::vector<PackID> packs;
    // The plan holds hexadecimal names while the repair wants pack IDs; a name that does not
    // convert is passed over.
    for (const auto& name : repairPlan_->repairable) {
        const auto bytes = Hex::decode(name);
        if (!bytes) continue;
        if (const auto pack = PackID::fromBytes(*bytes)) packs.push_back(*pack);
    }
    errands_.run([this, repository, keys, from, packs] {
        Replicator::RepairResult result;
        try {
            const auto source = repairSource(*locations_, from);
            // Pieces are read from the copy and written into the open backup's own destination.
            result = Replicator().repair(packs, *source, repository->destination(), *keys);
        } catch (...) {
            const std::string failure = RepositoryPresentation::sentence(std::current_exception());
            gate_.call([&] {
                if (repository_ == repository) setRepairSummary(failure);
            });
            return;
        }
        std::string sentence =
            localized("%@ repaired.", {Phrasing::count(result.repaired.size(), "piece")});
        if (!result.refused.empty()) {
            sentence =
                localized("%@ repaired. %@ could not be, because the copy there is damaged too.",
                          {Phrasing::count(result.repaired.size(), "piece"),
                           Phrasing::count(result.refused.size(), "piece")});
        }
        gate_.call([&] {
            if (repository_ != repository) return;
            setRepairSummary(sentence);
            // The plan is spent, even if some pieces were refused; a further attempt needs a new
            // planRepair.
            setRepairPlan(std::nullopt);
            // Reads everything back, since the repair alone does not update the damage flag or the
            // verified date. It counts as asked for by a person, so a check that cannot finish
            // puts the model in the failed phase. Its result then replaces the repair sentence
            // only in verificationSummary's place, not in repairSummary.
            verifyNow(repository, Verification::Depth::deep(), VerificationStart::byPerson, {});
        });
    });
}

}  // namespace tandrel::model
