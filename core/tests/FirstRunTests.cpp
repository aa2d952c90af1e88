/*
 * Checks what a new user is offered before the first backup: the folders suggested, the estimate
 * of how long it will take, and the introductory steps. Suggestions are built from a home folder
 * and its user-dirs file, and are then turned into paths, optionally keeping just those that a
 * file manager says exist. Estimates go from bytes and a destination to a sentence. The tests use
 * an invented or temporary home, so the real one does not affect them.
 */
#include "core/policy/FirstRunSuggestions.hpp"

#include "platform/text/TextLocale.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "core/model/PhoneBackups.hpp"
#include "platform/testing/TemporaryFolder.hpp"

namespace tandrel::firstRunTests {
namespace {

namespace fs = std::filesystem;
using Suggestion = FirstRunSuggestions::Suggestion;

// A home folder without a user-dirs file: the desktop's folders keep their English names.
const std::string home = "/nonexistent-tandrel-home/ann";

// Returns a copy, since the list searched is a temporary that ends with the loop. An unknown name
// throws, so a renamed suggestion fails with its name in the message.
Suggestion named(const std::string& name, std::string_view inHome = home) {
    for (const Suggestion& suggestion : FirstRunSuggestions::all(inHome))
        if (suggestion.name == name) return suggestion;
    throw std::runtime_error("no suggestion named " + name);
}

TEST(FirstRunSuggestions, InOrderWithTheirDefaultsAndKinds) {
    const auto all = FirstRunSuggestions::all(home);
    std::vector<std::string> names;
    for (const Suggestion& suggestion : all)
        names.push_back(suggestion.name);
    EXPECT_EQ(names, (std::vector<std::string>{
                         "Documents", "Desktop", "Pictures", "Videos", "Music", "Downloads",
                         "Mail and messages", "App data", "App settings", "SSH keys", "GnuPG keys",
                         "Passwords", "Flatpak apps", "Snap apps", "Keyring", "Applications"}));
    std::vector<std::string> defaults;
    for (const Suggestion& suggestion : FirstRunSuggestions::defaults(home))
        defaults.push_back(suggestion.id());
    // The id is a path and not the shown name. "Mail and messages" covers two folders and is known
    // by the first, ".thunderbird". Videos, Music, Downloads and Applications are offered but
    // start switched off.
    EXPECT_EQ(defaults, (std::vector<std::string>{"Documents", "Desktop", "Pictures",
                                                  ".thunderbird", ".local/share", ".config", ".ssh",
                                                  ".gnupg", ".password-store", ".var/app", "snap",
                                                  ".local/share/keyrings"}));
    // The first six, the desktop's own folders, are the everyday ones, so the order of the list
    // matters here.
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i].isEveryday(), i < 6) << all[i].name;
    // This suggestion is resolved from the root and not from the home folder.
    EXPECT_EQ(named("Applications").path(home), "/opt");
    EXPECT_EQ(named("App data").path(home), home + "/.local/share");
    EXPECT_EQ(named("Videos").path(home), home + "/Videos");
}

// The desktop's folders come from the user-dirs file: renamed ones by their own name,
// one outside the home folder from the root, and one turned off not at all.
TEST(FirstRunSuggestions, DesktopFoldersFollowTheUserDirsFile) {
    const TemporaryFolder folder;
    fs::create_directories(folder / ".config");
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the suggestions read it. Music set to "$HOME" itself is the convention for a folder
    // that is turned off.
    std::ofstream(folder / ".config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                                                        "XDG_PICTURES_DIR=\"/srv/Fotos\"\n"
                                                        "XDG_MUSIC_DIR=\"$HOME\"\n";
    const std::string ann = folder.path();
    const auto all = FirstRunSuggestions::all(ann);
    std::vector<std::string> ids;
    for (const Suggestion& suggestion : all)
        ids.push_back(suggestion.id());
    // Desktop, Videos and Downloads are not mentioned in the file and keep their default names. An
    // id has no leading slash, even for a folder outside the home.
    EXPECT_EQ(
        std::vector<std::string>(ids.begin(), ids.begin() + 5),
        (std::vector<std::string>{"Dokumente", "Desktop", "srv/Fotos", "Videos", "Downloads"}));
    // One fewer than the sixteen suggestions of the plain home, because Music is gone.
    EXPECT_EQ(all.size(), 15u);
    EXPECT_EQ(named("Dokumente", ann).path(ann), ann + "/Dokumente");
    EXPECT_TRUE(named("Dokumente", ann).isEveryday());
    // The shown name is the last component of "/srv/Fotos". Pictures remains on by default
    // although it was renamed and moved.
    const Suggestion pictures = named("Fotos", ann);
    EXPECT_EQ(pictures.path(ann), "/srv/Fotos");
    EXPECT_TRUE(pictures.onByDefault);
}

// A home folder holding only the folders it is given.
class FakeHome final : public FileManager {
public:
    explicit FakeHome(std::set<std::string> folders) : folders_(std::move(folders)) {}
    std::optional<bool> existsAndIsFolder(const std::string& path) const override {
        // A path not in the set gives no value, which stands for "does not exist"; false would
        // mean something that exists but is not a folder.
        return folders_.count(path) ? std::optional<bool>(true) : std::nullopt;
    }
    std::optional<std::vector<Entry>> contentsOfFolder(const std::string&) const override {
        return std::nullopt;
    }

private:
    std::set<std::string> folders_;
};

TEST(FirstRunSuggestions, PathsKeepOnlyWhatExists) {
    const FakeHome fake({home + "/.thunderbird", home + "/.mozilla"});
    EXPECT_EQ(named("Mail and messages").paths(home, fake),
              (std::vector<std::string>{home + "/.thunderbird", home + "/.mozilla"}));
    // The keyring folder is not in the fake home, so the result is an empty list and not an error.
    EXPECT_TRUE(named("Keyring").paths(home, fake).empty());
}

TEST(FirstRunSuggestions, PhoneBackupsOnlyWhenFound) {
    EXPECT_FALSE(FirstRunSuggestions::phoneBackups(PhoneBackups::State::none()).has_value());
    EXPECT_FALSE(
        FirstRunSuggestions::phoneBackups(PhoneBackups::State::needsFullDiskAccess()).has_value());
    // The found state is enough, even with an empty list of backups. Having none, or lacking
    // access, gives no suggestion.
    const auto suggestion = FirstRunSuggestions::phoneBackups(PhoneBackups::State::found({}));
    ASSERT_TRUE(suggestion.has_value());
    EXPECT_EQ(suggestion->name, "iPhone backups");
    EXPECT_EQ(suggestion->relativePaths,
              std::vector<std::string>{"Library/Application Support/MobileSync/Backup"});
    EXPECT_EQ(suggestion->why, PhoneBackups::why());
    EXPECT_FALSE(suggestion->onByDefault);
    EXPECT_FALSE(suggestion->fromRoot);
}

TEST(FirstBackupEstimate, DurationsInWords) {
    const text::ScopedLocale locale("en_US");
    struct Case {
        double seconds;
        const char* expected;
    };
    // Minutes are rounded to the nearest five, with five as the least: 400 seconds are 6.7 minutes
    // and give 5, while 500 are 8.3 and give 10. From 90 minutes on, whole hours are used, so 90
    // minutes, being 1.5 hours, become 2. From 24 hours on it is days, and 36 hours become 2.
    // Halves round up.
    const Case cases[] = {
        {0, "5 minutes"},
        {400, "5 minutes"},
        {500, "10 minutes"},
        {89.9 * 60, "90 minutes"},
        {90 * 60, "2 hours"},
        {100 * 60, "2 hours"},
        {150 * 60, "3 hours"},
        {23.4 * 3600, "23 hours"},
        {24 * 3600, "1 day"},
        {36 * 3600, "2 days"},
        {1500 * 86400.0, "1,500 days"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FirstBackupEstimate::describe(c.seconds), c.expected) << c.seconds;
}

TEST(FirstBackupEstimate, Sentences) {
    const text::ScopedLocale locale("en_US");
    using Destination = FirstBackupEstimate::Destination;
    EXPECT_FALSE(FirstBackupEstimate::sentence(0, Destination::localDrive));
    // The suffix LL is needed: 120 times 120,000,000 is 14.4 billion, too large for a 32-bit int.
    EXPECT_FALSE(FirstBackupEstimate::sentence(-5, Destination::localDrive));
    // Exactly two minutes at the drive's rate gets no estimate.
    EXPECT_FALSE(FirstBackupEstimate::sentence(120 * 120'000'000LL, Destination::localDrive));
    // At 120 MB a second this takes 150 seconds. Both ends of the range read "5 minutes", so a
    // single figure is given.
    EXPECT_EQ(
        FirstBackupEstimate::sentence(150 * 120'000'000LL, Destination::localDrive),
        "The first backup will probably take about 5 minutes. Later ones only send what changed "
        "and are much quicker.");
    // 100 GB at the drive's rate is about 833 seconds, or 14 minutes, and the sentence gives a
    // range around that.
    EXPECT_EQ(
        FirstBackupEstimate::sentence(100'000'000'000LL, Destination::localDrive),
        "The first backup will probably take somewhere between 10 minutes and 30 minutes. Later "
        "ones only send what changed and are much quicker.");
    EXPECT_EQ(
        FirstBackupEstimate::sentence(1'000'000'000'000LL, Destination::cloudFolder),
        "The first backup will probably take somewhere between 21 hours and 3 days. Later ones "
        "only send what changed and are much quicker.");
    // The largest possible size must still give a sentence and not overflow into "no estimate".
    EXPECT_TRUE(FirstBackupEstimate::sentence(INT64_MAX, Destination::cloudFolder).has_value());
}

TEST(OnboardingScript, ThreeStepsInOrder) {
    const auto steps = OnboardingScript::steps();
    // An assertion that stops the test, because the lines below index the steps.
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].title, "One copy is not a backup");
    EXPECT_EQ(steps[1].title, "Nobody can open it for you");
    EXPECT_EQ(steps[2].id(), "A backup nobody has read back is a guess");
    EXPECT_TRUE(steps[0].correctsAMisconception);
    EXPECT_TRUE(steps[1].correctsAMisconception);
    EXPECT_FALSE(steps[2].correctsAMisconception);
    // Only the opening words are fixed, so the rest of the text can change freely.
    EXPECT_TRUE(
        steps[2].body.starts_with("A cloud folder is not a second copy until it has finished"));
    EXPECT_FALSE(OnboardingScript::inOneSentence().empty());
}

}  // namespace
}  // namespace tandrel::firstRunTests
