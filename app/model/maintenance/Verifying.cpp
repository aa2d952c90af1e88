// Reading the open backup back to prove it intact, telling the user what was found,
// and mending damaged pieces from a copy at another location. The reading runs on a
// thread of its own; the model's fields change only on its own thread, and only while
// the backup that was read is still the open one.

#include "app/model/central/ModelDates.hpp"
#include "app/model/central/ProtectionModel.hpp"
#include "app/model/central/SettingsRecords.hpp"
#include "app/model/maintenance/Maintenance.hpp"
#include "app/model/opening/BackupFolders.hpp"
#include "app/model/status/BackupReachability.hpp"
#include "core/model/AppVersion.hpp"
#include "core/policy/VerificationOutcome.hpp"
#include "core/util/Hex.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"
#include "repository/Repository.hpp"
#include "repository/RepositoryDamage.hpp"
#include "repository/replicate/Replicator.hpp"
#include "repository/store/RepositoryPresentation.hpp"
#include "storage/LocalFolderDestination.hpp"
#include "storage/ReadOnlyDestination.hpp"

#include <algorithm>
#include <filesystem>
#include <numeric>

namespace tandrel::model {
namespace {

// The damaged packs of a report, as lower-case hexadecimal names.
std::set<std::string> damagedNames(const Verification::Report& report) {
    // A set, because planRepair looks names up in it when it compares the two locations.
    std::set<std::string> names;
    for (const auto& damage : report.damaged)
        names.insert(damage.pack.hex());
    return names;
}

// The packs no index file names, as sorted lower-case hexadecimal names.
std::vector<std::string> unindexedNames(const Verification::Report& report) {
    // Passing through a set sorts the names and drops repeats before they are handed on as a list.
    std::set<std::string> names;
    for (const PackID& pack : report.unindexedPacks)
        names.insert(pack.hex());
    return {names.begin(), names.end()};
}

using BackupReachability::unreachableSentence;

// Asked around a verification, because a destination that is out of reach looks much like one
// whose pieces are missing.
bool reachable(Repository& repository) {
    return BackupReachability::answers(repository);
}

std::string standardizedLastComponent(const std::string& path) {
    // Gives the folder name by which a repair plan speaks of the other location: a path that
    // standardizes to "/Volumes/Disk/Backup" yields "Backup".
    return std::filesystem::path(BackupFolders::standardized(path)).filename().string();
}

}  // namespace

Maintenance::Maintenance(ProtectionModel& model) : model_(model) {}

// Built from up to three parts in a fixed order: damaged pieces, versions that cannot be restored
// whole, then unlisted pieces. Each part adds its own space when something stands before it, and a
// report with none of them gives an empty string.
std::string Maintenance::describeDamage(const Verification::Report& report) {
    std::string sentence;
    if (!report.damaged.empty()) {
        const auto pieces = static_cast<std::int64_t>(report.damaged.size());
        std::int64_t files = 0;
        std::vector<std::string> unreachable;
        for (const auto& damage : report.damaged) {
            // Files are added up pack by pack, while the unreachable folders of all packs go into
            // one list for a single sentence.
            files += damage.affectedFileCount;
            unreachable.insert(unreachable.end(), damage.unreachableSubtrees.begin(),
                               damage.unreachableSubtrees.end());
        }
        // The verb is passed in to agree with the count, as in "1 piece is" and "3 pieces are".
        sentence =
            localized("%@ %@ damaged or missing.",
                      {Phrasing::count(pieces, "piece"), std::string(pieces == 1 ? "is" : "are")});
        if (!unreachable.empty()) {
            std::string joined;
            for (const auto& entry : unreachable)
                joined += (joined.empty() ? "" : ", ") + entry;
            sentence += localized(" Some of this backup cannot be reached at all: %@.", {joined});
        }
        // Left out at zero, since a damaged pack may come with no count of affected files.
        if (files >= 1) sentence += localized(" %@ affected.", {Phrasing::count(files, "file")});
    }
    if (!report.unreadableSnapshots.empty()) {
        // The head's order is oldest first.
        const auto versions = static_cast<std::int64_t>(report.unreadableSnapshots.size());
        // The list runs from the oldest on, so the front entry is the one that "the oldest of
        // them" speaks of. With a single version it is simply that version's reason.
        const std::string& reason = report.unreadableSnapshots.front().reason;
        if (!sentence.empty()) sentence += " ";
        sentence +=
            versions == 1
                ? localized("1 version of this backup cannot be restored whole: %@.", {reason})
                : localized(
                      "%@ of this backup cannot be restored whole. In the oldest of "
                      "them, %@.",
                      {Phrasing::count(versions, "version"), reason});
    }
    // Asked before the unlisted pieces are added: those are mended from their own contents, so the
    // hint about another location belongs only to damage and unrestorable versions.
    if (!sentence.empty()) {
        sentence += localized(
            " If you have this backup in another location, those files may still be intact "
            "there.");
    }
    // This part can stand alone, so the joining space depends on whether anything came before it.
    if (const std::string unindexed = describeUnindexed(report); !unindexed.empty())
        sentence += (sentence.empty() ? "" : " ") + unindexed;
    return sentence;
}

std::string Maintenance::describeUnindexed(const Verification::Report& report) {
    const std::size_t pieces = report.unindexedPacks.size();
    if (pieces == 0) return {};
    const bool one = pieces == 1;
    // The words after the count switch between singular and plural together: one piece "is", "it
    // holds", "its"; two pieces "are", "they hold", "their".
    return localized(
        "%@ %@ not listed in this backup's index, as after an interrupted backup or a lost index "
        "file. Repairing lists what %@ %@ again from %@ own contents.",
        {Phrasing::count(pieces, "piece"), std::string(one ? "is" : "are"),
         std::string(one ? "it" : "they"), std::string(one ? "holds" : "hold"),
         std::string(one ? "its" : "their")});
}

std::string Maintenance::describeContentNotStored(const Verification::Report& report,
                                                  const std::vector<SnapshotRow>& versions) {
    const auto& holding = report.contentNotStored;
    if (holding.empty()) return {};
    // Finds the version's date by its ID. A version missing from the list given is still
    // mentioned, as "another version", rather than dropped.
    const auto dated = [&](const Verification::ContentNotStored& version) {
        const auto row =
            std::find_if(versions.begin(), versions.end(),
                         [&](const SnapshotRow& each) { return each.id == version.snapshot; });
        return row == versions.end() ? localized("another version")
                                     : mediumDateShortTime(row->createdAt);
    };
    std::string sentence;
    if (holding.size() == 1) {
        sentence =
            localized("The version of %@ holds %@ whose content was not stored when it was made.",
                      {dated(holding.front()), Phrasing::count(holding.front().files, "file")});
    } else {
        // A few named by date, the rest counted: a long history stays one sentence.
        constexpr std::size_t named = 3;
        std::vector<std::string> parts;
        // Stops at the third version or at the end of the list, whichever comes first.
        for (std::size_t index = 0; index < holding.size() && index < named; ++index)
            parts.push_back(localized(
                "%@ (%@)", {dated(holding[index]), Phrasing::count(holding[index].files, "file")}));
        // With five versions, three are named and "2 more" is added; with exactly three nothing is
        // added.
        if (holding.size() > named)
            parts.push_back(localized("%@ more", {Phrasing::grouped(holding.size() - named)}));
        sentence = localized(
            "%@ hold files whose content was not stored when they were made: those of %@.",
            {Phrasing::count(holding.size(), "version"), Phrasing::list(parts)});
    }
    // The explanation follows both forms, so one version and many get the same advice.
    return sentence +
           localized(
               " An earlier release could record a file that was moved, saved over or removed "
               "during a backup without its content. A restore of such a version names those "
               "files and leaves them out; if you need them, take them from this computer or "
               "from a later version.");
}

void Maintenance::verify(Verification::Depth depth, VerificationStart start,
                         std::function<void()> finished) {
    if (!model_.repository()) {
        // The callback runs even though nothing was read, so a caller that waits for the end is
        // not left waiting.
        if (finished) finished();
        return;
    }
    verifyNow(model_.repository(), depth, start, std::move(finished));
}

void Maintenance::verifyNow(const std::shared_ptr<Repository>& repository,
                            Verification::Depth depth, VerificationStart start,
                            std::function<void()> finished) {
    // Set before the errand starts, so this must be called on the model's thread. If the backup is
    // still open at the end, the phase moves on to open or failed below; if another has been
    // opened, it is left alone.
    model_.setPhase(Phase::verifying());
    const Date now = Date::repositoryNow(model_.environment().clock);
    model_.errands_.run([this, repository, depth, start, now, finished = std::move(finished)] {
        std::optional<Verification::Report> report;
        std::optional<std::string> failure;
        bool unreachable = false;
        try {
            // Asked before reading. A destination that does not answer leaves the report empty,
            // instead of having its whole contents reported as missing.
            if (reachable(*repository)) {
                report = RepositoryDamage::verify(*repository, depth, now);
                // Gone while it was read: what looked missing was only out of reach.
                if (!report->isHealthy() && !reachable(*repository)) report.reset();
            }
            // Reached only when nothing threw, so an empty report here can only mean that the
            // destination was out of reach before or after the reading.
            unreachable = !report;
        } catch (...) {
            // An exception may come from a drive that was pulled out or from a real fault. Asking
            // again tells them apart, and the error's own sentence is used only while the
            // destination answers.
            unreachable = !reachable(*repository);
            if (!unreachable) failure = RepositoryPresentation::sentence(std::current_exception());
        }
        // From here on an empty failure means that the report is there, which the branch for a
        // finished check relies on.
        if (unreachable) failure = unreachableSentence();
        model_.gate_.call([&] {
            if (model_.repository() == repository) {
                // Also clears the warning of an earlier check once the destination answers again.
                model_.setUnreachableWarning(unreachable ? failure : std::nullopt);
                if (failure) {
                    // A check nobody asked for leaves the backup open and says why; so
                    // does one of a backup that cannot be reached, whose headline, sidebar
                    // row and banner then say so.
                    if (start == VerificationStart::bySchedule || unreachable) {
                        // The damage flag and the date of the last full check stay as they were,
                        // because this check found out nothing about the pieces.
                        setVerificationSummary(failure);
                        model_.setPhase(Phase::open());
                    } else {
                        // Left for one case: a person asked for the check, the destination
                        // answers, and the reading still failed.
                        model_.setPhase(Phase::failed(*failure));
                    }
                } else {
                    setDamageFound(!report->isHealthy());
                    if (damageFound_) {
                        // At most one notice goes out per check. Damage comes first, and the
                        // notice about the index is considered only when there is none.
                        model_.services_.post(Notifications::Event::verificationFoundDamage(
                            static_cast<std::int64_t>(report->damaged.size()),
                            static_cast<std::int64_t>(report->unreadableSnapshots.size())));
                    } else if (!report->unindexedInUse.empty()) {
                        // Nothing is lost, but a file of the backup vanished: worth knowing.
                        model_.services_.post(Notifications::Event::indexFoundIncomplete(
                            static_cast<std::int64_t>(report->unindexedInUse.size())));
                    }
                    std::string sentence;
                    // Only a healthy check of every pack, with at least one pack there, moves the
                    // date. 40 of 40 sets it; a sample of 10 out of 40 leaves the earlier date in
                    // place and says only that the sample found nothing.
                    if (report->isHealthy() && report->packsChecked == report->packsTotal &&
                        report->packsTotal > 0) {
                        setVerifiedAt(report->finishedAt);
                        sentence = VerificationWording::everythingIntact(report->packsChecked,
                                                                         report->bytesRead);
                    } else if (report->isHealthy()) {
                        sentence = VerificationWording::sampleFoundNothing();
                    } else {
                        // Damage withdraws the earlier date, since the backup can no longer be
                        // shown as proven intact.
                        setVerifiedAt(std::nullopt);
                        sentence = describeDamage(*report);
                    }
                    // A healthy report can still have unlisted pieces. describeDamage already
                    // tells of them, so adding this to a damaged report would say it twice.
                    if (report->isHealthy() && !report->unindexedPacks.empty())
                        sentence += " " + describeUnindexed(*report);
                    // Applies to healthy and damaged reports alike. The dates come from the
                    // version list the model holds now.
                    if (const std::string notStored =
                            describeContentNotStored(*report, model_.summary().snapshots);
                        !notStored.empty())
                        sentence += " " + notStored;
                    // The next start would not know the damage: said with the finding.
                    if (report->damageNotKept) sentence += " " + *report->damageNotKept;
                    setVerificationSummary(sentence);
                    // Has to follow the setters above, because it stores the current values of the
                    // three fields rather than taking them from the report.
                    saveVerificationOutcome(report->finishedAt);
                    model_.setPhase(Phase::open());
                }
            }
            // Stands outside the check for the open backup, so the callback also runs after a
            // failure or when another backup has been opened meanwhile.
            if (finished) finished();
        });
    });
}

void Maintenance::saveVerificationOutcome(Date finishedAt) {
    // Without an ID there is no backup that the findings could be filed under.
    if (model_.summary().repositoryID.empty()) return;
    // The end of this check is kept apart from verifiedAt, since a clean sample has an end but
    // leaves the date of the last full check unchanged. The place is stored so that loading can
    // tell copies of one backup apart.
    storeRecord(
        model_.environment().defaults, model_.settingsKey("verified."),
        VerificationOutcome{finishedAt, verifiedAt_, damageFound_,
                            verificationSummary_.value_or(std::string()), model_.openPlace()});
}

void Maintenance::loadVerificationOutcome() {
    // A record that names no place is still accepted; only one that names a different place is
    // dropped.
    auto stored = storedRecord<VerificationOutcome>(model_.environment().defaults,
                                                    model_.settingsKey("verified."));
    // What was read at another place of the same backup says nothing of this one: a copy
    // may lack or hold damaged what the other held whole.
    if (stored && stored->place && *stored->place != model_.openPlace()) stored.reset();
    // Another backup's findings never stay on show.
    setVerifiedAt(stored ? stored->verifiedAt : std::nullopt);
    // With no record the flag becomes false, which means that nothing is known, not that a check
    // went well.
    setDamageFound(stored && stored->damageFound);
    // Saving writes a missing summary as empty text, and this turns it back into no summary.
    setVerificationSummary(stored && !stored->summary.empty() ? OptionalText(stored->summary)
                                                              : std::nullopt);
}

void Maintenance::planRepair(const Locations::Location& from) {
    const auto repository = model_.repository();
    // The other location is opened with the keys of the open backup, so without them no plan can
    // be made.
    const auto keys = model_.keys_;
    if (!repository || !keys) return;
    const Date now = Date::repositoryNow(model_.environment().clock);
    const std::string version = AppVersion::current(model_.environment().bundle);
    model_.errands_.run([this, repository, keys, from, now, version] {
        std::optional<SelfHealing::Plan> plan;
        std::string sentence;
        try {
            // Everything is read afresh instead of using the last check, which may have been a
            // sample or be out of date. That makes planning as slow as a full check.
            const Verification::Report report =
                RepositoryDamage::verify(*repository, Verification::Depth::deep(), now);
            const auto here = damagedNames(report);
            // All three lists must be empty. The plan then stays empty as well, and handing it
            // over below clears an older one.
            if (here.empty() && report.unindexedPacks.empty() &&
                report.unreadableSnapshots.empty()) {
                sentence = localized("Nothing needs repairing.");
            } else {
                // The other location is read only for pieces damaged here.
                std::set<std::string> intactThere;
                if (!here.empty()) {
                    // Opened for reading only and through a destination that only reads, so
                    // planning cannot change the copy.
                    const auto there = Repository::open(model_.locations().readingOnly(from), *keys,
                                                        model_.device(), version, std::nullopt,
                                                        Repository::Access::readOnly)
                                           .repository;
                    const auto damagedThere = damagedNames(
                        RepositoryDamage::verify(*there, Verification::Depth::deep(), now));
                    // A piece counts as intact there when the check of the copy does not report
                    // it. With a1 and b2 damaged here and b2 damaged there, only a1 can be
                    // fetched.
                    for (const auto& name : here)
                        if (!damagedThere.contains(name)) intactThere.insert(name);
                }
                // Also made when no piece is damaged here; both sets are then empty, and the plan
                // carries the unlisted pieces or the unrestorable versions.
                plan = SelfHealing::plan(here, intactThere, standardizedLastComponent(from.path));
                plan->unindexed = unindexedNames(report);
                // Versions that damaged pieces or unindexed ones leave unreadable are
                // mended with them (or told of with the pieces lost everywhere); the
                // others nothing here mends.
                if (here.empty() && plan->unindexed.empty()) {
                    plan->unrestorableVersions =
                        static_cast<std::int64_t>(report.unreadableSnapshots.size());
                }
                sentence = SelfHealing::sentence(*plan);
            }
        } catch (...) {
            // A failure replaces the sentence only, so a plan made earlier stays as it was.
            const std::string failure = RepositoryPresentation::sentence(std::current_exception());
            model_.gate_.call([&] {
                if (model_.repository() == repository) setRepairSummary(failure);
            });
            return;
        }
        model_.gate_.call([&] {
            if (model_.repository() != repository) return;
            setRepairPlan(plan);
            setRepairSummary(sentence);
        });
    });
}

void Maintenance::carryOutRepair(const Locations::Location& from) {
    const auto repository = model_.repository();
    const auto keys = model_.keys_;
    // Needs a plan from planRepair that has something to mend; otherwise it returns without
    // touching any field.
    if (!repository || !keys || !repairPlan_ || !repairPlan_->canRepair()) return;
    std::vector<PackID> packs;
    for (const auto& name : repairPlan_->repairable) {
        // Turns the plan's names back into pack IDs, undoing the hexadecimal form they were given
        // for the comparison. A name that does not decode is left out.
        const auto bytes = Hex::decode(name);
        if (!bytes) continue;
        if (const auto pack = PackID::fromBytes(*bytes)) packs.push_back(*pack);
    }
    // Copied out here together with the packs, because the plan field may change while the errand
    // runs.
    const bool listUnindexed = !repairPlan_->unindexed.empty();
    const std::string device = model_.deviceName();
    const Date now = Date::repositoryNow(model_.environment().clock);
    model_.errands_.run([this, repository, keys, from, packs, listUnindexed, device, now] {
        // Stays empty when listing was not part of the plan, which is different from a listing
        // that found 0 pieces; only the first leaves its sentence out.
        std::optional<std::size_t> listed;
        Replicator::RepairResult result;
        try {
            // The pieces in no index file first: they need no other location.
            if (listUnindexed)
                listed = RepositoryDamage::indexUnindexedPacks(*repository, device, now).size();
            // The other location is reached only when there are pieces to fetch, so a plan with
            // nothing but unlisted pieces works without it.
            if (!packs.empty()) {
                const auto source = model_.locations().readingOnly(from);
                result = Replicator().repair(packs, *source, repository->destination(), *keys);
            }
        } catch (...) {
            // The plan is kept so that the repair can be started again, and no check follows.
            // Listing that was already done is not mentioned, as the failure is the whole
            // sentence.
            const std::string failure = RepositoryPresentation::sentence(std::current_exception());
            model_.gate_.call([&] {
                if (model_.repository() == repository) setRepairSummary(failure);
            });
            return;
        }
        std::string sentence;
        if (listed) {
            sentence =
                localized("%@ listed in the index again.", {Phrasing::count(*listed, "piece")});
        }
        if (!packs.empty()) {
            if (!sentence.empty()) sentence += " ";
            // With 2 pieces listed, 4 repaired and 1 refused, the result is three sentences in
            // that order. The part about refused pieces appears only when there are some.
            sentence +=
                result.refused.empty()
                    ? localized("%@ repaired.", {Phrasing::count(result.repaired.size(), "piece")})
                    : localized(
                          "%@ repaired. %@ could not be, because the copy there is damaged too.",
                          {Phrasing::count(result.repaired.size(), "piece"),
                           Phrasing::count(result.refused.size(), "piece")});
        }
        model_.gate_.call([&] {
            if (model_.repository() != repository) return;
            setRepairSummary(sentence);
            // The plan has been carried out. Pieces that were refused need a new plan, perhaps
            // from another location.
            setRepairPlan(std::nullopt);
            // Runs on the model's thread, as verifyNow needs, and starts an errand of its own. The
            // damage flag and the summary follow from what this check reads, not from what the
            // repair reported.
            verifyNow(repository, Verification::Depth::deep(), VerificationStart::byPerson, {});
        });
    });
}

}  // namespace tandrel::model
