// The main road through the real window: a backup is made of a generated folder,
// backed up, a file changes, it is backed up again, and the older backup comes back
// into a fresh folder with every byte, mode and time as it was.

#include "app/tests/support/FolderPicture.hpp"
#include "app/tests/support/Pictures.hpp"
#include "app/tests/support/ViewFixture.hpp"
#include "app/ui/sheets/Sheets.hpp"

#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <QTreeWidget>

namespace tandrel::testing::mainRoadTests {
namespace {

namespace fs = std::filesystem;
using Kind = model::Phase::Kind;

class MainRoadTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        auto& services = model->backupServices();
        services.post = [](const Notifications::Event&) {};
        services.helperStanding = [] { return SnapshotHelperClient::Standing::notInstalled; };
        services.canList = [](std::string_view) { return true; };
        clock.set(Date::repositoryNow());
    }

    // Waits for the phase, failing with the failure's sentence when the model failed.
    void waitForPhase(Kind kind, std::chrono::seconds timeout = std::chrono::seconds(120)) {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return model->phase().kind() == kind || model->phase().kind() == Kind::failed; },
            static_cast<int>(std::chrono::milliseconds(timeout).count())));
        ASSERT_EQ(model->phase().kind(), kind)
            << (model->phase().kind() == Kind::failed ? model->phase().failure() : "");
    }

    // Presses "Back Up Now" and waits for the new backup to be listed.
    void backUpNow() {
        const std::size_t before = model->summary().snapshots.size();
        auto* button = find<QPushButton>("backUpNowButton");
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return button->isVisible() && button->isEnabled(); }, 60000));
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return !model->work().hasTask() && model->phase().kind() == Kind::open &&
                       model->summary().snapshots.size() > before;
            },
            120000))
            << model->lastBackupSummary().value_or("") << failure();
        settle();
    }

    // Chooses a row of the sidebar by its title, as a click does.
    void chooseInSidebar(const QString& title) {
        auto* list = find<QTreeWidget>("sidebarList");
        ASSERT_NE(list, nullptr);
        const auto items = list->findItems(title, Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_EQ(items.size(), 1) << title.toStdString();
        list->scrollToItem(items.front());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(items.front()).center());
        settle();
    }
};

TEST_F(MainRoadTest, aGeneratedFolderComesBackFromTheOlderBackupExactlyAsItWas) {
    const fs::path documents = folder / "Documents";
    generateFolder(documents, 7);
    const TreePicture original = pictureOf(documents);
    ASSERT_EQ(original.size(), 9u);

    // Create the backup through the welcome screen, protecting the folder.
    model->setSuggested({});
    settle();
    folderAnswers.push_back(QString::fromStdString(folder / "Backup"));
    click("chooseLocationButton");
    find<QCheckBox>("suggestion:Documents")->click();
    settle();
    click("createBackupButton");
    waitForPhase(Kind::showingRecoveryKey);
    settle();
    click("continueButton");
    waitForPhase(Kind::open);
    settle();

    backUpNow();

    // A file changes: content, mode and time; one goes; one comes.
    clock.set(clock.now().addingTimeInterval(3600));
    writeBytes(documents / "notes.txt", "Milk, bread.\n");
    ::chmod((documents / "notes.txt").c_str(), 0644);
    setTime(documents / "notes.txt", 1'700'000'000, 5);
    fs::remove(documents / "empty");
    writeBytes(documents / "new.txt", "new");
    backUpNow();
    ASSERT_NE(pictureOf(documents), original);

    // Restore the older backup into a fresh folder: the restore pane's "Get Files
    // Back...", the older version in the sheet, and the folder in the panel.
    chooseInSidebar(QStringLiteral("Get Files Back"));
    ASSERT_TRUE(showing("restorePane"));
    click("getFilesBackButton");
    QDialog* sheet = window->content().sheets().shown("restoreSheet");
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheet->isVisible());
    const auto rows = sheet->findChildren<QAbstractButton*>(QStringLiteral("versionRow"));
    ASSERT_EQ(rows.size(), 2);
    QTest::mouseClick(rows[1], Qt::LeftButton);
    settle();
    EXPECT_TRUE(
        sheet->findChildren<QAbstractButton*>(QStringLiteral("versionRow"))[1]->isChecked());
    EXPECT_TRUE(
        sheet->grab().save(testing::picturePath(QStringLiteral("main-road-restore-sheet"))));
    const fs::path parent = folder / "Restored";
    fs::create_directories(parent);
    folderAnswers.push_back(QString::fromStdString(parent.string()));
    QTest::mouseClick(
        sheet->findChild<QPushButton*>(QStringLiteral("chooseFolderAndRestoreButton")),
        Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return model->restoring().restoreOutcome().has_value(); }, 120000))
        << failure();
    waitForPhase(Kind::open);
    settle();
    EXPECT_EQ(window->content().sheets().shown("restoreSheet"), nullptr);
    EXPECT_EQ(model->restoring().restoreOutcome()->takenFrom,
              model->summary().snapshots.front().createdAt);
    EXPECT_TRUE(showing("outcomeAllBack"));
    picture(QStringLiteral("main-road-restored"));
    const auto& outcome = *model->restoring().restoreOutcome();
    EXPECT_TRUE(outcome.didEverythingCome) << outcome.headline;
    EXPECT_TRUE(outcome.problems.empty()) << (outcome.problems.empty() ? "" : outcome.problems[0]);
    const TreePicture restored = pictureOf(outcome.folder);
    EXPECT_EQ(restored.size(), original.size());
    for (const auto& [path, entry] : original) {
        const auto found = restored.find(path);
        ASSERT_NE(found, restored.end()) << path;
        EXPECT_EQ(found->second.type, entry.type) << path;
        EXPECT_EQ(found->second.content, entry.content) << path;
        EXPECT_EQ(found->second.mode, entry.mode) << path;
        EXPECT_EQ(found->second.seconds, entry.seconds) << path;
        EXPECT_EQ(found->second.nanoseconds, entry.nanoseconds) << path;
    }
}

}  // namespace
}  // namespace tandrel::testing::mainRoadTests
