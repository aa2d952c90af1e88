// Two computers on one backup in a folder on this computer's disk; the servers run the
// same table in their own tests.

#include "object-storage/tests/TwoWriters.hpp"
#include "storage/LocalFolderDestination.hpp"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include <spawn.h>

extern char** environ;

namespace tandrel::testing {
namespace {

class TwoWritersInAFolder : public ::testing::Test {
protected:
    std::string newPlace() { return folders_ / ("repository-" + std::to_string(made_++)); }
    static std::shared_ptr<Destination> at(const std::string& root) {
        return std::make_shared<LocalFolderDestination>(
            DestinationID(UUID::random()), DestinationKind::localFolder(), root, std::nullopt,
            LocalFolderDestination::Preparation::preparing);
    }

    TemporaryFolder folders_;
    int made_ = 0;
};

TEST_F(TwoWritersInAFolder, NeverLoseWhatTheOtherStored) {
    expectTwoWritersNeverLoseWhatTheOtherStored([&] { return newPlace(); }, at);
}

TEST_F(TwoWritersInAFolder, AKillBetweenAClaimAndItsRereadingCostsNothing) {
    const std::string place = newPlace();
    // The killed computer's scratch folders are made in this test's own: a killed
    // process removes nothing, and they go with this one. Its runtime folder and home
    // lie there: reached only through folders of this account's alone.
    std::filesystem::permissions(folders_.path(), std::filesystem::perms::owner_all);
    const std::string killedsTemporary = folders_ / "killed-computer";
    std::filesystem::create_directory(killedsTemporary);
    expectAKillBetweenTheClaimAndTheRereadCostsNothing(
        [place] { return at(place); },
        [place, killedsTemporary](const std::string& stopped) {
            // This program again, running only the test below, as computer B.
            const std::string filter =
                "--gtest_filter=TwoWritersInAFolder.StoppedAtItsRereadingAsTheKilledComputer";
            const std::string placeSetting = "TANDREL_KILLED_PLACE=" + place;
            const std::string stoppedSetting = "TANDREL_KILLED_STOPPED=" + stopped;
            const std::string temporarySetting = "TMPDIR=" + killedsTemporary;
            std::vector<char*> environment;
            for (char** setting = environ; *setting; ++setting) {
                if (!std::string_view(*setting).starts_with("TMPDIR="))
                    environment.push_back(*setting);
            }
            environment.push_back(const_cast<char*>(temporarySetting.c_str()));
            environment.push_back(const_cast<char*>(placeSetting.c_str()));
            environment.push_back(const_cast<char*>(stoppedSetting.c_str()));
            environment.push_back(nullptr);
            char program[] = "/proc/self/exe";
            char* argv[] = {program, const_cast<char*>(filter.c_str()), nullptr};
            pid_t child = -1;
            if (::posix_spawn(&child, program, nullptr, nullptr, argv, environment.data()) != 0)
                return pid_t{-1};
            return child;
        });
}

// Only as the process the test above kills.
TEST_F(TwoWritersInAFolder, StoppedAtItsRereadingAsTheKilledComputer) {
    const char* place = std::getenv("TANDREL_KILLED_PLACE");
    const char* stopped = std::getenv("TANDREL_KILLED_STOPPED");
    if (!place || !stopped)
        GTEST_SKIP() << "Run by the test of a kill between a claim and its rereading.";
    TwoComputers::stopAtTheRereading(at(place), stopped);
    ADD_FAILURE() << "the claim went on past its rereading";
}

}  // namespace
}  // namespace tandrel::testing
