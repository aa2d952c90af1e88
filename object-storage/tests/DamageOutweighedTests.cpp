// The damage table on a folder on this computer's disk, with the entries only a folder
// can hold; the servers run the table in their own tests.

#include "object-storage/tests/DamageOutweighed.hpp"
#include "storage/ForwardingDestination.hpp"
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

// A folder that takes no writes, as one read-only for the person.
class TakesNoWrites final : public ForwardingDestination {
public:
    using ForwardingDestination::ForwardingDestination;
    std::unique_ptr<DurableWriter> openWrite(const RepoPath& path) override {
        throw DestinationError::permissionDenied(path);
    }
    std::unique_ptr<StagingWriter> openStaging() override {
        throw DestinationError::permissionDenied(*RepoPath::make({"tmp"}));
    }
    void remove(const RepoPath& path) override { throw DestinationError::permissionDenied(path); }
};

TEST_F(DamageInAFolder, DamageFoundWhereNoRecordCanBeWrittenIsKeptUntilItCanBe) {
    // This computer's data folder, of this test alone.
    TemporaryFolder data;
    const char* before = std::getenv("XDG_DATA_HOME");
    const std::optional<std::string> restored =
        before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    DamageScenario scenario(fresh());
    scenario.runFoundWhereNoRecordCanBeWritten(
        std::make_shared<TakesNoWrites>(scenario.sharedLocation()));
    if (restored) {
        ::setenv("XDG_DATA_HOME", restored->c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
    // Nothing stays kept on this computer once the repository holds the record.
    std::size_t kept = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data.path()))
        kept += entry.path().extension() == ".damage";
    EXPECT_EQ(kept, 0u);
}

}  // namespace
}  // namespace tandrel::testing
