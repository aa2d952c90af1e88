// The main road through the real window: a backup is made of a generated folder,
// backed up, a file changes, it is backed up again, and the older backup comes back
// into a fresh folder with every byte, mode and time as it was.

#include "Apps/TandrelMac/tests/FolderPicture.hpp"
#include "Apps/TandrelMac/tests/ViewFixture.hpp"
#include "Apps/TandrelMac/views/RestorePane.hpp"
#include "Apps/TandrelMac/views/RestoreSheet.hpp"

#include <QCheckBox>
#include <QPushButton>

namespace tandrel::testing {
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

    void backUpNow() {
        const std::size_t before = model->summary().snapshots.size();
        model->startBackup();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !model->work().hasTask() && model->phase().kind() == Kind::open; },
            120000));
        settle();
        ASSERT_EQ(model->summary().snapshots.size(), before + 1)
            << model->lastBackupSummary().value_or("");
    }
};

TEST_F(MainRoadTest, aGeneratedFolderComesBackFromTheOlderBackupExactlyAsItWas) {
    const fs::path documents = folder / "Documents";
    generateFolder(documents, 7);
    const TreePicture original = pictureOf(documents);
    ASSERT_EQ(original.size(), 9u) << [&] {
        std::string all;
        for (const auto& [p, e] : original)
            all += p + "; ";
        return all;
    }();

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
    const SnapshotID older = model->summary().snapshots.back().id;

    // A file changes: content, mode and time; one goes; one comes.
    clock.set(clock.now().addingTimeInterval(3600));
    writeBytes(documents / "notes.txt", "Milk, bread.\n");
    ::chmod((documents / "notes.txt").c_str(), 0644);
    setTime(documents / "notes.txt", 1'700'000'000, 5);
    fs::remove(documents / "empty");
    writeBytes(documents / "new.txt", "new");
    backUpNow();
    ASSERT_NE(pictureOf(documents), original);

    // Restore the older backup into a fresh folder.
    const fs::path parent = folder / "Restored";
    fs::create_directories(parent);
    std::unique_ptr<views::RestoreSheet> sheet;
    views::FileDialogs dialogs;
    dialogs.chooseFolderTo = [&](QWidget*, const QString&, const QString&) {
        return std::optional<QString>(QString::fromStdString(parent.string()));
    };
    sheet = std::make_unique<views::RestoreSheet>(*model, dialogs, [] {});
    sheet->show();
    settle();
    const auto rows = sheet->findChildren<QAbstractButton*>(QStringLiteral("versionRow"));
    ASSERT_EQ(rows.size(), 2);
    QTest::mouseClick(rows[1], Qt::LeftButton);
    settle();
    ASSERT_EQ(sheet->chosen(), older);
    sheet->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->restoreOutcome().has_value(); }, 120000));
    waitForPhase(Kind::open);
    const auto& outcome = *model->restoreOutcome();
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
}  // namespace tandrel::testing
