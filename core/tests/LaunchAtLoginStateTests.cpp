#include "core/policy/LaunchAtLoginState.hpp"

#include "platform/testing/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tandrel::launchAtLoginStateTests {
namespace {

const std::string unrecognised = "The desktop reported a state Tandrel does not recognize.";

TEST(LaunchAtLoginState, StatusNumbersAndAutostartEntries) {
    EXPECT_EQ(LaunchAtLoginState::fromServiceStatus(0), LaunchAtLoginState::off());
    EXPECT_EQ(LaunchAtLoginState::fromServiceStatus(1), LaunchAtLoginState::enabled());
    EXPECT_EQ(LaunchAtLoginState::fromServiceStatus(2), LaunchAtLoginState::waitingForApproval());
    EXPECT_EQ(LaunchAtLoginState::fromServiceStatus(3), LaunchAtLoginState::off());
    // Numbers outside 0 to 3, negative ones included, become an unavailable state that carries
    // this message as its reason.
    EXPECT_EQ(LaunchAtLoginState::fromServiceStatus(4),
              LaunchAtLoginState::unavailable(unrecognised));
    EXPECT_EQ(LaunchAtLoginState::fromServiceStatus(-1),
              LaunchAtLoginState::unavailable(unrecognised));

    struct Case {
        bool exists, hidden, program;
        int expected;
    };
    // A missing or hidden entry gives 0 even when the program is there. A visible entry whose
    // program is gone gives 3, which the mapping above also turns into off. None of these
    // combinations gives 2, the number for waiting for approval.
    const Case cases[] = {
        {false, false, true, 0},
        {true, true, true, 0},
        {true, false, false, 3},
        {true, false, true, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LaunchAtLoginState::autostartStatus(c.exists, c.hidden, c.program), c.expected);
}

TEST(LaunchAtLoginState, ScheduleClaims) {
    const auto enabled = LaunchAtLoginState::enabled();
    EXPECT_TRUE(enabled.canRunUnattended());
    EXPECT_FALSE(LaunchAtLoginState::waitingForApproval().canRunUnattended());
    EXPECT_FALSE(LaunchAtLoginState::unavailable("x").canRunUnattended());

    EXPECT_EQ(enabled.scheduleClaim(false), "Tandrel will not back up on its own.");
    // With no schedule switched on, the login state makes no difference to the sentence.
    EXPECT_EQ(LaunchAtLoginState::off().scheduleClaim(false), enabled.scheduleClaim(false));
    EXPECT_EQ(LaunchAtLoginState::off().scheduleClaim(true),
              "Scheduled backups run while Tandrel is open.");
    EXPECT_EQ(enabled.scheduleClaim(true),
              "Tandrel starts in the tray when you log in, so backups keep happening without you "
              "opening anything. A computer that is asleep or shut down still cannot back up.");
    EXPECT_EQ(
        LaunchAtLoginState::waitingForApproval().scheduleClaim(true),
        "Waiting for you to allow Tandrel in Settings, Startup Applications. Until then backups "
        "only run while it is open.");
    // The reason is appended to the sentence as it stands, so it has to read as a full sentence of
    // its own.
    EXPECT_EQ(LaunchAtLoginState::unavailable("It needs the installed app.").scheduleClaim(true),
              "Backups run while Tandrel is open. It needs the installed app.");
}

TEST(AppLockRule, StartsLockedOnlyWhenOnAndTheOwnerCanAuthenticate) {
    EXPECT_EQ(AppLockRule::defaultsKey, "tandrel.appLock.enabled");
    EXPECT_TRUE(AppLockRule::shouldStartLocked(true, true));
    // The setting alone is not enough: when the owner cannot authenticate, the app starts
    // unlocked.
    EXPECT_FALSE(AppLockRule::shouldStartLocked(true, false));
    EXPECT_FALSE(AppLockRule::shouldStartLocked(false, true));
    EXPECT_FALSE(AppLockRule::shouldStartLocked(false, false));
}

class PreferencesAdviceTest : public ::testing::Test {
protected:
    void folder(const std::string& relative) {
        std::filesystem::create_directories(root / relative);
    }
    // Parent folders are made first, because an output stream creates the file but not the folders
    // above it.
    void file(const std::string& relative) {
        std::filesystem::create_directories(std::filesystem::path(root / relative).parent_path());
        std::ofstream(root / relative) << "x";
    }
    TemporaryFolder root;
};

// Where settings land on this system: a restored home folder, or the settings folders
// themselves restored as sources of their own.
TEST_F(PreferencesAdviceTest, FindsTheSettingsFoldersWithinTheDepth) {
    // Depth counts levels below the searched folder, which itself does not count. For
    // "ann/.config" searched from the top, "ann" is level 1 and ".config" level 2, so depth 2
    // finds it and depth 1 does not. Searched from "ann", the same folder is at level 1.
    const struct {
        const char* made;
        const char* searched;
        int depth;
        bool landed;
    } cases[] = {
        {"ann/.config/app", "", 3, true},
        {"ann/.config", "", 2, true},
        {"ann/.config", "", 1, false},
        {".config", "", 1, true},
        {"ann/.local/share/app", "", 3, true},
        {"ann/.local/share", "", 2, false},  // "share" lies three levels down
        {"x/ann/.config", "", 3, true},
        {"x/y/ann/.config", "", 3, false},  // four levels down
        {"ann/.config", "ann", 1, true},
        {"ann/.config", "ann", 0, false},
        {"ann/.config", "ann/.config", 1, false},
        // What does not count: another system's folder, a "share" anywhere else, another
        // case, a name that merely begins alike.
        {"ann/Library/Preferences", "", 3, false},
        {"ann/share", "", 3, false},
        {"ann/.local/shared", "", 3, false},
        {"ann/.Config", "", 3, false},
        {"ann/.configs", "", 3, false},
    };
    for (const auto& c : cases) {
        // Each case gets its own empty folder. In a shared one, the ".config" made by an early
        // case would still be found by the later cases that expect nothing.
        const TemporaryFolder top;
        std::filesystem::create_directories(top / c.made);
        const std::string searched =
            std::string(c.searched).empty() ? top.path() : top / c.searched;
        EXPECT_EQ(PreferencesAdvice::settingsLanded(searched, c.depth), c.landed)
            << c.made << " from " << c.searched << " at depth " << c.depth;
    }
}

TEST_F(PreferencesAdviceTest, FilesAndLinksAreNoFolders) {
    folder("a/b/c/.config");  // four levels down
    file("x/.config");        // a plain file
    // Followed, the link would put ".config" at level 2, within the depth of 3, so the false
    // result below shows that links are not entered.
    std::filesystem::create_directory_symlink(root / "a/b/c",
                                              root / "link");  // a link is no folder
    EXPECT_FALSE(PreferencesAdvice::settingsLanded(root.path(), 3));
    // A folder that does not exist gives false rather than an error.
    EXPECT_FALSE(PreferencesAdvice::settingsLanded(root / "missing", 3));
    // The 34 characters compared end with the first letter of the second sentence, so the rest of
    // the advice can be reworded without failing here.
    EXPECT_EQ(PreferencesAdvice::afterRestore().substr(0, 34),
              "Your settings are back as files. T");
}

// "/r" holds an entry whose kind cannot be read and a folder that cannot be listed.
class ShutFolders final : public FileManager {
public:
    // True for every path, so a false result cannot come from a folder being reported as missing.
    std::optional<bool> existsAndIsFolder(const std::string&) const override { return true; }
    std::optional<std::vector<Entry>> contentsOfFolder(const std::string& folder) const override {
        // The empty kind means it is unknown whether ".config" is a folder. "locked" is known to
        // be one, but listing it falls through to the empty result below.
        if (folder == "/r") return std::vector<Entry>{{".config", std::nullopt}, {"locked", true}};
        return std::nullopt;
    }
};

TEST(PreferencesAdvice, UnreadableEntriesAndFoldersCountAsNothing) {
    // Both entries lie at level 1, well within depth 3, so it is their unreadability and not the
    // depth that gives false. A matching name of unknown kind is not taken for a settings folder.
    EXPECT_FALSE(PreferencesAdvice::settingsLanded("/r", 3, ShutFolders()));
}

}  // namespace
}  // namespace tandrel::launchAtLoginStateTests
