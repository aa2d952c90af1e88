// The ways on from a main backup put back to an older state of itself, pressed in the
// real window over real backups: the copy row's "Bring Back" and "Let Go" in the
// locations pane, and the same two in the overview's panel. What the window says before
// and after, and what each place then lists and restores.

#include "app/model/status/ModelStatus.hpp"
#include "app/tests/support/FolderContents.hpp"
#include "app/tests/support/MaintenanceFixture.hpp"
#include "app/tests/support/ViewLooks.hpp"
#include "app/ui/window/MainWindow.hpp"
#include "app/ui/window/ProtectionView.hpp"
#include "repository/Repository.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "restore/RestoreCoordinator.hpp"
#include "storage/LocalFolderDestination.hpp"

#include <QAbstractButton>
#include <QLabel>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <unordered_map>

namespace tandrel::testing::copyWaysOnTests {
namespace {

namespace fs = std::filesystem;
using Location = model::Locations::Location;
using State = Location::State;

constexpr double hour = 3600;

enum class Where { copyRow, overviewPanel };
enum class Way { bringBack, letGo };

struct Case {
    Where where;
    Way way;
    const char* name;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class CopyWaysOn : public MaintenanceTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        MaintenanceTest::SetUp();
        prepareModel();
        dialogs.confirm = [this](QWidget*, const QString& title, const QString& message,
                                 const QString& confirm) {
            asked << title + QLatin1Char('|') + message + QLatin1Char('|') + confirm;
            return agree;
        };
        noted({{"a.txt", "alpha"}});
    }
    void TearDown() override {
        window.reset();
        MaintenanceTest::TearDown();
    }

    // Every folder of the scratch area is on one plain disk of this computer.
    void prepareModel() override { everyFolderOnTheSystemDisk(); }

    void noted(const std::map<std::string, std::string>& files) {
        clock.set(clock.now().addingTimeInterval(hour));
        const SnapshotID id = backUp(files);
        held[id] = contentsOf(source);
    }
    void waitForCopies() {
        finish();
        ASSERT_TRUE(waitUntil(
            [&] { return model->locations().running() == 0 && !model->locations().isWorking(); },
            std::chrono::seconds(120)));
        settleEvents();
    }
    // The program started again on the same stores, its window shown.
    void startAgain() {
        window.reset();
        model.reset();
        restart();
        waitForCopies();
        window = std::make_unique<shell::MainWindow>(*model, nullptr, dialogs);
        window->resize(980, 680);
        window->show();
        settleEvents();
    }
    const Location& copy() const { return model->locations().locations().back(); }
    void showPane(const views::Pane& pane) {
        window->content().state().set(&views::WindowState::pane, std::optional<views::Pane>(pane));
        settleEvents();
    }
    void showLocations() {
        showPane(views::Pane::location(model->locations().locations().front().id));
    }
    // What the named label or button shows, the first of that name that is visible.
    QString shown(const char* name) const {
        for (const QWidget* widget : window->findChildren<QWidget*>(QString::fromLatin1(name))) {
            if (!widget->isVisible()) continue;
            if (const auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
            if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
                return button->text();
        }
        return {};
    }
    QAbstractButton* visibleButton(const char* name) const {
        for (auto* button : window->findChildren<QAbstractButton*>(QString::fromLatin1(name)))
            if (button->isVisible()) return button;
        return nullptr;
    }
    QStringList rowSentences() const {
        QStringList found;
        for (const QLabel* label : window->findChildren<QLabel*>(QStringLiteral("locationState")))
            if (label->isVisible()) found << label->text();
        return found;
    }
    QString panelText() const {
        const QWidget* panel = window->findChild<QWidget*>(QStringLiteral("primaryOlderPanel"));
        if (!panel || !panel->isVisible()) return {};
        return panel->findChild<QLabel*>(QStringLiteral("warningPanelText"))->text();
    }

    // The backup in `at`, opened only to read.
    std::shared_ptr<Repository> openedAt(const fs::path& at) const {
        const auto destination = std::make_shared<LocalFolderDestination>(
            DestinationID(UUID::random()), DestinationKind::localFolder(), at.string(),
            std::nullopt, LocalFolderDestination::Preparation::readingOnly);
        return Repository::unlock(destination, RecoveryKey(recoveryKey),
                                  DeviceID(DeviceID::Bytes{7}), "test", std::nullopt,
                                  Repository::Access::readOnly)
            .repository;
    }
    // Every backup `at` lists, each restored whole and compared with what was backed up;
    // returns the list.
    std::vector<SnapshotID> restoredFrom(const fs::path& at) {
        const auto opened = openedAt(at);
        for (const SnapshotID& id : opened->snapshotIDs()) {
            const fs::path into = folder / ("restored-" + std::to_string(++restores));
            fs::create_directories(into);
            EXPECT_TRUE(RestoreCoordinator()
                            .restore(id, *opened, into.string(), RestoreSelection{})
                            .isComplete())
                << at;
            EXPECT_EQ(contentsOf(into), held.at(id)) << at;
        }
        return opened->snapshotIDs();
    }

    const fs::path copyFolder = folder / "Copies/Folder";
    const fs::path backupFolder = folder / "backup";
    qtplatform::FileDialogs dialogs;
    QStringList asked;
    bool agree = false;
    std::unique_ptr<shell::MainWindow> window;
    std::unordered_map<SnapshotID, Contents> held;
    int restores = 0;
};

TEST_P(CopyWaysOn, ThePressedWayOnLeavesEveryPlaceListingAndRestoringWhatItSaid) {
    const Case& c = GetParam();
    model->addLocation(copyFolder.string());
    waitForCopies();
    ASSERT_EQ(copy().state, State::current()) << model->locations().lastMessage().value_or("");

    // The main backup's folder kept aside, two backups reach the copy, then the folder is
    // put back and one more backup made.
    const fs::path aside = folder / "backup-aside";
    model.reset();
    fs::copy(backupFolder, aside, fs::copy_options::recursive);
    restart();
    noted({{"b.txt", "bravo"}});
    noted({{"c.txt", "charlie"}});
    model->updateLocations(true);
    waitForCopies();
    const std::vector<SnapshotID> onCopy = openedAt(copyFolder)->snapshotIDs();
    ASSERT_EQ(onCopy.size(), 3u);
    model.reset();
    fs::remove_all(backupFolder);
    fs::copy(aside, backupFolder, fs::copy_options::recursive);
    restart();
    noted({{"d.txt", "delta"}});
    startAgain();
    ASSERT_EQ(copy().state, State::primaryOlder(2)) << copy().sentence();

    // Before: the headline, the panel and the copy's row each name the roll-back.
    const QString sentence = QStringLiteral(
        "This backup is older than its copy at Folder, which holds 2 backups that this one "
        "lacks: it was put back to an earlier state of itself. Nothing is written to that "
        "copy until you choose: bring them back into this backup, or let them go.");
    EXPECT_EQ(shown("headlineText"),
              QStringLiteral("This backup is older than its copy at Folder"));
    EXPECT_EQ(panelText(), sentence);
    savePicture(window.get(), QStringLiteral("ways-on-overview-before"));
    showLocations();
    EXPECT_EQ(rowSentences(),
              (QStringList{QStringLiteral("This is where backups are written"),
                           QStringLiteral("The main backup is older than this copy, which holds 2 "
                                          "backups it lacks")}));
    // The sentence has the row's width under the name, not a narrow column beside it.
    const QLabel* said = window->findChildren<QLabel*>(QStringLiteral("locationState")).back();
    EXPECT_LE(said->height(), 2 * said->fontMetrics().lineSpacing() + 4)
        << said->width() << " wide";
    EXPECT_EQ(shown("bringBackButton"), QStringLiteral("Bring Back"));
    EXPECT_EQ(shown("letGoButton"), QStringLiteral("Let Go"));
    savePicture(window.get(), QStringLiteral("ways-on-locations-before"));

    if (c.where == Where::overviewPanel) showPane(views::Pane::overview());
    const char* button = c.way == Way::bringBack ? "bringBackButton" : "letGoButton";
    ASSERT_NE(visibleButton(button), nullptr);
    if (c.way == Way::letGo) {
        // Let Go asks first, naming what goes; a person who says no keeps everything.
        visibleButton(button)->click();
        waitForCopies();
        EXPECT_EQ(asked,
                  QStringList{QStringLiteral(
                      "Let go of 2 backups that this backup lacks?|Folder holds them. This backup "
                      "goes on without them, and its copies follow it at their next "
                      "update. You cannot restore them from Tandrel afterwards.|Let Go")});
        EXPECT_EQ(copy().state, State::primaryOlder(2)) << copy().sentence();
        EXPECT_EQ(openedAt(copyFolder)->snapshotIDs(), onCopy);
        agree = true;
    }
    // While it runs, the copy's row and the panel say that it works and offer neither way
    // again; a second press of the records' button starts nothing.
    std::promise<void> release;
    auto goOn = release.get_future().share();
    std::atomic<bool> held = false;
    model->locations().services().beforeCopying = [&, goOn](const UUID&) {
        if (held.exchange(true)) return;
        goOn.wait_for(std::chrono::minutes(1));
    };
    visibleButton(button)->click();
    ASSERT_TRUE(waitUntil([&] { return held.load(); }));
    settleEvents();
    const QString working = c.way == Way::bringBack
                                ? QStringLiteral("Bringing back what only Folder holds...")
                                : QStringLiteral("Letting go of what only Folder holds...");
    EXPECT_EQ(panelText(), c.where == Where::overviewPanel ? working : QString());
    showLocations();
    EXPECT_EQ(rowSentences(),
              (QStringList{QStringLiteral("This is where backups are written"), working}));
    EXPECT_EQ(visibleButton("bringBackButton"), nullptr);
    EXPECT_EQ(visibleButton("letGoButton"), nullptr);
    savePicture(window.get(), QStringLiteral("ways-on-running-") + QString::fromLatin1(c.name));
    if (c.where == Where::overviewPanel) {
        showPane(views::Pane::overview());
        EXPECT_EQ(panelText(), working);
    }
    model->bringBackFrom(copy());
    release.set_value();
    waitForCopies();
    EXPECT_FALSE(model->locations().changingFrom());
    savePicture(window.get(), QStringLiteral("ways-on-after-") + QString::fromLatin1(c.name));

    // After: the copy is current, nothing names the roll-back, and the message says what
    // was done.
    EXPECT_EQ(copy().state, State::current()) << copy().sentence();
    EXPECT_EQ(panelText(), QString());
    EXPECT_NE(shown("headlineText"),
              QStringLiteral("This backup is older than its copy at Folder"));
    EXPECT_EQ(model->locations().lastMessage(),
              c.way == Way::bringBack
                  ? "Brought back 2 backups from Folder."
                  : "Let go of 2 backups that this backup lacked; every copy follows it.");
    showLocations();
    EXPECT_EQ(rowSentences(), (QStringList{QStringLiteral("This is where backups are written"),
                                           QStringLiteral("Current")}));
    EXPECT_EQ(visibleButton("bringBackButton"), nullptr);
    EXPECT_EQ(visibleButton("letGoButton"), nullptr);
    savePicture(window.get(),
                QStringLiteral("ways-on-locations-after-") + QString::fromLatin1(c.name));

    // Started again, the main backup and its copy list the same backups and each restores
    // whole from both: every version the copy held when brought back, and nothing but
    // the two let go otherwise.
    startAgain();
    EXPECT_EQ(copy().state, State::current()) << copy().sentence();
    const auto inMain = restoredFrom(backupFolder);
    EXPECT_EQ(restoredFrom(copyFolder), inMain);
    const std::size_t expected = c.way == Way::bringBack ? 4u : 2u;
    EXPECT_EQ(inMain.size(), expected);
    for (std::size_t i = 0; i < onCopy.size(); ++i) {
        const bool onlyOnCopy = i > 0;
        const bool listed = std::find(inMain.begin(), inMain.end(), onCopy[i]) != inMain.end();
        EXPECT_EQ(listed, c.way == Way::bringBack || !onlyOnCopy) << i;
        // Nothing is deleted from the copy: the records of what was let go stay there.
        EXPECT_TRUE(fs::exists(copyFolder / RepositoryLayout::snapshot(onCopy[i]).description()))
            << i;
    }
    savePicture(window.get(),
                QStringLiteral("ways-on-overview-after-") + QString::fromLatin1(c.name));
}

INSTANTIATE_TEST_SUITE_P(EachButton, CopyWaysOn,
                         ::testing::Values(Case{Where::copyRow, Way::bringBack, "rowBringBack"},
                                           Case{Where::copyRow, Way::letGo, "rowLetGo"},
                                           Case{Where::overviewPanel, Way::bringBack,
                                                "panelBringBack"},
                                           Case{Where::overviewPanel, Way::letGo, "panelLetGo"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tandrel::testing::copyWaysOnTests
