// The damage table on a folder on this computer's disk, with the entries only a folder
// can hold; the servers run the table in their own tests.

#include "object-storage/tests/DamageOutweighed.hpp"
#include "platform/testing/ScopedEnvironment.hpp"
#include "repository/format/DamageRecord.hpp"
#include "repository/format/SignedFile.hpp"
#include "repository/store/DamageKeptHere.hpp"
#include "storage/LocalFolderDestination.hpp"

#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandrel::testing {
namespace {

class DamageInAFolder : public ::testing::Test {
protected:
    std::shared_ptr<LocalFolderDestination> fresh() {
        return std::make_shared<LocalFolderDestination>(
            DestinationID(UUID::random()), DestinationKind::localFolder(), at(made_++),
            std::nullopt, LocalFolderDestination::Preparation::preparing);
    }
    std::string at(int number) const {
        return locations_ / ("repository-" + std::to_string(number));
    }
    // The damage folder of the location made last.
    std::string damageFolder() const {
        const std::string folder = at(made_ - 1) + "/damage";
        std::filesystem::create_directories(folder);
        return folder;
    }

    // Another object over the location made last, as the window makes one at every start.
    std::function<std::shared_ptr<Destination>()> samePlace() const {
        return [root = at(made_ - 1)] {
            return std::make_shared<LocalFolderDestination>(
                DestinationID(UUID::random()), DestinationKind::localFolder(), root, std::nullopt,
                LocalFolderDestination::Preparation::preparing);
        };
    }
    // The records kept in the data folder.
    static std::size_t keptRecords(const std::string& data) {
        std::size_t kept = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(data))
            kept += entry.path().extension() == ".damage";
        return kept;
    }

    TemporaryFolder locations_;
    int made_ = 0;
};

TEST_F(DamageInAFolder, NeverOutweighsTheBytes) {
    expectDamageNeverOutweighsTheBytes([&] { return fresh(); });
}

TEST_F(DamageInAFolder, EntriesThatAreNoRecordArePassedOver) {
    expectUnreadableDamageEntriesArePassedOver([&] { return fresh(); });
    const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> plantings = {
        {"a folder",
         [](const std::string& in) { std::filesystem::create_directory(in + "/x.damage"); }},
        {"a pipe",
         [](const std::string& in) { ASSERT_EQ(::mkfifo((in + "/p.damage").c_str(), 0600), 0); }},
        {"a link to an endless device",
         [](const std::string& in) {
             std::filesystem::create_symlink("/dev/zero", in + "/z.damage");
         }},
        {"a link to a record elsewhere",
         [](const std::string& in) {
             writeFile(in + "/../elsewhere", "not here");
             std::filesystem::create_symlink(in + "/../elsewhere", in + "/l.damage");
         }},
        {"a sparse file of 300 MB",
         [](const std::string& in) {
             const int file = ::open((in + "/s.damage").c_str(), O_CREAT | O_WRONLY, 0600);
             ASSERT_GE(file, 0);
             ASSERT_EQ(::ftruncate(file, 300LL << 20), 0);
             ::close(file);
         }},
    };
    for (const auto& [label, plant] : plantings) {
        DamageScenario scenario(fresh());
        scenario.runWithPlanted(label, [&] { plant(damageFolder()); });
    }
}

// The prune that writes a mended pack's needed blobs again, attacked: cut short before
// the index file naming the new pack, before the index files are replaced by one, and
// before the damaged pack goes; a pack that alone holds a needed blob that does not
// open; and the pack gone between mark and sweep.
TEST_F(DamageInAFolder, MendedPackIsWrittenAgainOnlyWhenNothingIsLost) {
    for (const RewriteCut cut :
         {RewriteCut::beforeTheNewIndexFile, RewriteCut::beforeTheIndexIsRewritten,
          RewriteCut::beforeTheDamagedPackGoes}) {
        DamageScenario(fresh()).runMendedPack(cut);
    }
    DamageScenario(fresh()).runPackHoldingWhatNothingElseHolds();
    DamageScenario(fresh()).runMendedPackGoneBeforeTheSweep();
}

// Damage found through a folder that takes no writes is kept on this computer, under
// the backup and the place, so the next start finds it though the window reaches the
// folder through a new object every time; the first opening that can write records it,
// the backup after it stores the damaged file again, and every version restores whole.
// Nothing stays kept here once the repository holds the record.
TEST_F(DamageInAFolder, DamageFoundWhereNoRecordCanBeWrittenIsKeptUntilItCanBe) {
    TemporaryFolder data;
    ScopedEnvironment dataHome("XDG_DATA_HOME", data.path());
    DamageScenario scenario(fresh());
    const Verification::Report found = scenario.runFoundWhereNoRecordCanBeWritten(samePlace());
    EXPECT_FALSE(found.damageNotKept.has_value()) << found.damageNotKept.value_or("");
    EXPECT_GT(scenario.recordsAtReopening(), 0u);
    EXPECT_EQ(keptRecords(data.path()), 0u);
}

// What the records kept on this computer may meet. Each case runs on a location of its
// own with a data folder of its own: a record kept and then made stale by a mend; one
// sealed by another backup's keys, one far too large and bytes that are no record,
// planted among them; two checks at once; a record an earlier version kept under one
// opening's identifier; and a link or another account's folder where the records go,
// which is never followed or used, and is said to the person in a sentence.
TEST_F(DamageInAFolder, KeptDamageMeetsStaleForeignHugeAndRefusedPlaces) {
    const std::string sentenceStart =
        "The damage found could not be noted for the next start: the backup's location took "
        "no record of it, and this computer could not keep one either (";
    namespace fs = std::filesystem;
    // Given the data folder and the folder where this place's records are kept.
    using Step = std::function<void(const std::string&, const std::string&)>;
    const auto otherAccounts = [](const std::string& below) -> Step {
        return [below](const std::string& data, const std::string&) {
            fs::create_directories(data + below);
            ASSERT_EQ(::chown((data + below).c_str(), 65534, 65534), 0);
        };
    };
    const auto linked = [](bool placeFolder) -> Step {
        return [placeFolder](const std::string& data, const std::string& kept) {
            const std::string at = placeFolder ? kept : data + "/tandrel/damage";
            fs::create_directories(data + "/elsewhere");
            fs::create_directories(fs::path(at).parent_path());
            fs::create_directory_symlink(data + "/elsewhere", at);
        };
    };
    const Step plantForeign = [](const std::string&, const std::string& kept) {
        const RepositoryKeys otherKeys(SymmetricKey(std::vector<std::uint8_t>(32, 9)),
                                       RepositoryID(RepositoryID::Bytes{9}));
        const BlobCipher cipher(otherKeys, BlobCipher::Sealing::nonceFromStoredBytes);
        const auto sealed = SignedFile::seal(DamageRecord(UUID::random(), Date(800'000'000), {}),
                                             otherKeys, cipher);
        writeFile(kept + "/other.damage", std::string(sealed.begin(), sealed.end()));
        const int file = ::open((kept + "/huge.damage").c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(file, 0);
        ASSERT_EQ(::ftruncate(file, 300LL << 20), 0);
        ::close(file);
        writeFile(kept + "/garbage.damage", std::string(1000, '\x17'));
    };
    struct Case {
        std::string label;
        Step beforeCheck = {};
        Step afterCheck = {};
        bool mend = false;
        int checkers = 1;
        // What the check says of the record; empty when it was kept. When it was not,
        // the opening that can write checks again, as the sentence asks.
        std::string refusal = {};
        std::size_t keptAtTheEnd = 0;
        // The data folder below the test's folder.
        std::string dataHome = {};
    };
    const std::vector<Case> cases = {
        {.label = "a record kept, and the damage mended before the next start", .mend = true},
        {.label = "records of another backup, too large and unreadable among those kept",
         .afterCheck = plantForeign,
         .keptAtTheEnd = 3},
        {.label = "two checks at once", .checkers = 2},
        {.label = "a link where the kept records' folder goes",
         .beforeCheck = linked(false),
         .refusal = "/tandrel/damage is a symbolic link"},
        {.label = "a link where this place's folder goes",
         .beforeCheck = linked(true),
         .refusal = " is a symbolic link"},
        {.label = "another account's data folder",
         .beforeCheck = otherAccounts("/tandrel"),
         .refusal = "/tandrel belongs to another account"},
        {.label = "another account's folder for kept records",
         .beforeCheck = otherAccounts("/tandrel/damage"),
         .refusal = "/tandrel/damage belongs to another account"},
        {.label = "another account's home, where the data folder is missing",
         .beforeCheck = otherAccounts("/theirs"),
         .refusal = "/theirs belongs to another account",
         .dataHome = "/theirs/share"},
    };
    for (const Case& test : cases) {
        if (test.label.starts_with("another account") && ::geteuid() != 0) continue;
        TemporaryFolder data;
        ScopedEnvironment dataHome("XDG_DATA_HOME", data.path() + test.dataHome);
        DamageScenario scenario(fresh());
        const std::string kept =
            data.path() + test.dataHome + "/tandrel/damage/" +
            DamageKeptHere::folderName(testKeys().repositoryID(), scenario.location().place());
        UnrecordedDamage how;
        how.label = test.label;
        how.checkers = test.checkers;
        how.checkAgain = !test.refusal.empty();
        if (test.beforeCheck) how.beforeCheck = [&] { test.beforeCheck(data.path(), kept); };
        if (test.afterCheck) how.afterCheck = [&] { test.afterCheck(data.path(), kept); };
        if (test.mend) how.afterCheck = [&scenario] { scenario.mendEveryFlip(); };
        const Verification::Report found =
            scenario.runFoundWhereNoRecordCanBeWritten(samePlace(), how);
        if (test.refusal.empty()) {
            EXPECT_FALSE(found.damageNotKept.has_value())
                << test.label << ": " << found.damageNotKept.value_or("");
            EXPECT_GT(scenario.recordsAtReopening(), 0u) << test.label;
        } else {
            const std::string said = found.damageNotKept.value_or("(nothing said)");
            EXPECT_TRUE(said.starts_with(sentenceStart)) << test.label << ": " << said;
            EXPECT_NE(said.find(test.refusal + ")."), std::string::npos)
                << test.label << ": " << said;
            EXPECT_EQ(scenario.recordsAtReopening(), 0u) << test.label;
        }
        // Nothing was made through a link, nor in another account's folder.
        for (const char* below : {"/elsewhere", "/theirs"}) {
            if (fs::exists(data.path() + below)) {
                EXPECT_TRUE(fs::is_empty(data.path() + below)) << test.label;
            }
        }
        if (test.mend) {
            // The kept record named a blob that opens again: the check finds it intact
            // and the records name nothing any more.
            EXPECT_TRUE(scenario.verifyDeep().isHealthy()) << test.label;
            EXPECT_TRUE(scenario.damageRecords().empty()) << test.label;
        }
        // What is no record of this backup's is passed over and left where it is.
        EXPECT_EQ(keptRecords(data.path()), test.keptAtTheEnd) << test.label;
    }
}

TEST_F(DamageInAFolder, AnOpeningReadsAFewOfManyRecordsAndABackupFoldsThem) {
    DamageScenario(fresh()).runManyRecordsOfAnEarlierVersion(200);
}

// A record an earlier version kept under one opening's identifier, which no later
// opening names, is read by the next opening of the backup at any place of it and
// written into the repository; its folder goes with it.
TEST_F(DamageInAFolder, DamageKeptByAnEarlierVersionIsRecordedByTheNextOpening) {
    TemporaryFolder data;
    ScopedEnvironment dataHome("XDG_DATA_HOME", data.path());
    DamageScenario scenario(fresh());
    const std::string earlier = data.path() + "/tandrel/damage/" + testKeys().repositoryID().hex() +
                                "-" + UUID::random().uuidString();
    UnrecordedDamage how;
    how.label = "a record kept by an earlier version";
    // As an earlier version kept it: the check's record moved to that version's folder.
    how.afterCheck = [&] {
        std::filesystem::rename(
            data.path() + "/tandrel/damage/" +
                DamageKeptHere::folderName(testKeys().repositoryID(), scenario.location().place()),
            earlier);
    };
    scenario.runFoundWhereNoRecordCanBeWritten(samePlace(), how);
    EXPECT_GT(scenario.recordsAtReopening(), 0u);
    EXPECT_FALSE(std::filesystem::exists(earlier));
}

}  // namespace
}  // namespace tandrel::testing
