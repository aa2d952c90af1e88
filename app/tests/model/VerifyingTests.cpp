// Checking the open backup through the model and mending it from a copy at another
// location, on real repositories in scratch folders.

#include "app/model/central/ModelDates.hpp"
#include "app/model/status/ModelStatus.hpp"
#include "app/tests/support/MaintenanceFixture.hpp"
#include "core/policy/VerificationSchedule.hpp"
#include "core/util/Base64.hpp"
#include "engine/RepositoryBackupTarget.hpp"
#include "engine/TreeBuilder.hpp"
#include "repository/RepositoryDamage.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/prune/IndexRewrite.hpp"
#include "storage/LocalFolderDestination.hpp"
#include "storage/testing/FaultInjectingDestination.hpp"
#include "transfer/PairedComputer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tandrel::verifyingTests {
namespace {

namespace fs = std::filesystem;
using model::Maintenance;
using model::Phase;
using model::ProtectionModel;
using testing::MaintenanceTest;

// Sorted because a directory iterator promises no order. A backup and a plain copy of it then list
// their packs in the same order, so the same position names the same pack in both; the test of
// pieces lost everywhere relies on this.
std::vector<std::string> packFiles(const std::string& repository) {
    std::vector<std::string> packs;
    for (const auto& entry : fs::recursive_directory_iterator(repository + "/packs"))
        if (entry.is_regular_file()) packs.push_back(entry.path().string());
    std::sort(packs.begin(), packs.end());
    return packs;
}

// Overwrites the bytes at offsets 40 and 41 and leaves the rest. Opening for reading and writing
// together keeps the existing content, where writing alone would cut the file to nothing. The
// length stays the same as long as the file has at least 42 bytes, so what a check finds is
// changed content and not a short file.
void damage(const std::string& pack) {
    std::fstream file(pack, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(40);
    file.put('\x5a');
    file.put('\xa5');
}

// Every file below a folder with its content, to show a folder was left alone.
std::map<std::string, std::string> contents(const std::string& folder) {
    // Keys are full paths, so two results compare equal only for the same folder; tree() is the
    // one for comparing different folders. Empty folders and changed file times do not show up
    // here.
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        found[entry.path().string()] = std::string(std::istreambuf_iterator<char>(file), {});
    }
    return found;
}

// Runs maintenance on the backup in `folder / "backup"`. The tests change its files on disk behind
// the model's back, start a check or a repair through the model, and wait with finish() before
// they look at the outcome.
class VerifyingTest : public MaintenanceTest {
protected:
    // Three backups, each with content of its own, so each wrote packs of its own.
    void threeBackups() {
        backUp({{"a.txt", "first " + std::string(3000, 'a')}});
        backUp({{"b.txt", "second " + std::string(3000, 'b')}});
        backUp({{"c.txt", "third " + std::string(3000, 'c')}});
    }
    // Looks at the phase between the start and finish(), so a check that was refused or did not
    // begin is noticed here and not taken for a quick success. The expectation does not end the
    // helper, so finish() is still reached when it fails.
    void verify(Verification::Depth depth,
                Maintenance::VerificationStart start = Maintenance::VerificationStart::byPerson) {
        model->maintenance().verify(depth, start);
        EXPECT_EQ(model->phase().kind(), Phase::Kind::verifying);
        finish();
    }
    std::string repositoryFolder() { return folder / "backup"; }
    // Damages the first three packs in sorted order. A repository may hold more than three, so the
    // count is a lower bound; with fewer, the assertion ends this helper before the loop reads
    // past the end of the list.
    void damageThreePacks() {
        const auto packs = packFiles(repositoryFolder());
        ASSERT_GE(packs.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i)
            damage(packs[i]);
    }
};

// The expected counts come from running the same deep check directly on the repository first. The
// model's summary is then compared with measured figures, so the test does not depend on how many
// packs three backups happen to write.
TEST_F(VerifyingTest, AHealthyDeepCheckRecordsItsEndAndASampleChangesNothing) {
    threeBackups();
    const auto expected =
        RepositoryDamage::verify(*model->repository(), Verification::Depth::deep(), clock.now());
    ASSERT_TRUE(expected.isHealthy());
    // With no packs the model would report the result as a sample, as the next test shows, and the
    // wording expected below would be the wrong one.
    ASSERT_GT(expected.packsTotal, 0);

    verify(Verification::Depth::deep());
    EXPECT_EQ(model->phase().kind(), Phase::Kind::open);
    ASSERT_TRUE(model->maintenance().verifiedAt());
    // The clock's time is brought to the repository's precision before comparing, so that a
    // fraction lost in recording cannot make the recorded date look earlier than the check.
    EXPECT_GE(*model->maintenance().verifiedAt(), clock.now().repositoryPrecision());
    EXPECT_EQ(model->maintenance().verificationSummary(),
              VerificationWording::everythingIntact(expected.packsTotal, expected.bytesRead));
    EXPECT_FALSE(model->maintenance().damageFound());

    // The date belongs to the last deep check. A sample that finds nothing replaces the summary
    // but must leave this date as it is, since it did not read the whole backup.
    const Date deepEnd = *model->maintenance().verifiedAt();
    verify(Verification::Depth::sampling(0.05));
    EXPECT_EQ(model->maintenance().verifiedAt(), deepEnd);
    EXPECT_EQ(model->maintenance().verificationSummary(),
              VerificationWording::sampleFoundNothing());
    EXPECT_EQ(noticesOf(Notifications::Event::Kind::verificationFoundDamage), 0u);
}

// Nothing is backed up here, so the deep check has no pack to read and proves nothing about stored
// content. The date is set by hand beforehand: if it is still Date(5) afterwards, the check
// neither cleared it nor moved it to the present.
TEST_F(VerifyingTest, AHealthyDeepCheckOfABackupWithoutPiecesIsOnlyASample) {
    model->maintenance().setVerifiedAt(Date(5));
    verify(Verification::Depth::deep());
    EXPECT_EQ(model->maintenance().verifiedAt(), Date(5));
    EXPECT_EQ(model->maintenance().verificationSummary(),
              VerificationWording::sampleFoundNothing());
}

TEST_F(VerifyingTest, DamageClearsTheDateAndIsToldOnceInWords) {
    // A healthy check comes first so that there is a date for the second one to clear. It also
    // shows that the single notice counted below comes from the damage and not from checking as
    // such.
    threeBackups();
    verify(Verification::Depth::deep());
    ASSERT_TRUE(model->maintenance().verifiedAt());
    damage(packFiles(repositoryFolder()).front());

    verify(Verification::Depth::deep());
    EXPECT_EQ(model->phase().kind(), Phase::Kind::open);
    EXPECT_TRUE(model->maintenance().damageFound());
    EXPECT_EQ(model->maintenance().verifiedAt(), std::nullopt);
    EXPECT_EQ(noticesOf(Notifications::Event::Kind::verificationFoundDamage), 1u);
    ASSERT_TRUE(model->maintenance().verificationSummary());
    // rfind with position 0 can match at the very start only, so a result of 0 means the summary
    // begins with this sentence. What follows it, such as the number of files affected, is left
    // open here.
    EXPECT_EQ(
        model->maintenance().verificationSummary()->rfind("1 piece is damaged or missing.", 0), 0u)
        << *model->maintenance().verificationSummary();
    // The part of the model that restores must see the same finding, without a check of its own.
    EXPECT_FALSE(model->restoring().newestBackupLooksHealthy());
}

// Calls the wording directly on reports built by hand, so file counts and unreachable folders can
// be chosen freely, without damaging a repository until it yields them.
TEST(DescribingDamage, CountsPiecesFilesAndWhatCannotBeReached) {
    // The text does not name the pack, so one id serves all cases. Two entries with the same id
    // still count as two pieces.
    const PackID pack = *PackID::fromBytes(std::vector<std::uint8_t>(32, 7));
    const std::string tail =
        " If you have this backup in another location, those files may still be intact there.";
    auto damaged = [&](std::int64_t files, std::vector<std::string> unreachable) {
        Verification::Damage damage(pack, "bad");
        damage.affectedFileCount = files;
        damage.unreachableSubtrees = std::move(unreachable);
        return damage;
    };
    struct Case {
        std::vector<Verification::Damage> damaged;
        std::string expected;
    };
    // File counts are added up over the pieces: 10 and 4 give 14, while a total of 0 leaves the
    // sentence about files out. Unreachable folders are gathered from all pieces, joined by commas
    // and put before the file count, so the last case names Photos and Music/Old and then 1 file,
    // from 1 + 0. Singular and plural follow each number on its own.
    const std::vector<Case> cases = {
        {{damaged(10, {}), damaged(4, {})},
         "2 pieces are damaged or missing. 14 files affected." + tail},
        {{damaged(0, {})}, "1 piece is damaged or missing." + tail},
        {{damaged(1, {"Photos"}), damaged(0, {"Music/Old"})},
         "2 pieces are damaged or missing. Some of this backup cannot be reached at all: Photos, "
         "Music/Old. 1 file affected." +
             tail},
    };
    for (const auto& each : cases) {
        Verification::Report report;
        report.damaged = each.damaged;
        EXPECT_EQ(Maintenance::describeDamage(report), each.expected);
    }
}

// A version an earlier release made holds a file recorded with its size and none of
// its content: a deep check says which version, how many files, what a restore does
// and where else they may be; the packs are whole, so nothing counts as damage.
TEST_F(VerifyingTest, AVersionHoldingFilesWhoseContentWasNotStoredIsNamedByItsDate) {
    backUp({{"kept.txt", "kept"}});
    // An hour apart, so the two versions have different dates in the text as well. With the same
    // date the summary could mean either of them and the test would not notice.
    clock.set(clock.now().addingTimeInterval(3600));
    {
        // Writes the version straight into the repository, past the model's own backup, because
        // the entry has to be put together by hand.
        RepositoryBackupTarget target(*model->repository());
        TreeBuilder builder;
        TreeObject::Entry moved;
        moved.name = {'m', 'o', 'v', 'e', 'd'};
        moved.status = TreeObject::Status::unstable;
        moved.mode = 0644;
        moved.size = 5000;
        // The list of content is set but empty while the size says 5,000 bytes. Together with the
        // unstable status this makes the entry a file recorded without its content.
        moved.contentBlobs = std::vector<BlobID>{};
        builder.addFile(moved);
        model->repository()->commit(builder.finish(target), {}, SnapshotStats{}, {}, "Mac", {},
                                    std::nullopt, clock.now());
    }
    // The commit went past the model, so its list of versions must be read again before the new
    // one can be found at position 1.
    model->refresh();
    ASSERT_EQ(model->summary().snapshots.size(), 2u);

    verify(Verification::Depth::deep());
    // A version that lacks content is told in the summary and nowhere else: the check still counts
    // as healthy and records its date.
    EXPECT_FALSE(model->maintenance().damageFound());
    EXPECT_TRUE(model->maintenance().verifiedAt());
    ASSERT_TRUE(model->maintenance().verificationSummary());
    const std::string said =
        "The version of " + model::mediumDateShortTime(model->summary().snapshots[1].createdAt) +
        " holds 1 file whose content was not stored when it was made. An earlier release could "
        "record a file that was moved, saved over or removed during a backup without its "
        "content. A restore of such a version names those files and leaves them out; if you "
        "need them, take them from this computer or from a later version.";
    // Searches for the passage instead of comparing the whole summary, since the passage may have
    // other sentences around it.
    EXPECT_NE(model->maintenance().verificationSummary()->find(said), std::string::npos)
        << *model->maintenance().verificationSummary();
}

TEST(DescribingContentNotStored, NamesAFewVersionsByDateAndCountsTheRest) {
    std::vector<model::SnapshotRow> rows;
    Verification::Report report;
    // With nothing to tell the result is an empty string, not a sentence about zero versions.
    EXPECT_EQ(Maintenance::describeContentNotStored(report, rows), "");
    // Version i is dated i days after the first and lacks i + 1 files, so the date and the count
    // in the text each show which version is meant.
    for (int i = 0; i < 5; ++i) {
        const model::SnapshotRow row{
            SnapshotID(UUID::random()), Date(800'000'000 + 86'400.0 * i), 0, 0, 0, {}, {}};
        rows.push_back(row);
        report.contentNotStored.push_back({row.id, static_cast<std::uint64_t>(i + 1)});
    }
    // This id matches no row, so there is no date to name it by. It must still be told, as
    // "another version", with its count of 2 files unchanged.
    report.contentNotStored[1].snapshot = SnapshotID(UUID::random());  // not listed here
    const auto date = [&](int i) { return model::mediumDateShortTime(rows[i].createdAt); };
    // Of five versions the first three are named in report order, with 1, 2 and 3 files, and the
    // remaining two are gathered as "2 more". The position 0 ties the match to the start of the
    // text; the explanation after it is not compared.
    EXPECT_EQ(
        Maintenance::describeContentNotStored(report, rows)
            .rfind("5 versions hold files whose content was not stored when they were made: those "
                   "of " +
                       date(0) + " (1 file), another version (2 files), " + date(2) +
                       " (3 files) and 2 more. An earlier release",
                   0),
        0u)
        << Maintenance::describeContentNotStored(report, rows);
}

// Runs the same failing check twice, first as a scheduled one and then as one the person started.
// Both must leave an explanation in the summary, but only the second may move the model out of the
// open phase.
TEST_F(VerifyingTest, ACheckThatCannotRunFailsOnlyWhenThePersonAskedForIt) {
    auto local = std::make_shared<LocalFolderDestination>(
        DestinationID(UUID::random()), DestinationKind::localFolder(), repositoryFolder(),
        std::nullopt, LocalFolderDestination::Preparation::readingOnly);
    auto faulty = std::make_shared<FaultInjectingDestination>(local);
    threeBackups();
    // Opens the same repository a second time through the wrapper, with the keys of the one
    // already open. The backups are made before this and the fault is set after it, so neither of
    // them runs into the error.
    const auto repository = Repository::open(faulty, model->repository()->keys(), model->device(),
                                             "test", std::nullopt, Repository::Access::readWrite)
                                .repository;
    // The model has to work on the wrapped repository from here on; checks on its former one would
    // go past the fault.
    model->useRepository(repository, repositoryFolder());
    // The failure starts at the next list call, counted from those already made. If opening had
    // listed 4 times, the fifth call would be the first to fail. This keeps the test independent
    // of how often opening lists.
    faulty->failCall(FaultInjectingDestination::Operation::list,
                     faulty->callCount(FaultInjectingDestination::Operation::list) + 1,
                     DestinationError::permissionDenied(RepositoryLayout::packsDirectory()), 1000);
    // Put there so that a scheduled check which ends quietly, without telling its result, can be
    // recognised: the text would still be "earlier".
    model->maintenance().setVerificationSummary("earlier");

    verify(Verification::Depth::deep(), Maintenance::VerificationStart::bySchedule);
    EXPECT_EQ(model->phase().kind(), Phase::Kind::open);
    ASSERT_TRUE(model->maintenance().verificationSummary());
    EXPECT_NE(model->maintenance().verificationSummary(), "earlier");

    // The default start is byPerson. The failure carries the same text as the summary, so the
    // person reads one explanation in both places.
    verify(Verification::Depth::deep());
    ASSERT_EQ(model->phase().kind(), Phase::Kind::failed);
    EXPECT_EQ(model->phase().failure(), *model->maintenance().verificationSummary());
}

TEST_F(VerifyingTest, ABackupRenamedAwayIsUnreachableAndNothingIsJudgedDamaged) {
    threeBackups();
    // Renaming takes the folder from its path but leaves each file whole, so the same backup can
    // be put back at the end and must then be found intact.
    fs::rename(repositoryFolder(), folder / "moved away");
    const std::string unreachable =
        "This backup cannot be reached right now: its folder is missing or its drive or server "
        "is not connected. Nothing was checked, and nothing in it is judged damaged. Once it is "
        "back, check it again.";
    // Unlike the refused listing in the test before, a missing folder does not lead to the failed
    // phase even when the person asked for the check.
    for (const auto start :
         {Maintenance::VerificationStart::bySchedule, Maintenance::VerificationStart::byPerson}) {
        verify(Verification::Depth::deep(), start);
        EXPECT_FALSE(model->maintenance().damageFound());
        EXPECT_EQ(noticesOf(Notifications::Event::Kind::verificationFoundDamage), 0u);
        // Either check keeps the backup open, where every state says why.
        EXPECT_EQ(model->phase().kind(), Phase::Kind::open);
        EXPECT_EQ(model->maintenance().verificationSummary(), unreachable);
        EXPECT_EQ(model->unreachableWarning(), unreachable);
    }

    // Every state says so: the headline, the tray, the banner's cause.
    const auto headline = ScreenStanding::headline(model::ModelStatus::conditions(*model));
    // The same cause is read through the headline, the menu bar line and the warning, because each
    // is asked for through a call of its own and one could fall behind the others.
    EXPECT_EQ(headline.text, "Your backup cannot be reached");
    EXPECT_EQ(headline.tone, ScreenStanding::Tone::attention);
    EXPECT_EQ(model::ModelStatus::menuBar(*model).line, "Your backup cannot be reached");
    EXPECT_EQ(model::ModelStatus::mostUrgentWarning(*model), unreachable);
    // A backup then names the same cause, not a lock note, and writes nothing where the
    // folder was.
    model->addSource(source);
    model->startBackup();
    // Waits until the backup's task is gone before looking at its effects. The limit of 60 seconds
    // turns a backup that hangs on the missing folder into a failed test instead of an endless
    // one.
    ASSERT_TRUE(
        testing::waitUntil([&] { return !model->work().hasTask(); }, std::chrono::seconds(60)));
    finish();
    EXPECT_EQ(model->unreachableWarning(), unreachable);
    EXPECT_EQ(model->lockWarning(), std::nullopt);
    // A folder created anew here would be in the way when the real one is moved back below.
    EXPECT_FALSE(fs::exists(repositoryFolder()));
    // Looking again while it is away changes nothing.
    model->lookForBackupAgain();
    finish();
    EXPECT_EQ(model->unreachableWarning(), unreachable);

    // Back in place, the next look finds it without a click, and the next check reads it
    // whole and finds it intact.
    fs::rename(folder / "moved away", repositoryFolder());
    model->lookForBackupAgain();
    finish();
    EXPECT_EQ(model->unreachableWarning(), std::nullopt);
    // Rules out the old line without naming a new one, as what the menu bar says next depends on
    // the model's other conditions.
    EXPECT_NE(model::ModelStatus::menuBar(*model).line, "Your backup cannot be reached");
    verify(Verification::Depth::deep());
    EXPECT_FALSE(model->maintenance().damageFound());
    EXPECT_TRUE(model->maintenance().verifiedAt());
}

TEST_F(VerifyingTest, ThreeDamagedPiecesAreRepairedFromACopyAndCheckedAgain) {
    threeBackups();
    const std::string copy = folder / "copy";
    // Copied while the backup is whole, so the copy holds a good version of each pack damaged
    // later. Copying after the damage would leave nothing to repair from.
    fs::copy(repositoryFolder(), copy, fs::copy_options::recursive);
    const auto there = model::Locations::Location::folder(copy);

    // Nothing damaged: the copy is not even read.
    const auto before = contents(copy);
    model->maintenance().planRepair(there);
    finish();
    // Planning with nothing to mend ends in a sentence and leaves no plan behind, so there is
    // nothing that could be carried out.
    EXPECT_EQ(model->maintenance().repairSummary(), "Nothing needs repairing.");
    EXPECT_EQ(model->maintenance().repairPlan(), std::nullopt);
    EXPECT_EQ(contents(copy), before);

    // The files change on disk without word to the model, and no check runs in between, so
    // planning has to find the damage by itself.
    damageThreePacks();
    model->maintenance().planRepair(there);
    finish();
    ASSERT_TRUE(model->maintenance().repairPlan());
    // All three damaged packs are whole in the copy, so all three are repairable and none is lost.
    // The source is named by the last part of its path.
    EXPECT_EQ(model->maintenance().repairPlan()->repairable.size(), 3u);
    EXPECT_TRUE(model->maintenance().repairPlan()->lostEverywhere.empty());
    EXPECT_EQ(model->maintenance().repairPlan()->sourceName, "copy");
    EXPECT_EQ(contents(copy), before);

    // Works from the plan made just before, so planning has to come first and to have finished.
    // The location is passed again because the good content is now read from it.
    model->maintenance().carryOutRepair(there);
    finish();
    EXPECT_EQ(model->maintenance().repairSummary(), "3 pieces repaired.");
    EXPECT_EQ(model->maintenance().repairPlan(), std::nullopt);
    EXPECT_EQ(model->phase().kind(), Phase::Kind::open);
    EXPECT_FALSE(model->maintenance().damageFound());
    // The test itself has not called verify(), so this date comes from the check that follows the
    // repair.
    EXPECT_TRUE(model->maintenance().verifiedAt());
    // Compared with the state before the first plan, so this covers both planning and repairing:
    // neither may change, add or remove a file in the copy.
    EXPECT_EQ(contents(copy), before);
}

// Every file below a folder with its content, by its path inside the folder.
std::map<std::string, std::string> tree(const std::string& folder) {
    // Cuts the folder off each path, so trees in different places can be compared: a.txt in the
    // source and a.txt in a restored folder get the same key.
    std::map<std::string, std::string> found;
    for (const auto& [path, content] : contents(folder))
        found[fs::relative(path, folder).string()] = content;
    return found;
}

// The index file that places `snapshot`'s root, removed, as a lost file would leave it.
void loseIndexFileOf(const std::string& repository, const Repository& open,
                     const SnapshotID& snapshot) {
    // Finds the right file by trial. Each index file is removed in turn and the rest are read: if
    // the root is no longer found, that file stays removed and the search ends; otherwise its
    // saved bytes are written back and the next one is tried. On success exactly one file is
    // missing. If two files listed the root, taking away one would not hide it, and the helper
    // would report a failure.
    const auto root = *BlobID::fromBytes(open.snapshot(snapshot).rootTree);
    const BlobCipher cipher(open.keys(), open.config().blobSealing());
    LocalFolderDestination folder(DestinationID(UUID::random()), DestinationKind::localFolder(),
                                  repository, std::nullopt,
                                  LocalFolderDestination::Preparation::readingOnly);
    // The loop runs over a finished map in memory, not over the directory, so removing and
    // rewriting files does not disturb it.
    for (const auto& [path, saved] : contents(repository + "/index")) {
        fs::remove(path);
        if (!readIndexFiles(folder, cipher).contains(root)) return;
        std::ofstream(path, std::ios::binary) << saved;
    }
    ADD_FAILURE() << "no index file holds the snapshot's root";
}

// Remove one index file from a backup of three: the next opening for writing lists its
// pieces again, every backup comes back byte for byte, the check and the notice say
// what was found, and repairing writes the index file anew.
TEST_F(VerifyingTest, ALostIndexFileLosesNoBackupAndWhatWasFoundIsToldAndRepaired) {
    // Keeps the id of each version and the state of the source folder right after it was backed
    // up. That is why threeBackups() is not used here: each restore is compared with what its own
    // version should hold.
    std::vector<SnapshotID> snapshots;
    std::vector<std::map<std::string, std::string>> expected;
    for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
             {"a.txt", "first " + std::string(3000, 'a')},
             {"b.txt", "second " + std::string(3000, 'b')},
             {"c.txt", "third " + std::string(3000, 'c')}}) {
        snapshots.push_back(backUp({{name, content}}));
        expected.push_back(tree(source));
    }
    // Counted before the loss, so the repair can be held to the same number at the end.
    const std::size_t indexFiles = contents(repositoryFolder() + "/index").size();
    loseIndexFileOf(repositoryFolder(), *model->repository(), snapshots[1]);

    // An assertion that fails inside restart() ends restart() alone. The wrapper makes such a
    // failure end the test too, before it works with a model that did not open.
    ASSERT_NO_FATAL_FAILURE(restart());
    const std::string parent = folder / "restored";
    fs::create_directories(parent);
    // All three versions are restored, not just the one whose index file was lost, since the older
    // and the newer one must not suffer from it either.
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
        model->restoring().restore(snapshots[i], parent);
        finish();
        ASSERT_TRUE(model->restoring().restoreOutcome()) << i;
        EXPECT_TRUE(model->restoring().restoreOutcome()->didEverythingCome) << i;
        EXPECT_EQ(tree(model->restoring().restoreOutcome()->folder), expected[i]) << i;
    }

    verify(Verification::Depth::deep());
    // The packs are whole, so this is a healthy check with a date. The gap in the index is told by
    // a sentence in the summary and a notice of its own kind, and the damage notice must stay
    // away.
    EXPECT_FALSE(model->maintenance().damageFound());
    EXPECT_TRUE(model->maintenance().verifiedAt());
    ASSERT_TRUE(model->maintenance().verificationSummary());
    EXPECT_NE(model->maintenance().verificationSummary()->find(
                  "1 piece is not listed in this backup's index, as after an interrupted backup or "
                  "a lost index file. Repairing lists what it holds again from its own contents."),
              std::string::npos)
        << *model->maintenance().verificationSummary();
    ASSERT_EQ(noticesOf(Notifications::Event::Kind::indexFoundIncomplete), 1u);
    EXPECT_EQ(notices.back(), Notifications::Event::indexFoundIncomplete(1));
    EXPECT_EQ(noticesOf(Notifications::Event::Kind::verificationFoundDamage), 0u);

    // The backup is its own source here. What the index lacks can be read from the packs that are
    // already in place, so no second location is needed.
    const auto here = model::Locations::Location::folder(repositoryFolder());
    model->maintenance().planRepair(here);
    finish();
    ASSERT_TRUE(model->maintenance().repairPlan());
    // Unlisted pieces are kept apart from repairable ones: their content is present and needs
    // listing again, while a repairable piece takes its content from the other location.
    EXPECT_EQ(model->maintenance().repairPlan()->unindexed.size(), 1u);
    EXPECT_TRUE(model->maintenance().repairPlan()->repairable.empty());
    EXPECT_EQ(model->maintenance().repairSummary(),
              "1 piece missing from this backup's index can be listed in it again from its own "
              "contents.");
    model->maintenance().carryOutRepair(here);
    finish();
    EXPECT_EQ(model->maintenance().repairSummary(), "1 piece listed in the index again.");
    EXPECT_EQ(model->maintenance().repairPlan(), std::nullopt);
    EXPECT_EQ(contents(repositoryFolder() + "/index").size(), indexFiles);
    // Checked once more directly, after the repair, to get the figures for the wording. The
    // summary must now be the plain one for an intact backup, without the sentence about the
    // index.
    const auto report = RepositoryDamage::verify(*model->repository(), Verification::Depth::deep(),
                                                 clock.now().repositoryPrecision());
    EXPECT_EQ(model->maintenance().verificationSummary(),
              VerificationWording::everythingIntact(report.packsTotal, report.bytesRead));
    // The repair has written to the backup by now; a lock file left behind could hold up whoever
    // writes next.
    EXPECT_FALSE(fs::exists(repositoryFolder() + "/" + RepositoryLayout::lockFile().description()));
}

// A version whose record no longer reads is no damaged piece, yet it is told in the
// summary and the notice, and the repair plan says it cannot be mended from here.
TEST_F(VerifyingTest, AVersionThatCannotBeRestoredIsToldAndPlannedFor) {
    threeBackups();
    const SnapshotID second = model->summary().snapshots.at(1).id;
    // Hits the version's own record instead of a pack. The packs stay whole, so the notice below
    // counts 0 pieces and 1 version, and the summary speaks of the version alone.
    damage(repositoryFolder() + "/" + RepositoryLayout::snapshot(second).description());

    verify(Verification::Depth::deep());
    EXPECT_TRUE(model->maintenance().damageFound());
    EXPECT_EQ(model->maintenance().verifiedAt(), std::nullopt);
    EXPECT_EQ(model->maintenance().verificationSummary(),
              "1 version of this backup cannot be restored whole: its record cannot be read. If "
              "you have this backup in another location, those files may still be intact there.");
    ASSERT_EQ(noticesOf(Notifications::Event::Kind::verificationFoundDamage), 1u);
    EXPECT_EQ(notices.back(), Notifications::Event::verificationFoundDamage(0, 1));
    EXPECT_EQ(Notifications::message(notices.back())->body.rfind("1 version of this backup", 0),
              0u);

    const std::string copy = folder / "copy";
    // Copied after the damage, unlike in the repair tests above, so the copy has the same
    // unreadable record and offers no way to mend it. A plan is still made, to carry the count of
    // such versions, but it cannot be carried out.
    fs::copy(repositoryFolder(), copy, fs::copy_options::recursive);
    model->maintenance().planRepair(model::Locations::Location::folder(copy));
    finish();
    ASSERT_TRUE(model->maintenance().repairPlan());
    EXPECT_FALSE(model->maintenance().repairPlan()->canRepair());
    EXPECT_EQ(model->maintenance().repairPlan()->unrestorableVersions, 1);
    EXPECT_EQ(model->maintenance().repairSummary(),
              "1 version of this backup cannot be restored whole, and repairing cannot mend it "
              "from here. Another location, if you have one, may still have it whole.");
}

// The last check's date and result belong to the backup: a restart shows them again,
// and the score does not drop; another backup opened shows none of them.
TEST_F(VerifyingTest, TheLastCheckIsShownAgainAfterARestart) {
    threeBackups();
    verify(Verification::Depth::deep());
    // Date, summary and score are taken before the restart, as the values the reopened backup has
    // to show again without a new check.
    const auto checked = model->maintenance().verifiedAt();
    const auto summary = model->maintenance().verificationSummary();
    ASSERT_TRUE(checked);
    const auto points = model::ModelStatus::protectionScore(*model).points;

    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_EQ(model->maintenance().verifiedAt(), checked);
    EXPECT_EQ(model->maintenance().verificationSummary(), summary);
    EXPECT_FALSE(model->maintenance().damageFound());
    EXPECT_EQ(model::ModelStatus::protectionScore(*model).points, points);

    // A bad result must outlast a restart as well. If it were forgotten, a damaged backup would
    // look merely unchecked.
    damage(packFiles(repositoryFolder()).front());
    verify(Verification::Depth::deep());
    const auto damaged = model->maintenance().verificationSummary();
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_TRUE(model->maintenance().damageFound());
    EXPECT_EQ(model->maintenance().verifiedAt(), std::nullopt);
    EXPECT_EQ(model->maintenance().verificationSummary(), damaged);

    // A second backup that has not been checked. Opened right after a damaged one, it must show no
    // date, no summary and no damage, which proves that results are kept for each backup and not
    // for the model as a whole.
    const auto other = create(folder / "other");
    openFolder(folder / "other", other.recoveryKey);
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    EXPECT_FALSE(model->maintenance().damageFound());
    EXPECT_EQ(model->maintenance().verifiedAt(), std::nullopt);
    EXPECT_EQ(model->maintenance().verificationSummary(), std::nullopt);
}

// A copy on another computer is reached through the location list, never read as a
// folder named after its label, and nothing is written to it.
TEST_F(VerifyingTest, ACopyElsewhereIsReachedAsTheListReachesItAndOnlyRead) {
    threeBackups();
    const std::string copy = folder / "copy";
    fs::copy(repositoryFolder(), copy, fs::copy_options::recursive);
    const auto before = contents(copy);
    // Saved under the computer's name before planning, because connecting needs it. It is stored
    // as text of 44 characters, so the size of 32 expected in the callback shows that it arrives
    // decoded.
    applicationSecrets.save(Base64::encode(std::vector<std::uint8_t>(32, 7)), "mac:Studio");
    int connections = 0;
    // Takes the place of a network connection: the "computer" is answered with the local copy, and
    // each connection is counted. The callback refers to variables of this test, so it must not be
    // called after the test ends.
    model->locations().services().connectComputer = [&](const PairedComputer& mac,
                                                        std::span<const std::uint8_t> secret) {
        ++connections;
        EXPECT_EQ(mac.name, "Studio");
        EXPECT_EQ(secret.size(), 32u);
        return std::make_shared<LocalFolderDestination>(
            DestinationID(UUID::random()), DestinationKind::localFolder(), copy, std::nullopt,
            LocalFolderDestination::Preparation::preparing);
    };
    // The path is no more than the label. With `mac` set the location has to be reached through
    // connectComputer; code that took the path at its word would look for a folder "Studio" in the
    // working directory, and the last line of the test shows that none was created.
    auto there = model::Locations::Location::folder("Studio");
    there.mac = PairedComputer{"Studio"};

    damageThreePacks();
    model->maintenance().planRepair(there);
    finish();
    ASSERT_TRUE(model->maintenance().repairPlan())
        << model->maintenance().repairSummary().value_or("");
    EXPECT_EQ(model->maintenance().repairPlan()->repairable.size(), 3u);
    model->maintenance().carryOutRepair(there);
    finish();
    EXPECT_EQ(model->maintenance().repairSummary(), "3 pieces repaired.");
    EXPECT_FALSE(model->maintenance().damageFound());
    // One connection for planning and one for repairing: each step reaches the copy afresh.
    EXPECT_EQ(connections, 2);
    EXPECT_EQ(contents(copy), before);
    EXPECT_FALSE(fs::exists("Studio"));
}

TEST_F(VerifyingTest, PiecesDamagedInTheCopyTooAreLostEverywhereAndNotRepaired) {
    threeBackups();
    const std::string copy = folder / "copy";
    fs::copy(repositoryFolder(), copy, fs::copy_options::recursive);
    // Both lists are sorted and the copy has the same files, so front() is the same pack on each
    // side. Damaging different packs would leave each one repairable from the other location.
    damage(packFiles(repositoryFolder()).front());
    damage(packFiles(copy).front());
    const auto there = model::Locations::Location::folder(copy);
    model->maintenance().planRepair(there);
    finish();
    ASSERT_TRUE(model->maintenance().repairPlan());
    EXPECT_TRUE(model->maintenance().repairPlan()->repairable.empty());
    EXPECT_EQ(model->maintenance().repairPlan()->lostEverywhere.size(), 1u);
    // Kept to show that carrying out a plan with nothing repairable leaves the explanation
    // standing and does not claim a repair.
    const auto summary = model->maintenance().repairSummary();
    model->maintenance().carryOutRepair(there);
    finish();
    EXPECT_EQ(model->maintenance().repairSummary(), summary);  // nothing to do, nothing changed

    // A location that holds no backup ends planning with a sentence.
    const auto nowhere = model::Locations::Location::folder(folder / "nowhere");
    model->maintenance().planRepair(nowhere);
    finish();
    ASSERT_TRUE(model->maintenance().repairSummary());
    // A summary was already there from the plan before, so having one proves little; it has to
    // differ to show that this attempt wrote its own.
    EXPECT_NE(model->maintenance().repairSummary(), summary);
    // Looking for a backup in a missing folder must not create the folder.
    EXPECT_FALSE(fs::exists(folder / "nowhere"));
}

}  // namespace
}  // namespace tandrel::verifyingTests
