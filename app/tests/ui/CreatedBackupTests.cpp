// A backup made through the welcome screen with the suggested folders, the keyring's
// among them, and nothing typed: the window that follows says nothing was refused, also
// when the first place chosen could not take it and Create was pressed again.

#include "app/tests/support/ViewFixture.hpp"

#include <QCheckBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tandrel::testing::createdBackupTests {
namespace {

namespace fs = std::filesystem;
using Kind = model::Phase::Kind;

class CreatedBackupTest : public ViewTest {
protected:
    // A new account's home: app data with the keyring in it, and app settings; every
    // suggestion ticked as it comes.
    void SetUp() override {
        fs::create_directories(folder / ".local/share/keyrings");
        std::ofstream(folder / ".local/share/keyrings/login.keyring") << "sealed";
        fs::create_directories(folder / ".config/app");
        std::ofstream(folder / ".config/app/settings.ini") << "a=1";
        ViewTest::SetUp();
    }

    void waitForPhase(Kind kind) {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return model->phase().kind() == kind || model->phase().kind() == Kind::failed; },
            120000));
        ASSERT_EQ(model->phase().kind(), kind) << failure();
        settle();
    }
};

TEST_F(CreatedBackupTest, TheSuggestedFoldersWithTheKeyringAreProtectedWithoutARefusal) {
    const auto* keyring = find<QCheckBox>("suggestion:.local/share/keyrings");
    ASSERT_NE(keyring, nullptr);
    EXPECT_TRUE(keyring->isChecked());

    // The first place chosen cannot hold a backup (a file is in the way); the person
    // goes back and chooses another, the ticks as they were.
    std::ofstream(folder / "Taken") << "a file";
    folderAnswers.push_back(QString::fromStdString(folder / "Taken"));
    click("chooseLocationButton");
    click("createBackupButton");
    waitForPhase(Kind::failed);
    click("tryAgainButton");
    ASSERT_TRUE(showing("createBackupButton"));
    folderAnswers.push_back(QString::fromStdString(folder / "Backup"));
    click("chooseLocationButton");
    click("createBackupButton");
    waitForPhase(Kind::showingRecoveryKey);
    click("continueButton");
    waitForPhase(Kind::open);

    std::vector<std::string> labels;
    for (const auto& source : model->sources().sources)
        labels.push_back(source.label);
    EXPECT_EQ(labels,
              (std::vector<std::string>{"Documents", "Pictures", "App data", "App settings"}));
    EXPECT_EQ(model->sourceRefusal(), std::nullopt);
    EXPECT_FALSE(showing("sourceRefusal"));
    picture(QStringLiteral("created-with-the-keyring-suggested"));
}

}  // namespace
}  // namespace tandrel::testing::createdBackupTests
