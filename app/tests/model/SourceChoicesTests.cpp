// The folders and the whole-computer switch kept per backup, and what a new user is
// offered: suggested folders, the photo-library question, the end of the onboarding.

#include "app/model/central/ProtectionModel.hpp"
#include "app/model/central/SubObjects.hpp"
#include "app/tests/support/ModelFixture.hpp"
#include "core/model/PhoneBackups.hpp"
#include "core/model/SettingsJSON.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tandrel::testing::sourceChoicesTests {
namespace {

using model::ProtectionModel;
namespace fs = std::filesystem;

class SourceChoicesTest : public ModelTest {
protected:
    void SetUp() override {
        home = folder / "home";
        fs::create_directories(home);
    }

    // A model whose home folder is the scratch one, with an open backup's ID.
    std::unique_ptr<ProtectionModel> homeModel(const std::string& repositoryID = "a1") {
        auto made = std::make_unique<ProtectionModel>(
            remembered, secrets,
            model::ModelEnvironment{defaults, clock, applicationSecrets, home, "ann",
                                    Bundle{"app.tandrel.Tandrel", "/usr/bin/tandrel", std::nullopt},
                                    QString::fromLatin1(noBus), QString::fromLatin1(noBus)});
        openID(*made, repositoryID);
        return made;
    }
    static void openID(ProtectionModel& model, const std::string& repositoryID) {
        auto summary = model.summary();
        summary.repositoryID = repositoryID;
        model.setSummary(summary);
    }
    std::string made(const std::string& relative) {
        const std::string path = home + "/" + relative;
        fs::create_directories(path);
        return path;
    }
    std::vector<std::string> storedPaths(const std::string& repositoryID) {
        const auto stored = defaults.value("sources." + repositoryID);
        if (!stored) return {};
        std::vector<std::string> paths;
        for (const auto& source : SettingsJSON::decoding(*stored).decode<SourceSelection>().sources)
            paths.push_back(source.path);
        return paths;
    }

    TemporaryFolder folder;
    std::string home;
};

TEST_F(SourceChoicesTest, ClashingFoldersAreRefusedEachWithItsSentenceAndNothingStored) {
    const auto model = homeModel();
    const std::string documents = made("Documents");
    made("Documents/Letters");
    model->addSource(documents);
    ASSERT_EQ(storedPaths("a1"), std::vector<std::string>{documents});
    const auto label = model->sources().sources.front().label;

    struct Case {
        std::string path;
        SourceSelection::Refusal refusal;
    };
    const Case cases[] = {
        {documents, SourceSelection::Refusal::alreadyChosen(label)},
        {documents + "/Letters", SourceSelection::Refusal::insideAnother(label)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        defaults.set("sources.a1", JSON("untouched"));
        model->addSource(c.path);
        EXPECT_EQ(model->sourceRefusal(), c.refusal.sentence());
        EXPECT_EQ(model->sources().sources.size(), 1u);
        EXPECT_EQ(defaults.value("sources.a1"), JSON("untouched"));
    }
    // A folder that goes in clears the refusal; removing an absent one stores again.
    const std::string pictures = made("Pictures");
    model->addSource(pictures);
    EXPECT_FALSE(model->sourceRefusal());
    EXPECT_EQ(storedPaths("a1"), (std::vector<std::string>{documents, pictures}));
    model->setSourceRefusal(std::string("old"));
    defaults.set("sources.a1", JSON("untouched"));
    model->removeSource(home + "/Nowhere");
    EXPECT_FALSE(model->sourceRefusal());
    EXPECT_EQ(storedPaths("a1"), (std::vector<std::string>{documents, pictures}));
}

TEST_F(SourceChoicesTest, EachBackupLoadsItsOwnFoldersAndSwitch) {
    const auto model = homeModel("a1");
    const std::string documents = made("Documents");
    model->addSource(documents);
    model->setWholeComputer(true);
    EXPECT_EQ(defaults.value("wholeMac.a1"), JSON(true));

    // Another backup with nothing stored starts from its own creation folder, unsaved,
    // never from the previous backup's folders.
    openID(*model, "b2");
    const std::string music = made("Music");
    model->setSourceFolder(music);
    model->loadSources();
    EXPECT_FALSE(model->protectsWholeComputer());
    EXPECT_EQ(model->wholeComputerAccess(), WholeComputer::Access::granted);
    ASSERT_EQ(model->sources().sources.size(), 1u);
    EXPECT_EQ(model->sources().sources.front().path, music);
    EXPECT_FALSE(defaults.value("sources.b2"));
    // Without a creation folder either: no folders at all.
    model->setSourceFolder("");
    model->loadSources();
    EXPECT_TRUE(model->sources().sources.empty());

    // Back to the first: its folders and switch as they were left.
    openID(*model, "a1");
    model->backupServices().canList = [](std::string_view) { return false; };
    model->loadSources();
    EXPECT_TRUE(model->protectsWholeComputer());
    EXPECT_EQ(model->wholeComputerAccess(), WholeComputer::Access::needsFullDiskAccess);
    ASSERT_EQ(model->sources().sources.size(), 1u);
    EXPECT_EQ(model->sources().sources.front().path, documents);
    // Switching off gives access whatever the disk says, and keeps the folders.
    model->setWholeComputer(false);
    EXPECT_EQ(model->wholeComputerAccess(), WholeComputer::Access::granted);
    EXPECT_EQ(defaults.value("wholeMac.a1"), JSON(false));
    EXPECT_EQ(model->sources().sources.size(), 1u);

    // Without an open backup, changes stay in memory.
    openID(*model, "");
    model->addSource(made("Movies"));
    model->setWholeComputer(true);
    EXPECT_FALSE(defaults.value("sources."));
    EXPECT_FALSE(defaults.value("wholeMac."));
}

TEST_F(SourceChoicesTest, SuggestionsOfferWhatExistsAndApplyTheTickedOnes) {
    const std::string documents = made("Documents");
    const std::string desktop = made("Desktop");
    made(".thunderbird");
    const std::string messages = made(".mozilla");
    // Phone backups have no usual folder here: one where another system keeps them is
    // neither looked for nor suggested.
    const std::string phone = made(std::string(PhoneBackups::relativePath) + "/device-1");
    std::ofstream(phone + "/Info.plist") << "";
    const auto model = homeModel();
    EXPECT_EQ(model->phoneBackups().kind(), PhoneBackups::State::Kind::none);

    const auto available = model->availableSuggestions();
    ASSERT_FALSE(available.empty());
    for (const auto& suggestion : available) {
        EXPECT_NE(suggestion.relativePath(), std::string(PhoneBackups::relativePath));
        EXPECT_FALSE(suggestion.paths(home, FileManager::standard()).empty())
            << suggestion.relativePath();
    }
    // A suggestion with nothing on this computer is not offered.
    for (const auto& suggestion : FirstRunSuggestions::all(home))
        if (suggestion.paths(home, FileManager::standard()).empty()) {
            EXPECT_TRUE(std::none_of(available.begin(), available.end(), [&](const auto& offered) {
                return offered.relativePath() == suggestion.relativePath();
            })) << suggestion.relativePath();
        }

    const auto find = [&](std::string_view relative) {
        return *std::find_if(available.begin(), available.end(), [&](const auto& suggestion) {
            return suggestion.relativePath() == relative;
        });
    };
    const auto before = model->suggested();
    model->toggleSuggestion(find("Documents"));
    model->toggleSuggestion(find("Documents"));
    EXPECT_EQ(model->suggested(), before);

    // Only the ticked suggestions with paths here go in, each path in order; the
    // desktop was chosen already, which is what its tick asks for: nothing is refused,
    // however often the ticks are applied.
    model->addSource(desktop);
    model->setSuggested({"Desktop", ".thunderbird", "Music"});
    model->applySuggestions();
    const std::vector<std::string> applied{desktop, home + "/.thunderbird", messages};
    EXPECT_EQ(storedPaths("a1"), applied);
    EXPECT_FALSE(model->sourceRefusal());
    model->setSuggested({"Desktop"});
    model->applySuggestions();
    EXPECT_FALSE(model->sourceRefusal());
    EXPECT_EQ(storedPaths("a1"), applied);
    // A suggestion of one hidden folder is listed under its own name, not the folder's.
    made(".local/share");
    model->setSuggested({".local/share"});
    model->applySuggestions();
    EXPECT_EQ(model->sources().sources.back().path, home + "/.local/share");
    EXPECT_EQ(model->sources().sources.back().label, "App data");
    (void)documents;
}

// Suggestions that lie inside others: the keyring inside App data, Ubuntu's Snap
// browser profile (part of "Mail and messages") inside Snap apps. Ticked, each is held
// by the folder around it and not refused as inside it; unticked, it is left out of it,
// so that what the ticks say is what the backup holds.
TEST_F(SourceChoicesTest, ASuggestionInsideAnotherFollowsItsOwnTick) {
    std::ofstream(made(".local/share/keyrings") + "/login.keyring") << "keys";
    made(".local/share/gnome-shell");
    made("snap/firefox/common/.mozilla");
    made(".ssh");
    const std::vector<std::string> held = {home + "/.local/share", home + "/.ssh", home + "/snap"};

    const auto ticked = homeModel();
    ticked->applySuggestions();
    EXPECT_EQ(storedPaths("a1"), held);
    EXPECT_FALSE(ticked->sourceRefusal());
    EXPECT_TRUE(ticked->leftOut().chosen.folders.empty());

    const auto unticked = homeModel("b2");
    for (const auto& suggestion : unticked->availableSuggestions())
        if (suggestion.name == "Keyring") unticked->toggleSuggestion(suggestion);
    unticked->applySuggestions();
    EXPECT_EQ(storedPaths("b2"), held);
    EXPECT_EQ(unticked->leftOut().chosen.folders,
              std::set<std::string>{home + "/.local/share/keyrings"});
    const Exclusions rules(Exclusions::defaultNames(), Exclusions::defaultAnchoredPaths(),
                           unticked->leftOut().chosen, {});
    const std::vector<std::string> keyrings = {"keyrings"};
    EXPECT_EQ(rules.excludes(keyrings, home + "/.local/share", home),
              Exclusions::Reason::chosen("keyrings"));
}

TEST_F(SourceChoicesTest, APhotoLibraryIsFoundAsAFolderOrDirectlyInsideOne) {
    const auto model = homeModel();
    const std::string pictures = made("Pictures");
    model->addSource(pictures);
    EXPECT_FALSE(model->protectsPhotoLibrary());
    made("Pictures/Deeper/Old.photoslibrary");
    EXPECT_FALSE(model->protectsPhotoLibrary());
    made("Pictures/Photos Library.PhotosLibrary");
    EXPECT_TRUE(model->protectsPhotoLibrary());

    const auto other = homeModel("b2");
    other->addSource(made("Elsewhere/Family.photoslibrary"));
    EXPECT_TRUE(other->protectsPhotoLibrary());
    other->removeSource(home + "/Elsewhere/Family.photoslibrary");
    other->addSource(home + "/Gone");
    EXPECT_FALSE(other->protectsPhotoLibrary());
}

TEST_F(SourceChoicesTest, FinishingTheOnboardingIsRememberedAcrossStarts) {
    const auto model = homeModel();
    ASSERT_TRUE(model->showingOnboarding());
    model->finishOnboarding();
    EXPECT_FALSE(model->showingOnboarding());
    EXPECT_EQ(defaults.value("sawOnboarding"), JSON(true));
    EXPECT_FALSE(homeModel()->showingOnboarding());
}

}  // namespace
}  // namespace tandrel::testing::sourceChoicesTests
