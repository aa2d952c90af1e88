// The open backup's window: the sidebar and its routing, the overview's status,
// warnings, score and the card of what is protected, through the real window.
#include "app/model/copies/Locations.hpp"
#include "app/model/status/ModelStatus.hpp"
#include "app/tests/support/Pictures.hpp"
#include "app/tests/support/ViewFixture.hpp"
#include "app/ui/panes/overview/OverviewPane.hpp"
#include "app/ui/panes/overview/OverviewStatus.hpp"
#include "app/ui/sheets/Sheets.hpp"
#include "app/ui/widgets/DateFormats.hpp"
#include "app/ui/widgets/ElidedLine.hpp"
#include "app/ui/widgets/Look.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/widgets/Text.hpp"
#include "app/ui/window/OpenBackupView.hpp"
#include "app/ui/window/PaneFrame.hpp"
#include "core/model/RepositoryLock.hpp"
#include "core/model/WholeComputer.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QToolButton>
#include <QTreeWidget>

#include <filesystem>

namespace tandrel::testing::overviewTests {
namespace {

namespace fs = std::filesystem;
using views::Pane;

class OverviewTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        model->setTick(clock.now());
        model->setPhase(model::Phase::open());
        window->resize(980, 680);
        settle();
    }

    views::OpenBackupView& open() { return window->content().openBackup(); }

    // Where keys go now, for a wait for a shortcut that runs out.
    static std::string keysGoTo() {
        const auto nameOf = [](const QObject* object) {
            return object ? std::string(object->metaObject()->className()) + " \"" +
                                object->objectName().toStdString() + "\""
                          : std::string("none");
        };
        return "The application's active window is " + nameOf(QApplication::activeWindow()) +
               ", its popup " + nameOf(QApplication::activePopupWidget()) +
               " and the window system's focus " + nameOf(QGuiApplication::focusWindow()) + ".";
    }

    // Selects the sidebar row showing `title` (a location row by its index among them).
    void selectRow(const QString& title) {
        for (QTreeWidgetItemIterator it(open().sidebarList()); *it; ++it)
            if ((*it)->text(0) == title) {
                open().sidebarList()->setCurrentItem(*it);
                settle();
                return;
            }
        ADD_FAILURE() << title.toStdString();
    }
    std::vector<QTreeWidgetItem*> locationItems() {
        std::vector<QTreeWidgetItem*> items;
        for (QTreeWidgetItemIterator it(open().sidebarList()); *it; ++it)
            if (open().sidebarList()->itemWidget(*it, 0)) items.push_back(*it);
        return items;
    }
    QColor colourOf(const char* name) {
        return find<QLabel>(name)->palette().color(QPalette::WindowText);
    }
    // The colour a symbol label is drawn in: its most opaque pixel.
    static QColor symbolColour(const QLabel* label) {
        return mostOpaque(label->pixmap().toImage());
    }
    static QColor mostOpaque(const QImage& image) {
        QColor best;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (!best.isValid() || qAlpha(image.pixel(x, y)) > best.alpha())
                    best = QColor::fromRgba(image.pixel(x, y));
        best.setAlpha(255);
        return best;
    }
    // Sections of the overview from top to bottom, by name, as they show.
    std::vector<QString> shownOrder() {
        std::vector<std::pair<int, QString>> shown;
        for (const char* name :
             {"headline", "rollbackWarning", "appLocationPanel", "drivePanel", "emptySourcePanel",
              "anomalyPanel", "lockPanel", "unstablePanel", "unreadablePanel", "powerPanel",
              "windowPanel", "backupControlsCard", "protectionScoreCard"})
            if (auto* widget = find(name); widget && widget->isVisible())
                shown.emplace_back(widget->mapTo(window.get(), QPoint()).y(),
                                   QString::fromLatin1(name));
        std::sort(shown.begin(), shown.end());
        std::vector<QString> names;
        for (const auto& [y, name] : shown)
            names.push_back(name);
        return names;
    }
};

bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

TEST_F(OverviewTest, noSelectionShowsTheOverviewAndEachRowRoutesToItsPane) {
    EXPECT_FALSE(window->content().state().pane.has_value() &&
                 *window->content().state().pane != Pane::overview());
    EXPECT_TRUE(showing("overviewPane"));
    EXPECT_TRUE(showing("backUpBar"));
    picture(QStringLiteral("open-overview"));

    model->locations().load(std::string(64, 'c'), (folder / "Backup"));
    auto listed = model->locations().locations();
    listed.push_back(model::Locations::Location::folder(folder / "Copy"));
    model->locations().setLocations(listed);
    settle();
    const auto rows = locationItems();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(open()
                  .sidebarList()
                  ->itemWidget(rows[0], 0)
                  ->findChild<QLabel*>(QStringLiteral("locationName"))
                  ->text(),
              QStringLiteral("Backup"));

    struct Route {
        QString row;
        const char* shown;  // the pane's widget
        QString heading;    // for a pane that shows its heading only
        Pane::Kind kind;
    };
    for (const Route& route :
         {Route{QStringLiteral("History"), "historyPane", {}, Pane::Kind::history},
          Route{QStringLiteral("Get Files Back"), "restorePane", {}, Pane::Kind::restore}}) {
        selectRow(route.row);
        ASSERT_TRUE(window->content().state().pane);
        EXPECT_EQ(window->content().state().pane->kind(), route.kind);
        EXPECT_TRUE(showing(route.shown)) << route.shown;
        if (!route.heading.isEmpty()) {
            EXPECT_EQ(text("paneHeading"), route.heading);
        }
        EXPECT_FALSE(showing("backUpBar"));
    }
    // Any location shows the one locations pane, which stays when another is chosen.
    open().sidebarList()->setCurrentItem(rows[0]);
    settle();
    EXPECT_EQ(window->content().state().pane->kind(), Pane::Kind::location);
    views::PaneBody* shown = open().detail();
    EXPECT_TRUE(showing("locationPane"));
    open().sidebarList()->setCurrentItem(rows[1]);
    settle();
    EXPECT_EQ(open().detail(), shown);
    EXPECT_NE(*window->content().state().pane, Pane::location(UUID(UUID::Bytes{})));

    // Selecting in the window's state moves the sidebar too.
    window->content().state().set(&views::WindowState::pane, std::optional<Pane>());
    settle();
    EXPECT_TRUE(showing("overviewPane"));
    EXPECT_EQ(open().sidebarList()->selectedItems().front()->text(0), QStringLiteral("Overview"));
    // The selected row's symbol turns the highlight's text colour, so it stays visible.
    const QIcon icon = open().sidebarList()->selectedItems().front()->icon(0);
    EXPECT_EQ(mostOpaque(icon.pixmap(16, QIcon::Selected).toImage()),
              open().sidebarList()->palette().color(QPalette::HighlightedText));
    EXPECT_NE(mostOpaque(icon.pixmap(16, QIcon::Normal).toImage()),
              open().sidebarList()->palette().color(QPalette::HighlightedText));

    // The toolbar's button presents the search sheet.
    click("findFileButton");
    EXPECT_TRUE(window->content().state().showingSearch);
    ASSERT_NE(window->content().sheets().shown("searchSheet"), nullptr);
    window->content().sheets().shown("searchSheet")->reject();
    settle();
    // So does Ctrl+F, from any pane. A window's shortcut answers only while the
    // application holds that window active and no popup takes the keys, which follows
    // the window system's focus a turn of the event loop later: the key waits for that.
    ASSERT_FALSE(window->content().state().showingSearch);
    window->activateWindow();
    ASSERT_TRUE(waitUntil([&] {
        return QApplication::activeWindow() == window.get() &&
               QApplication::activePopupWidget() == nullptr;
    })) << keysGoTo();
    QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
    // The button shows itself pressed for a moment, then acts.
    EXPECT_TRUE(waitUntil([&] { return window->content().state().showingSearch; })) << keysGoTo();
    if (auto* search = window->content().sheets().shown("searchSheet")) search->reject();
    settle();
}

TEST_F(OverviewTest, theFooterAddsFoldersOneByOneAndAsksForALocation) {
    fs::create_directories(folder / "Music");
    SourceSelection chosen;
    ASSERT_FALSE(chosen.add(folder / "Documents"));
    model->setSources(chosen);
    // The second is protected already: the others go in, and no refusal stays.
    folderChoices.push_back({QString::fromStdString(folder / "Pictures"),
                             QString::fromStdString(folder / "Documents"),
                             QString::fromStdString(folder / "Music")});
    click("addSourceButton");
    EXPECT_EQ(messages.back(), QStringLiteral("Protect|several"));
    EXPECT_EQ(model->sources().sources.size(), 3u);
    EXPECT_FALSE(model->sourceRefusal());
    // The last one refused: its sentence stays.
    fs::create_directories(folder / "Videos");
    folderChoices.push_back(
        {QString::fromStdString(folder / "Videos"), QString::fromStdString(folder / "Music")});
    click("addSourceButton");
    EXPECT_EQ(model->sources().sources.size(), 4u);
    ASSERT_TRUE(model->sourceRefusal());
    settle();
    EXPECT_TRUE(showing("sourceRefusal"));
    EXPECT_TRUE(near(find<QLabel>("sourceRefusalText")->palette().color(QPalette::WindowText),
                     views::attentionColour()));
    EXPECT_EQ(text("sourceRefusalText"), QString::fromStdString(*model->sourceRefusal()));
    // Cancelling changes nothing.
    click("addSourceButton");
    EXPECT_EQ(model->sources().sources.size(), 4u);

    QSignalSpy chosenLocation(&open(), &views::OpenBackupView::locationChosen);
    click("addLocationButton");
    EXPECT_EQ(messages.back(), QStringLiteral("Add Location"));
    EXPECT_EQ(chosenLocation.count(), 0);
    folderChoices.push_back({QString::fromStdString(folder / "Elsewhere") + QStringLiteral("/")});
    click("addLocationButton");
    ASSERT_EQ(chosenLocation.count(), 1);
    EXPECT_EQ(chosenLocation.front().front().toString(),
              QString::fromStdString(folder / "Elsewhere"));
}

TEST_F(OverviewTest, aFolderHoldingProtectedFoldersTakesTheirPlaceAndSaysSo) {
    fs::create_directories(folder / "Music");
    SourceSelection chosen;
    for (const char* name : {"Documents", "Pictures", "Music"})
        ASSERT_FALSE(chosen.add(folder / name));
    model->setSources(chosen);
    // The home folder holds the three: it is protected in their place, and says so.
    folderChoices.push_back({QString::fromStdString(folder.path())});
    click("addSourceButton");
    ASSERT_EQ(model->sources().sources.size(), 1u);
    EXPECT_EQ(model->sources().sources.front().path, folder.path());
    EXPECT_FALSE(model->sourceRefusal());
    settle();
    EXPECT_FALSE(showing("sourceRefusal"));
    ASSERT_TRUE(showing("sourceNote"));
    const QString home = QString::fromStdString(model->sources().sources.front().label);
    EXPECT_EQ(text("sourceNoteText"),
              home + QStringLiteral(" is protected now, in place of Documents, Pictures and Music "
                                    "inside it: everything in them is still backed up."));
    picture(QStringLiteral("overview-home-took-their-place"));
    // The next change says nothing of it any more.
    model->removeSource(folder.path());
    settle();
    EXPECT_FALSE(showing("sourceNote"));
}

TEST_F(OverviewTest, warningsStandInTheirFixedOrderAndTheirActionsWork) {
    EXPECT_EQ(shownOrder(), (std::vector<QString>{QStringLiteral("headline"),
                                                  QStringLiteral("backupControlsCard"),
                                                  QStringLiteral("protectionScoreCard")}));
    model->setRollbackSuspected(true);
    model->setAppLocation(AppLocation::temporaryCopy);
    model->setDriveWarning(std::string("The drive returned damaged data."));
    model->setEmptySourceWarning(std::string("Documents looks empty."));
    model->setAnomalyWarning(std::string("Many files changed at once."));
    // What held a backup back is in the window too, not only in the tray.
    model->setLockWarning(std::string("Another computer is using this backup."));
    model->setUnstableWarning(std::string("2 files kept changing while being read."));
    model->setUnreadableNote(std::string("1 file could not be read and is not in this backup."));
    model->setPowerWarning(std::string("Waiting for power."));
    model->setWindowWarning(std::string("Backups wait for the night."));
    settle();
    EXPECT_EQ(shownOrder(), (std::vector<QString>{
                                QStringLiteral("headline"), QStringLiteral("rollbackWarning"),
                                QStringLiteral("appLocationPanel"), QStringLiteral("drivePanel"),
                                QStringLiteral("emptySourcePanel"), QStringLiteral("anomalyPanel"),
                                QStringLiteral("lockPanel"), QStringLiteral("unstablePanel"),
                                QStringLiteral("unreadablePanel"), QStringLiteral("powerPanel"),
                                QStringLiteral("windowPanel"), QStringLiteral("backupControlsCard"),
                                QStringLiteral("protectionScoreCard")}));
    for (const auto& [panel, sentence] : std::vector<std::pair<const char*, const char*>>{
             {"lockPanel", "Another computer is using this backup."},
             {"unstablePanel", "2 files kept changing while being read."},
             {"unreadablePanel", "1 file could not be read and is not in this backup."},
             {"powerPanel", "Waiting for power."},
             {"windowPanel", "Backups wait for the night."}}) {
        auto* text = find(panel)->findChild<QLabel*>(QStringLiteral("warningPanelText"));
        ASSERT_NE(text, nullptr) << panel;
        EXPECT_EQ(text->text(), QString::fromLatin1(sentence));
        // Nothing to press in these: the sentence says what to do, and the bar backs up.
        EXPECT_TRUE(find(panel)->findChildren<QAbstractButton*>().empty()) << panel;
    }
    picture(QStringLiteral("overview-warnings"));
    // Each goes as its notice is cleared, and takes no space.
    model->setPowerWarning(std::nullopt);
    model->setLockWarning(std::nullopt);
    settle();
    EXPECT_FALSE(showing("powerPanel"));
    EXPECT_FALSE(showing("lockPanel"));
    EXPECT_TRUE(showing("unstablePanel"));

    click("showAppButton");
    EXPECT_EQ(revealed, std::vector<QString>{QStringLiteral("/usr/bin/tandrel")});
    EXPECT_TRUE(alerts.empty());
    // Where no file manager answers, where the program is is said instead.
    folderOpens = false;
    click("showAppButton");
    EXPECT_EQ(revealed.size(), 2u);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts.front(),
              QStringLiteral("No file manager opened the folder. Tandrel is at /usr/bin/tandrel."));
    alerts.clear();
    folderOpens = true;
    // The drive panel's menu adds a location in four ways.
    auto* menu = find<QToolButton>("addLocationMenu");
    ASSERT_NE(menu, nullptr);
    const auto actions = menu->menu()->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[1]->text(), QStringLiteral("A Bucket (S3, B2, R2)..."));
    EXPECT_EQ(actions[2]->text(), QStringLiteral("A Server (WebDAV, Nextcloud)..."));
    actions[3]->trigger();
    settle();
    EXPECT_TRUE(window->content().state().showingAnotherComputer);
    ASSERT_NE(window->content().sheets().shown("anotherComputerSheet"), nullptr);
    window->content().sheets().shown("anotherComputerSheet")->reject();
    settle();

    // "Not Now" clears the panel and starts nothing.
    click("notNowButton");
    EXPECT_FALSE(model->emptySourceWarning());
    EXPECT_FALSE(showing("emptySourcePanel"));
    EXPECT_FALSE(model->work().hasTask());
    EXPECT_FALSE(model->acceptEmptySourceNextTime());
    // "Back Up Anyway" clears it and starts a backup that accepts the empty folder.
    model->setEmptySourceWarning(std::string("Documents looks empty."));
    settle();
    click("backUpAnywayButton");
    EXPECT_FALSE(model->emptySourceWarning());
    EXPECT_TRUE(model->acceptEmptySourceNextTime());
    EXPECT_FALSE(showing("emptySourcePanel"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->work().hasTask(); }, 60000));
}

TEST_F(OverviewTest, aBackupThatCannotBeReachedSaysSoInTheHeadlineTheSidebarAndTheBanner) {
    model->locations().load(std::string(64, 'c'), (folder / "Backup"));
    model->setSourceFolder("/home/ann/Documents");
    model->timing().setSchedule({BackupFrequency::daily, clock.now().addingTimeInterval(-600),
                                 clock.now().addingTimeInterval(-600), std::nullopt});
    settle();
    const auto rowSentence = [&] {
        return open()
            .sidebarList()
            ->itemWidget(locationItems().at(0), 0)
            ->findChild<QLabel*>(QStringLiteral("locationSentence"))
            ->text();
    };
    EXPECT_EQ(rowSentence(), QStringLiteral("This is where backups are written"));
    EXPECT_EQ(text("headlineText"), QStringLiteral("You're protected"));

    const std::string why = "This backup cannot be reached right now.";
    model->setUnreachableWarning(why);
    settle();
    EXPECT_EQ(text("headlineText"), QStringLiteral("Your backup cannot be reached"));
    EXPECT_TRUE(near(symbolColour(find<QLabel>("headlineSymbol")), views::attentionColour()));
    EXPECT_EQ(rowSentence(), QStringLiteral("This backup cannot be reached right now"));
    EXPECT_TRUE(showing("unreachablePanel"));
    picture(QStringLiteral("open-unreachable"));

    model->setUnreachableWarning(std::nullopt);
    settle();
    EXPECT_EQ(rowSentence(), QStringLiteral("This is where backups are written"));
    EXPECT_FALSE(showing("unreachablePanel"));
}

// A main backup older than its copy, and one missing a snapshot record: each says so in
// a panel of its own, with the ways on.
TEST_F(OverviewTest, aMainBackupOlderThanItsCopyAndAMissingRecordOfferTheWaysOn) {
    model->locations().load(std::string(64, 'c'), (folder / "Backup"));
    auto listed = model->locations().locations();
    listed.push_back(model::Locations::Location::folder(folder / "Copy"));
    listed.back().state = model::Locations::Location::State::primaryOlder(2);
    model->locations().setLocations(listed);
    model::Summary summary{folder / "Backup", std::string(64, 'c'), 2, Date(0), 0, {}, {}};
    summary.unreadableRecords = {SnapshotID(UUID::random())};
    model->setSummary(summary);
    settle();
    ASSERT_TRUE(showing("primaryOlderPanel"));
    EXPECT_EQ(find("primaryOlderPanel")
                  ->findChild<QLabel*>(QStringLiteral("warningPanelText"))
                  ->text()
                  .toStdString()
                  .rfind("This backup is older than its copy at Copy, which holds 2 backups", 0),
              0u);
    EXPECT_TRUE(showing("bringBackButton"));
    EXPECT_TRUE(showing("letGoButton"));
    ASSERT_TRUE(showing("missingRecordsPanel"));
    EXPECT_EQ(text("bringBackRecordsButton"), QStringLiteral("Bring Back From Copy"));
    EXPECT_TRUE(showing("verifyMissingButton"));
    picture(QStringLiteral("overview-older-than-copy"));
}

// A copy that takes no backups until the person decides (another backup there, backups
// the main one never had, an update that failed) is never hidden behind "You're
// protected": neither in the window's headline nor in the tray's line.
TEST_F(OverviewTest, aCopyThatTakesNoBackupsIsNeverCoveredByYoureProtected) {
    using State = model::Locations::Location::State;
    model->locations().load(std::string(64, 'c'), (folder / "Backup"));
    model->setSourceFolder("/home/ann/Documents");
    model->timing().setSchedule({BackupFrequency::daily, clock.now().addingTimeInterval(-600),
                                 clock.now().addingTimeInterval(-600), std::nullopt});
    model->setSummary(
        model::Summary{folder / "Backup", std::string(64, 'c'), 2, Date(0), 0, {}, {}});
    const auto primaryOnly = model->locations().locations();
    struct Case {
        State copy;
        const char* headline;
    };
    const std::vector<Case> cases{
        {State::current(), "You're protected"},
        {State::behind(1, 0), "You're protected"},
        {State::failed("2 pieces could not be copied"), "A copy is not taking backups"},
        {State::foreign(), "A copy is not taking backups"},
        // The main location put back to an older state of itself is named, whatever else.
        {State::primaryOlder(2), "This backup is older than its copy at Copy"},
        {State::primaryOlder(0), "This backup is older than its copy at Copy"},
        // Copies set up and none reached: the backup is in one place only.
        {State::notReachable("The share holding this copy is not mounted."),
         "No copy is up to date"},
    };
    for (const auto& c : cases) {
        auto listed = primaryOnly;
        listed.push_back(model::Locations::Location::folder(folder / "Copy"));
        listed.back().state = c.copy;
        model->locations().setLocations(listed);
        settle();
        EXPECT_EQ(text("headlineText"), QString::fromUtf8(c.headline));
        const auto tray = model::ModelStatus::menuBar(*model);
        const bool protectedThere = std::string_view(c.headline) == "You're protected";
        EXPECT_EQ(tray.icon, protectedThere ? MenuBarSummary::Icon::protected_
                                            : MenuBarSummary::Icon::needsAttention);
        if (!protectedThere) {
            EXPECT_EQ(tray.line, c.headline);
        }
    }
}

// A location's sentence may be long (a lock or a refusal explains itself and what to
// do): the sidebar wraps it onto as many lines as it takes, at the window's usual size
// and at its least, so nothing of it is cut off.
TEST_F(OverviewTest, theSidebarShowsALocationsLongSentenceWhole) {
    model->locations().load(std::string(64, 'c'), (folder / "Backup"));
    const std::string lock = *RepositoryLock::Verdict::unrecorded().sentence();
    const std::string refused = "Tandrel does not have permission to write to that location.";
    const char* longName = "Letters, photographs and tax papers of the whole family";
    auto listed = model->locations().locations();
    for (const auto& [name, sentence] : {std::pair{"Copy", lock}, std::pair{longName, refused}}) {
        listed.push_back(model::Locations::Location::folder(folder / name));
        listed.back().state = model::Locations::Location::State::failed(sentence);
    }
    model->locations().setLocations(listed);
    model->setUnreachableWarning(std::string("This backup cannot be reached right now."));
    const std::vector<QString> sentences{QStringLiteral("This backup cannot be reached right now"),
                                         views::qt(lock), views::qt(refused)};

    for (const auto& [size, name] : {std::pair{QSize(980, 680), "sidebar-long-sentence"},
                                     std::pair{window->minimumSizeHint(), "sidebar-long-least"}}) {
        window->resize(size);
        settle();
        picture(QString::fromLatin1(name));
        const auto rows = locationItems();
        ASSERT_EQ(rows.size(), sentences.size());
        QTreeWidget* list = open().sidebarList();
        for (std::size_t index = 0; index < rows.size(); ++index) {
            SCOPED_TRACE(name + std::to_string(index));
            QWidget* row = list->itemWidget(rows[index], 0);
            auto* sentence = row->findChild<QLabel*>(QStringLiteral("locationSentence"));
            EXPECT_EQ(sentence->text(), sentences[index]);
            EXPECT_TRUE(sentence->wordWrap());
            // The label has every line its width needs, the row holds the whole label,
            // and the list gives the row all the height the row needs, within its width.
            EXPECT_GE(sentence->height(), sentence->heightForWidth(sentence->width()));
            EXPECT_TRUE(row->rect().contains(sentence->geometry()));
            const QRect shown = list->visualItemRect(rows[index]);
            EXPECT_GE(shown.height(), row->heightForWidth(row->width()));
            EXPECT_LE(row->geometry().right(), list->viewport()->width());
            // The folder's name stays inside the row too, its whole on the list's tip.
            auto* title = row->findChild<QLabel*>(QStringLiteral("locationName"));
            ASSERT_NE(title, nullptr);
            EXPECT_TRUE(row->rect().contains(title->geometry()));
            EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), title->width());
        }
        EXPECT_TRUE(rows[2]->toolTip(0).contains(QString::fromLatin1(longName)));
        // The longest wraps onto several lines rather than running on past the sidebar.
        auto* longest =
            list->itemWidget(rows[1], 0)->findChild<QLabel*>(QStringLiteral("locationSentence"));
        EXPECT_GT(longest->height(), 4 * longest->fontMetrics().lineSpacing());
    }
}

TEST_F(OverviewTest, theHeadlineTakesItsToneAndTheVerificationRowItsSentence) {
    model->setDriveWarning(std::string("The drive returned damaged data."));
    settle();
    EXPECT_EQ(text("headlineText"), QStringLiteral("This drive is not reliable"));
    EXPECT_TRUE(near(symbolColour(find<QLabel>("headlineSymbol")), views::attentionColour()));
    EXPECT_TRUE(near(colourOf("headlineDetail"), views::attentionColour()));

    model->setDriveWarning(std::nullopt);
    model->timing().setSchedule({BackupFrequency::daily, clock.now().addingTimeInterval(-600),
                                 clock.now().addingTimeInterval(-600), std::nullopt});
    // Up to date with no folder chosen protects nothing, and says so.
    settle();
    EXPECT_EQ(text("headlineText"), QStringLiteral("No folder is protected"));
    EXPECT_TRUE(near(symbolColour(find<QLabel>("headlineSymbol")), views::attentionColour()));
    model->setSourceFolder("/home/ann/Documents");
    settle();
    EXPECT_EQ(text("headlineText"), QStringLiteral("You're protected"));
    EXPECT_TRUE(near(symbolColour(find<QLabel>("headlineSymbol")), views::goodColour()));
    EXPECT_TRUE(near(colourOf("headlineDetail"), views::secondaryColour()));
    // The backup holds none of this computer's versions (a removal took them all): when
    // the last one ran is known, how many files it held is not, and none is made up.
    ASSERT_TRUE(model->summary().snapshots.empty());
    EXPECT_EQ(text("headlineDetail"), QStringLiteral("Last backup 10 minutes ago."));
    // A claim refused until something is put right (here: no folder of the account's own
    // to keep its processes apart) refuses every backup: never "You're protected" beside it.
    model->setLockWarning(RepositoryLock::Verdict::notExcluded(
                              "“/home/ann/.cache/tandrel/exclusion.lock” belongs to another "
                              "account (root).")
                              .sentence());
    model->setWritingRefused(true);
    settle();
    EXPECT_EQ(text("headlineText"), QStringLiteral("Backups are not working"));
    EXPECT_TRUE(near(symbolColour(find<QLabel>("headlineSymbol")), views::attentionColour()));
    EXPECT_TRUE(showing("lockPanel"));
    picture(QStringLiteral("overview-writing-refused"));
    model->setWritingRefused(false);
    model->setLockWarning(std::nullopt);
    settle();
    EXPECT_EQ(text("headlineText"), QStringLiteral("You're protected"));

    auto* verification = find<views::SentenceRow>("verificationRow");
    EXPECT_EQ(verification->sentence()->text(),
              QStringLiteral("This backup is waiting to be read back."));
    EXPECT_EQ(verification->control()->text(), QStringLiteral("Check Now"));
    EXPECT_TRUE(verification->control()->isVisible());
    EXPECT_TRUE(verification->sideBySide());
    const Date checked = clock.now().addingTimeInterval(-3600);
    model->maintenance().setVerifiedAt(checked);
    settle();
    EXPECT_EQ(verification->sentence()->text(), QStringLiteral("Read back and checked ") +
                                                    views::DateFormats::timestamp(checked) +
                                                    QStringLiteral("."));
    // Where updates come from is said once, in the settings: without an update waiting
    // for its action, the overview has no row for them.
    auto* update = find<views::SentenceRow>("updateRow");
    EXPECT_FALSE(update->isVisible());
    model->updater().setStanding(UpdatePolicy::Standing::available("2.0"));
    settle();
    EXPECT_TRUE(update->isVisible());
    EXPECT_EQ(update->control()->text(), QStringLiteral("Install Update"));
    EXPECT_TRUE(update->control()->isVisible());
    // Narrow, the control goes under its sentence.
    views::SentenceRow row;
    row.present(QStringLiteral("This backup is waiting to be read back."),
                QStringLiteral("Check Now"));
    row.show();
    row.resize(200, 80);
    settle();
    EXPECT_FALSE(row.sideBySide());
    row.resize(600, 80);
    settle();
    EXPECT_TRUE(row.sideBySide());
}

TEST_F(OverviewTest, theScoreIsGreenFromSixtyAndOrangeWhenCapped) {
    auto* section = find<views::ProtectionScoreSection>("protectionScore");
    ASSERT_NE(section, nullptr);
    ProtectionScore score({1, 0, std::nullopt, clock.now(), false, false, false}, clock.now());
    ASSERT_TRUE(score.nextStep());
    struct Case {
        std::int64_t points;
        bool capped;
        QColor colour;
    };
    for (const Case& c :
         {Case{59, false, views::secondaryColour()}, Case{60, false, views::goodColour()},
          Case{50, true, views::attentionColour()}}) {
        ProtectionScore shown = score;
        shown.points = c.points;
        shown.isCappedByDamage = c.capped;
        section->present(shown);
        settle();
        EXPECT_EQ(text("scorePoints"), QString::number(c.points));
        EXPECT_EQ(colourOf("scorePoints"), c.colour) << c.points;
        // A capped score offers no next step.
        EXPECT_EQ(showing("nextStep"), !c.capped) << c.points;
    }
    EXPECT_EQ(text("scoreOutOf"), QStringLiteral("out of 100"));
}

TEST_F(OverviewTest, theScoreRedrawsWhenACopyIsAdded) {
    using Location = model::Locations::Location;
    model->setSourceFolder("/home/ann/Documents");
    // Backed up a moment ago, to one place.
    model->timing().setSchedule(
        BackupSchedule{BackupFrequency::daily, clock.now(), clock.now(), {}});
    Location primary = Location::folder(folder / "backup");
    primary.state = Location::State::primary();
    model->locations().setLocations({primary});
    settle();
    const auto card = [&] {
        return text("scorePoints") + QLatin1Char('|') + text("scoreSentence") + QLatin1Char('|') +
               text("nextStepText");
    };
    const QString alone = card();
    EXPECT_EQ(text("scoreSentence"),
              views::qt(model::ModelStatus::protectionScore(*model).sentence()));

    // A copy made current, with nothing else changing: the card follows at once.
    Location copy = Location::folder(folder / "Copy");
    copy.state = Location::State::current();
    model->locations().setLocations({primary, copy});
    settle();
    EXPECT_NE(card(), alone) << alone.toStdString();
    EXPECT_EQ(text("scorePoints"),
              QString::number(model::ModelStatus::protectionScore(*model).points));
}

TEST_F(OverviewTest, showInFolderOpensTheRestoredFolderAndSaysWhenNothingAnswers) {
    const std::string restored = (folder / "Tandrel Restore 1");
    // The pane offers restoring once the backup holds something.
    model::Summary summary = model->summary();
    summary.snapshots.push_back(
        model::SnapshotRow{SnapshotID(UUID::random()), clock.now(), 3, 0, 0, {}, {}});
    model->setSummary(summary);
    model->restoring().setRestoreOutcome(
        model::RestoreOutcome{restored, clock.now(), "Everything came back", {}, {}, true});
    selectRow(QStringLiteral("Get Files Back"));
    ASSERT_TRUE(showing("showInFolderButton"));
    // One "Find a File" here: the pane's own.
    EXPECT_TRUE(showing("findAFileButton"));
    EXPECT_FALSE(showing("findFileButton"));
    click("showInFolderButton");
    EXPECT_EQ(openedFolders, std::vector<QString>{QString::fromStdString(restored)});
    EXPECT_TRUE(alerts.empty());

    folderOpens = false;
    click("showInFolderButton");
    EXPECT_EQ(openedFolders.size(), 2u);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts.front(),
              QStringLiteral("No file manager opened the folder. Your files are in ") +
                  QString::fromStdString(restored) + QStringLiteral("."));
}

TEST_F(OverviewTest, theProtectedCardShowsFoldersWhatIsHeldOrTheWholeComputer) {
    EXPECT_EQ(text("nothingProtected"),
              QStringLiteral("Nothing is being protected yet. Add a folder to start."));
    EXPECT_FALSE(showing("folderList"));

    // Nothing chosen here, but the newest backup read the whole computer and Documents.
    model::Summary summary = model->summary();
    model::SnapshotRow newest{SnapshotID(UUID::random()),
                              clock.now(),
                              3,
                              0,
                              0,
                              {std::string(WholeComputer::dataVolume), (folder / "Documents")},
                              {}};
    summary.snapshots.push_back(newest);
    model->setSummary(summary);
    settle();
    ASSERT_TRUE(showing("alreadyHeld"));
    const auto held = find("alreadyHeld")->findChildren<QLabel*>(QStringLiteral("folderName"));
    ASSERT_EQ(held.size(), 2);
    EXPECT_EQ(held[0]->text(), QStringLiteral("This whole computer"));
    EXPECT_EQ(held[1]->text(), QStringLiteral("Documents"));
    EXPECT_EQ(find<views::ElidedLine>("folderPath")->fullText(),
              QString::fromStdString(std::string(WholeComputer::dataVolume)));
    EXPECT_TRUE(find("alreadyHeld")->findChildren<QPushButton*>().isEmpty());

    // One folder: no divider; three: two.
    fs::create_directories(folder / "Music");
    for (const auto& [paths, dividers] : std::vector<std::pair<std::vector<std::string>, int>>{
             {{"Documents"}, 0}, {{"Documents", "Pictures", "Music"}, 2}}) {
        SourceSelection chosen;
        for (const std::string& path : paths)
            ASSERT_FALSE(chosen.add(folder / path));
        model->setSources(chosen);
        settle();
        EXPECT_EQ(window->findChildren<QWidget*>(QStringLiteral("sourceRow")).size(),
                  static_cast<qsizetype>(paths.size()));
        EXPECT_EQ(window->findChildren<QWidget*>(QStringLiteral("sourceDivider")).size(), dividers);
    }
    picture(QStringLiteral("overview-folders"));
    find<QPushButton>("removeSourceButton")->click();
    settle();
    EXPECT_EQ(model->sources().sources.size(), 2u);

    // The whole computer: the folder card gives way and comes back as it was. The disk
    // answers as readable whoever runs the test; the row for an account that cannot read
    // it is brought in by hand below.
    model->backupServices().canList = [](std::string_view) { return true; };
    find<QCheckBox>("wholeComputerToggle")->click();
    settle();
    EXPECT_TRUE(model->protectsWholeComputer());
    EXPECT_EQ(text("protectedTitle"), QStringLiteral("What is being protected"));
    EXPECT_FALSE(find<QPushButton>("addFolderButton")->isEnabled());
    EXPECT_FALSE(showing("folderList"));
    EXPECT_TRUE(showing("wholeComputerRow"));
    using Standing = SnapshotHelperClient::Standing;
    struct Case {
        Standing standing;
        QString button;
        bool orange;
    };
    for (const Case& c :
         {Case{Standing::ready, {}, false},
          Case{Standing::notInstalled, QStringLiteral("Turn On Snapshots"), false},
          Case{Standing::needsApproval, QStringLiteral("Allow Snapshot Helper"), true}}) {
        model->setSnapshotHelperStanding(c.standing);
        settle();
        EXPECT_EQ(text("snapshotButton"), c.button);
        EXPECT_EQ(near(find<QLabel>("snapshotLabelText")->palette().color(QPalette::WindowText),
                       views::attentionColour()),
                  c.orange);
    }
    // Running as an ordinary user leaves root-only files unreadable: the row says so in
    // orange, and offers no setting, since none would change it.
    EXPECT_FALSE(showing("fullDiskAccess"));
    model->setWholeComputerAccess(WholeComputer::Access::needsFullDiskAccess);
    settle();
    ASSERT_TRUE(showing("fullDiskAccess"));
    EXPECT_EQ(text("fullDiskAccessText"),
              QString::fromStdString(
                  *WholeComputer::Access(WholeComputer::Access::needsFullDiskAccess).sentence()));
    EXPECT_TRUE(near(colourOf("fullDiskAccessText"), views::attentionColour()));
    EXPECT_FALSE(showing("fullDiskAccessButton"));
    EXPECT_TRUE(opened.empty());
    picture(QStringLiteral("overview-whole-mac"));
    find<QCheckBox>("wholeComputerToggle")->click();
    settle();
    EXPECT_EQ(text("protectedTitle"), QStringLiteral("Folders being protected"));
    EXPECT_EQ(window->findChildren<QWidget*>(QStringLiteral("sourceRow")).size(), 2);
}

// Every text of `root` that is cut: a wrapped one shorter than its lines need, a single
// line narrower than its text, or anything reaching past the right edge.
std::vector<QString> clippedTexts(QWidget* root, int right) {
    std::vector<QString> clipped;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(root) || label->text().isEmpty()) continue;
        if (qobject_cast<views::ElidedLine*>(label)) continue;  // cut in the middle on purpose
        const int edge = label->mapTo(root, QPoint(label->width(), 0)).x();
        const bool tooShort = label->wordWrap()
                                  ? label->heightForWidth(label->width()) > label->height() + 1
                                  : label->fontMetrics().horizontalAdvance(label->text()) >
                                        label->contentsRect().width() + 1;
        if (tooShort || edge > right) clipped.push_back(label->text());
    }
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(root) || button->text().isEmpty()) continue;
        const int edge = button->mapTo(root, QPoint(button->width(), 0)).x();
        if (button->width() < button->minimumSizeHint().width() || edge > right)
            clipped.push_back(button->text());
    }
    return clipped;
}

TEST_F(OverviewTest, theOverviewFitsAtEightHundredAndThreeHundredPointsWide) {
    SourceSelection chosen;
    ASSERT_FALSE(chosen.add(folder / "Documents"));
    model->setSources(chosen);
    model->setDriveWarning(
        std::string("The drive holding this backup returned data that did "
                    "not match what was written."));
    model->setAnomalyWarning(std::string("More files than usual changed since the last backup."));
    model->setRollbackSuspected(true);
    model->setFirstBackupEstimate(std::string("The first backup reads about 2 GB."));
    model->setSourceRefusal(std::string("That folder is already being protected, as Documents."));
    const qtplatform::FileDialogs none;
    views::PaneContext context{*model, window->content().state(), none, {}, {}};
    for (const int width : {800, 300}) {
        std::unique_ptr<views::PaneBody> pane(views::overviewPane(context));
        pane->resize(width, 2400);
        pane->show();
        settle();
        const QString name = QStringLiteral("overview-%1").arg(width);
        EXPECT_TRUE(pane->grab().save(testing::picturePath(name)));
        auto* column = pane->findChild<QWidget*>(QStringLiteral("paneColumn"));
        ASSERT_NE(column, nullptr);
        const int visible = pane->scrollArea()->viewport()->width();
        // Nothing is wider than what shows: no text runs off the right edge.
        EXPECT_LE(column->width(), visible) << width;
        EXPECT_EQ(clippedTexts(column, visible), std::vector<QString>{}) << width;
    }
}

}  // namespace
}  // namespace tandrel::testing::overviewTests

namespace tandrel::testing::overviewTests {
namespace {

// A backup with two current copies, checked and made a moment ago, earns nothing while it
// keeps no folder of this account's, or cannot be written to or reached, and its usual
// points once it does; the next step offered is one that can be taken then, or none.
TEST_F(OverviewTest, theScoreGivesNothingForABackupThatKeepsNoneOfThisAccountsFiles) {
    using Location = model::Locations::Location;
    model->timing().setSchedule(
        BackupSchedule{BackupFrequency::daily, clock.now(), clock.now(), {}});
    Location primary = Location::folder(folder / "backup");
    primary.state = Location::State::primary();
    Location copy = Location::folder(folder / "Copy");
    copy.state = Location::State::current();
    model->locations().setLocations({primary, copy});
    const auto shows = [&](const char* points, const char* sentence, const char* step) {
        settle();
        EXPECT_EQ(text("scorePoints"), QString::fromUtf8(points));
        EXPECT_EQ(text("scoreSentence"), QString::fromUtf8(sentence));
        EXPECT_EQ(showing("nextStep"), step != nullptr) << points << " " << sentence;
        if (step) {
            EXPECT_EQ(text("nextStepText"), QString::fromUtf8(step));
        }
    };
    const char* usualStep = "Keep one copy somewhere else, such as a cloud folder (+20)";
    shows("0", "Not protected yet.", "Add a folder to back up (+65)");
    picture(QStringLiteral("score-no-folder"));
    model->setSourceFolder("/home/ann/Documents");
    shows("65", "Reasonably protected. The largest thing left is below.", usualStep);
    model->setUnreachableWarning("This backup cannot be reached right now.");
    settle();
    EXPECT_EQ(text("headlineText"), QStringLiteral("Your backup cannot be reached"));
    shows("0", "Not protected yet.", nullptr);
    picture(QStringLiteral("score-unreachable"));
    model->setUnreachableWarning(std::nullopt);
    shows("65", "Reasonably protected. The largest thing left is below.", usualStep);
    model->setLocationOfAnotherAccount(true);
    shows("0", "Not protected yet.", nullptr);
    model->setLocationOfAnotherAccount(false);
    model->setSourceFolder("");
    model->setProtectsWholeComputer(true);
    shows("65", "Reasonably protected. The largest thing left is below.", usualStep);
}

// A backup never made, of no folder, offers no step: none here would earn anything yet.
TEST_F(OverviewTest, aBackupOfNoFolderNeverMadeOffersNoStep) {
    settle();
    EXPECT_EQ(text("scorePoints"), QStringLiteral("0"));
    EXPECT_FALSE(showing("nextStep"));
}

}  // namespace
}  // namespace tandrel::testing::overviewTests
