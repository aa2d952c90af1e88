#include "core/policy/FirstRunSuggestions.hpp"

#include "platform/text/TextLocale.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/model/PhoneBackups.hpp"

namespace tandrel::firstRunTests {
namespace {

using Suggestion = FirstRunSuggestions::Suggestion;

const Suggestion& named(const std::string& name) {
    for (const Suggestion& suggestion : FirstRunSuggestions::all())
        if (suggestion.name == name) return suggestion;
    throw std::runtime_error("no suggestion named " + name);
}

TEST(FirstRunSuggestions, TwelveInOrderWithTheirDefaultsAndKinds) {
    const auto& all = FirstRunSuggestions::all();
    std::vector<std::string> names;
    for (const Suggestion& suggestion : all)
        names.push_back(suggestion.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Documents", "Desktop", "Pictures", "Movies",
                                               "Music", "Downloads", "Mail and messages",
                                               "App data", "App settings", "App Store apps",
                                               "Keychain", "Applications"}));
    std::vector<std::string> defaults;
    for (const Suggestion& suggestion : FirstRunSuggestions::defaults())
        defaults.push_back(suggestion.id());
    EXPECT_EQ(defaults,
              (std::vector<std::string>{"Documents", "Desktop", "Pictures", "Library/Mail",
                                        "Library/Application Support", "Library/Preferences"}));
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i].isEveryday(), i < 6) << all[i].name;
    EXPECT_EQ(named("Applications").path("/home/ann"), "/Applications");
    EXPECT_EQ(named("App data").path("/home/ann"), "/home/ann/Library/Application Support");
}

// A home folder holding only the folders it is given.
class FakeHome final : public FileManager {
public:
    explicit FakeHome(std::set<std::string> folders) : folders_(std::move(folders)) {}
    std::optional<bool> existsAndIsFolder(const std::string& path) const override {
        return folders_.count(path) ? std::optional<bool>(true) : std::nullopt;
    }
    std::optional<std::vector<Entry>> contentsOfFolder(const std::string&) const override {
        return std::nullopt;
    }

private:
    std::set<std::string> folders_;
};

TEST(FirstRunSuggestions, PathsKeepOnlyWhatExists) {
    const FakeHome home({"/home/ann/Library/Mail", "/home/ann/Library/Safari"});
    EXPECT_EQ(named("Mail and messages").paths("/home/ann", home),
              (std::vector<std::string>{"/home/ann/Library/Mail", "/home/ann/Library/Safari"}));
    EXPECT_TRUE(named("Keychain").paths("/home/ann", home).empty());
}

TEST(FirstRunSuggestions, PhoneBackupsOnlyWhenFound) {
    EXPECT_FALSE(FirstRunSuggestions::phoneBackups(PhoneBackups::State::none()).has_value());
    EXPECT_FALSE(
        FirstRunSuggestions::phoneBackups(PhoneBackups::State::needsFullDiskAccess()).has_value());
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
    EXPECT_FALSE(FirstBackupEstimate::sentence(-5, Destination::localDrive));
    // Exactly two minutes at the drive's rate gets no estimate.
    EXPECT_FALSE(FirstBackupEstimate::sentence(120 * 120'000'000LL, Destination::localDrive));
    EXPECT_EQ(
        FirstBackupEstimate::sentence(150 * 120'000'000LL, Destination::localDrive),
        "The first backup will probably take about 5 minutes. Later ones only send what changed "
        "and are much quicker.");
    EXPECT_EQ(
        FirstBackupEstimate::sentence(100'000'000'000LL, Destination::localDrive),
        "The first backup will probably take somewhere between 10 minutes and 30 minutes. Later "
        "ones only send what changed and are much quicker.");
    EXPECT_EQ(
        FirstBackupEstimate::sentence(1'000'000'000'000LL, Destination::cloudFolder),
        "The first backup will probably take somewhere between 21 hours and 3 days. Later ones "
        "only send what changed and are much quicker.");
    EXPECT_TRUE(FirstBackupEstimate::sentence(INT64_MAX, Destination::cloudFolder).has_value());
}

TEST(OnboardingScript, ThreeStepsInOrder) {
    const auto steps = OnboardingScript::steps();
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].title, "One copy is not a backup");
    EXPECT_EQ(steps[1].title, "Nobody can open it for you");
    EXPECT_EQ(steps[2].id(), "A backup nobody has read back is a guess");
    EXPECT_TRUE(steps[0].correctsAMisconception);
    EXPECT_TRUE(steps[1].correctsAMisconception);
    EXPECT_FALSE(steps[2].correctsAMisconception);
    EXPECT_TRUE(
        steps[2].body.starts_with("A cloud folder is not a second copy until it has finished"));
    EXPECT_FALSE(OnboardingScript::inOneSentence().empty());
}

}  // namespace
}  // namespace tandrel::firstRunTests
