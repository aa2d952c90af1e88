// Checking the open backup through the model and mending it from a copy at another
// location, on real repositories in scratch folders.

#include "Apps/TandrelMac/tests/MaintenanceFixture.hpp"
#include "TandrelRepository/format/RepositoryLayout.hpp"
#include "TandrelTransfer/PairedMac.hpp"
#include "core/policy/VerificationSchedule.hpp"
#include "core/util/Base64.hpp"
#include "storage/LocalFolderDestination.hpp"
#include "storage/testing/FaultInjectingDestination.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tandrel::verifyingTests {
namespace {

namespace fs = std::filesystem;
using model::Phase;
using model::ProtectionModel;
using testing::MaintenanceTest;

// Lists the pack files at any depth below packs, sorted because directory iteration has no fixed
// order. The sorting also means that front() names the same relative file in a repository and in
// its copy, which the test for pieces lost everywhere depends on. The packs folder must exist, or
// the iterator throws.
std::vector<std::string> packFiles(const std::string& repository) {
    std::vector<std::string> packs;
    for (const auto& entry : fs::recursive_directory_iterator(repository + "/packs"))
        if (entry.is_regular_file()) packs.push_back(entry.path().string());
    std::sort(packs.begin(), packs.end());
    return packs;
}

// Overwrites the bytes at offsets 40 and 41 in place, so the file keeps its name and length and
// only its content is wrong. Opening with both in and out matters: out alone would empty the file.
// Damaging the same file twice writes the same two bytes again.
void damage(const std::string& pack) {
    std::fstream file(pack, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(40);
    file.put('\x5a');
    file.put('\xa5');
}

// Every file below a folder with its content, to show a folder was left alone.
std::map<std::string, std::string> contents(const std::string& folder) {
    // Keys are full paths, so two results can be compared only when they come from the same
    // folder.
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Only regular files count; an added empty folder would not show up as a difference.
        if (!entry.is_regular_file()) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        found[entry.path().string()] = std::string(std::istreambuf_iterator<char>(file), {});
    }
    return found;
}

class VerifyingTest : public MaintenanceTest {
protected:
    // Three backups, each with content of its own, so each wrote packs of its own.
    void threeBackups() {
        backUp({{"a.txt", "first " + std::string(3000, 'a')}});
        backUp({{"b.txt", "second " + std::string(3000, 'b')}});
        backUp({{"c.txt", "third " + std::string(3000, 'c')}});
    }
    // Starts a check and runs it to its end. The phase is read between the two calls because it
    // must already be verifying when verify() returns. The start matters when a check cannot run:
    // byPerson, the default, ends in the failed phase, while bySchedule returns to open.
    void verify(Verification::Depth depth, ProtectionModel::VerificationStart start =
                                               ProtectionModel::VerificationStart::byPerson) {
        model->verify(depth, start);
        EXPECT_EQ(model->phase().kind(), Phase::Kind::verifying);
        finish();
    }
    std::string repositoryFolder() { return folder / "backup"; }
    void damageThreePacks() {
        const auto packs = packFiles(repositoryFolder());
        // Protects the loop's use of packs[2]. A failed ASSERT leaves only this helper, not the
        // test that called it.
        ASSERT_GE(packs.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i)
            damage(packs[i]);
    }
};

TEST_F(VerifyingTest, AHealthyDeepCheckRecordsItsEndAndASampleChangesNothing) {
    threeBackups();
    // A check made directly on the repository supplies the counts that the model's summary must
    // report, and shows that there are packs to read at all.
    const auto expected = model->repository()->verify(Verification::Depth::deep(), clock.now());
    ASSERT_TRUE(expected.isHealthy());
    ASSERT_GT(expected.packsTotal, 0);

    verify(Verification::Depth::deep());
    EXPECT_EQ(model->phase().kind(), Phase::Kind::open);
    ASSERT_TRUE(model->verifiedAt());
    EXPECT_GE(*model->verifiedAt(), clock.now().repositoryPrecision());
    EXPECT_EQ(model->verificationSummary(),
              VerificationWording::everythingIntact(expected.packsTotal, expected.bytesRead));
    EXPECT_FALSE(model->damageFound());

    // Kept to show that the sample below replaces the summary but leaves the date of the last deep
    // check alone.
    const Date deepEnd = *model->verifiedAt();
    verify(Verification::Depth::sampling(0.05));
    EXPECT_EQ(model->verifiedAt(), deepEnd);
    EXPECT_EQ(model->verificationSummary(), VerificationWording::sampleFoundNothing());
    EXPECT_EQ(noticesOf(Notifications::Event::Kind::verificationFoundDamage), 0u);
}

TEST_F(VerifyingTest, AHealthyDeepCheckOfABackupWithoutPiecesIsOnlyASample) {
    // No backup is made in this test, so the deep check has no packs to read. The recognisable
    // date must survive, since a check that read nothing proves nothing, and the summary uses the
    // wording of a sample.
    model->setVerifiedAt(Date(5));
    verify(Verification::Depth::deep());
    EXPECT_EQ(model->verifiedAt(), Date(5));
    EXPECT_EQ(model->verificationSummary(), VerificationWording::sampleFoundNothing());
}

TEST_F(VerifyingTest, DamageClearsTheDateAndIsToldOnceInWords) {
    threeBackups();
    // A healthy check first sets the date, so that the later one can be seen to clear it.
    verify(Verification::Depth::deep());
    ASSERT_TRUE(model->verifiedAt());
    damage(packFiles(repositoryFolder()).front());

    verify(Verification::Depth::deep());
    EXPECT_EQ(model->phase().kind(), Phase::Kind::open);
    EXPECT_TRUE(model->damageFound());
    EXPECT_EQ(model->verifiedAt(), std::nullopt);
    EXPECT_EQ(noticesOf(Notifications::Event::Kind::verificationFoundDamage), 1u);
    ASSERT_TRUE(model->verificationSummary());
    // rfind with position 0 tests for a prefix; the rest of the sentence depends on how many files
    // the damaged pack held.
    EXPECT_EQ(model->verificationSummary()->rfind("1 piece is damaged or missing.", 0), 0u)
        << *model->verificationSummary();
    EXPECT_FALSE(model->newestBackupLooksHealthy());
}

TEST(DescribingDamage, CountsPiecesFilesAndWhatCannotBeReached) {
    // The damage entries in this test share one pack ID, so the expected "2 pieces" shows that
    // entries are counted, not distinct packs.
    const PackID pack = *PackID::fromBytes(std::vector<std::uint8_t>(32, 7));
    const std::string tail =
        " If you have this backup in another location, those files may still be intact there.";
    auto damaged = [&](std::int64_t files, std::vector<std::string> unreachable) {
        // The reason "bad" appears in none of the expected sentences: it is not part of what the
        // person is told.
        Verification::Damage damage(pack, "bad");
        damage.affectedFileCount = files;
        damage.unreachableSubtrees = std::move(unreachable);
        return damage;
    };
    struct Case {
        std::vector<Verification::Damage> damaged;
        std::string expected;
    };
    // In the first case 10 + 4 gives 14 files. In the second the sum is 0 and the sentence about
    // files is left out. In the third the unreachable folders of both entries are joined in order,
    // and 1 + 0 gives the singular "1 file".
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
        EXPECT_EQ(ProtectionModel::describeDamage(report), each.expected);
    }
}

TEST_F(VerifyingTest, ACheckThatCannotRunFailsOnlyWhenThePersonAskedForIt) {
    auto local = std::make_shared<LocalFolderDestination>(
        DestinationID(UUID::random()), DestinationKind::localFolder(), repositoryFolder(),
        std::nullopt, LocalFolderDestination::Preparation::readingOnly);
    // Wraps a second view of the same folder, so that listing can be made to fail while the files
    // stay intact.
    auto faulty = std::make_shared<FaultInjectingDestination>(local);
    threeBackups();
    // Reuses the keys and device of the repository the model already has open.
    const auto repository = Repository::open(faulty, model->repository()->keys(), model->device(),
                                             "test", std::nullopt, Repository::Access::readWrite)
                                .repository;
    // From here the model's checks go through the faulty destination.
    model->useRepository(repository, repositoryFolder());
    // Opening the repository may already have listed, so the failure is set relative to the calls
    // so far: after 2 calls it would begin at the 3rd. Set up before the opening, it could hit
    // that instead of the check.
    faulty->failCall(FaultInjectingDestination::Operation::list,
                     faulty->callCount(FaultInjectingDestination::Operation::list) + 1,
                     DestinationError::permissionDenied(RepositoryLayout::packsDirectory()), 1000);
    // A known text, so that the scheduled check can be seen to replace it.
    model->setVerificationSummary("earlier");

    // A scheduled check that cannot run leaves the model usable and puts the reason only in the
    // summary.
    verify(Verification::Depth::deep(), ProtectionModel::VerificationStart::bySchedule);
    EXPECT_EQ(model->phase().kind(), Phase::Kind::open);
    ASSERT_TRUE(model->verificationSummary());
    EXPECT_NE(model->verificationSummary(), "earlier");

    // The same failure, asked for by a person, ends in the failed phase with the same sentence as
    // the summary.
    verify(Verification::Depth::deep());
    ASSERT_EQ(model->phase().kind(), Phase::Kind::failed);
    EXPECT_EQ(model->phase().failure(), *model->verificationSummary());
}

TEST_F(VerifyingTest, ThreeDamagedPiecesAreRepairedFromACopyAndCheckedAgain) {
    threeBackups();
    const std::string copy = folder / "copy";
    // Copied before any damage, so the copy holds an intact version of every pack damaged later.
    fs::copy(repositoryFolder(), copy, fs::copy_options::recursive);
    const auto there = model::Locations::Location::folder(copy);

    // Nothing damaged: the copy is not even read.
    const auto before = contents(copy);
    model->planRepair(there);
    finish();
    EXPECT_EQ(model->repairSummary(), "Nothing needs repairing.");
    EXPECT_EQ(model->repairPlan(), std::nullopt);
    EXPECT_EQ(contents(copy), before);

    damageThreePacks();
    model->planRepair(there);
    finish();
    ASSERT_TRUE(model->repairPlan());
    EXPECT_EQ(model->repairPlan()->repairable.size(), 3u);
    EXPECT_TRUE(model->repairPlan()->lostEverywhere.empty());
    EXPECT_EQ(model->repairPlan()->sourceName, "copy");
    // Planning compares against the copy but must not write to it.
    EXPECT_EQ(contents(copy), before);

    // Carries out the plan left by planRepair, so the two calls must come in this order; the plan
    // is gone afterwards.
    model->carryOutRepair(there);
    finish();
    EXPECT_EQ(model->repairSummary(), "3 pieces repaired.");
    EXPECT_EQ(model->repairPlan(), std::nullopt);
    EXPECT_EQ(model->phase().kind(), Phase::Kind::open);
    EXPECT_FALSE(model->damageFound());
    // The test never calls verify(), so this date comes from the planning and repair themselves.
    EXPECT_TRUE(model->verifiedAt());
    EXPECT_EQ(contents(copy), before);
}

// A copy on another computer is reached through the location list, never read as a
// folder named after its label, and nothing is written to it.
TEST_F(VerifyingTest, ACopyElsewhereIsReachedAsTheListReachesItAndOnlyRead) {
    threeBackups();
    const std::string copy = folder / "copy";
    fs::copy(repositoryFolder(), copy, fs::copy_options::recursive);
    const auto before = contents(copy);
    // The secret is stored as Base64 text, 44 characters for these 32 bytes. connectMac below must
    // receive the decoded 32 bytes, not the text.
    applicationSecrets.save(Base64::encode(std::vector<std::uint8_t>(32, 7)), "mac:Studio");
    int connections = 0;
    model->locations().services().connectMac = [&](const PairedMac& mac,
                                                   std::span<const std::uint8_t> secret) {
        ++connections;
        EXPECT_EQ(mac.name, "Studio");
        EXPECT_EQ(secret.size(), 32u);
        // The copy's local folder plays the other computer, so its content can be compared
        // afterwards.
        return std::make_shared<LocalFolderDestination>(
            DestinationID(UUID::random()), DestinationKind::localFolder(), copy, std::nullopt,
            LocalFolderDestination::Preparation::preparing);
    };
    // The folder value is only a label here; the mac field set next makes it a location on another
    // computer.
    auto there = model::Locations::Location::folder("Studio");
    there.mac = PairedMac{"Studio"};

    damageThreePacks();
    model->planRepair(there);
    finish();
    ASSERT_TRUE(model->repairPlan()) << model->repairSummary().value_or("");
    EXPECT_EQ(model->repairPlan()->repairable.size(), 3u);
    model->carryOutRepair(there);
    finish();
    EXPECT_EQ(model->repairSummary(), "3 pieces repaired.");
    EXPECT_FALSE(model->damageFound());
    // One connection for planning and one for the repair.
    EXPECT_EQ(connections, 2);
    EXPECT_EQ(contents(copy), before);
    // Treating the label as a relative path would have left a folder of that name in the working
    // directory.
    EXPECT_FALSE(fs::exists("Studio"));
}

TEST_F(VerifyingTest, PiecesDamagedInTheCopyTooAreLostEverywhereAndNotRepaired) {
    threeBackups();
    const std::string copy = folder / "copy";
    fs::copy(repositoryFolder(), copy, fs::copy_options::recursive);
    damage(packFiles(repositoryFolder()).front());
    // Both lists are sorted and hold the same file names, so this damages the same pack as the
    // line above and no good version of it remains.
    damage(packFiles(copy).front());
    const auto there = model::Locations::Location::folder(copy);
    model->planRepair(there);
    finish();
    ASSERT_TRUE(model->repairPlan());
    EXPECT_TRUE(model->repairPlan()->repairable.empty());
    EXPECT_EQ(model->repairPlan()->lostEverywhere.size(), 1u);
    const auto summary = model->repairSummary();
    model->carryOutRepair(there);
    finish();
    EXPECT_EQ(model->repairSummary(), summary);  // nothing to do, nothing changed

    // A location that holds no backup ends planning with a sentence.
    const auto nowhere = model::Locations::Location::folder(folder / "nowhere");
    model->planRepair(nowhere);
    finish();
    ASSERT_TRUE(model->repairSummary());
    EXPECT_NE(model->repairSummary(), summary);
    // Looking for a backup in a missing place must not create that place.
    EXPECT_FALSE(fs::exists(folder / "nowhere"));
}

}  // namespace
}  // namespace tandrel::verifyingTests
