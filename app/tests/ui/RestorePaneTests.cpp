// The restore pane, the location pane and the restore sheet, driven through their
// widgets under the offscreen platform over a model whose backups are set directly,
// or, for the restore itself, over real backups in a scratch folder.

#include "app/model/keys/Keys.hpp"
#include "app/platform/FileManager.hpp"
#include "app/tests/support/FakeBusServices.hpp"
#include "app/tests/support/MaintenanceFixture.hpp"
#include "app/tests/support/PrivateBus.hpp"
#include "app/tests/support/ViewLooks.hpp"
#include "app/ui/panes/locations/LocationPane.hpp"
#include "app/ui/panes/locations/LocationsSection.hpp"
#include "app/ui/panes/locations/ReceivingSection.hpp"
#include "app/ui/panes/restore/RestorePane.hpp"
#include "app/ui/sheets/RestoreSheet.hpp"
#include "app/ui/widgets/DateFormats.hpp"
#include "app/ui/widgets/ElidedLine.hpp"
#include "app/ui/widgets/FittingLine.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/window/MainWindow.hpp"
#include "app/ui/window/PaneRoutes.hpp"
#include "app/ui/window/ProtectionView.hpp"
#include "app/ui/window/WindowState.hpp"
#include "core/model/WholeComputer.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>

namespace tandrel::testing::restorePaneTests {
namespace {

namespace fs = std::filesystem;
using model::Phase;
using model::SnapshotRow;
using views::RestorePane;
using views::RestoreSheet;

// A listed backup made `daysAgo` days before a fixed moment.
SnapshotRow version(double daysAgo, std::uint64_t files = 3, std::uint64_t bytesNew = 0,
                    std::vector<std::string> sources = {"/home/ann/Documents"},
                    std::vector<std::string> flags = {}) {
    // The id is random, so two calls with the same arguments still give different versions. A test
    // that compares chosen ids has to keep the row it made rather than build an equal one.
    SnapshotRow row{SnapshotID(UUID::random()), Date(), 0, 0, 0, {}, {}};
    // Larger ages give earlier dates, counted in seconds: version(2) is 172,800 seconds before the
    // fixed moment, at 799,827,200. Fractions work too, so version(0.5) falls between version(1)
    // and version(0).
    row.createdAt = Date(800'000'000).addingTimeInterval(-daysAgo * 86400);
    row.files = files;
    row.bytesNew = bytesNew;
    row.sourcePaths = std::move(sources);
    row.flags = std::move(flags);
    return row;
}

// The rows must come oldest first, as the model keeps them: front() is then the oldest backup and
// back() the newest. The sheet's list runs the other way round, which the tests allow for when
// they match rows to versions.
model::Summary summaryOf(std::vector<SnapshotRow> oldestFirst) {
    model::Summary summary;
    summary.path = "/media/ann/Backup";
    summary.snapshots = std::move(oldestFirst);
    return summary;
}

// Looks for a label of that name first and a button second. When neither exists the answer is an
// empty string, so a comparison with real text fails cleanly instead of crashing on a missing
// widget.
QString shown(const QWidget* within, const char* name) {
    if (const auto* label = named<QLabel>(within, name)) return label->text();
    if (const auto* button = named<QAbstractButton>(within, name)) return button->text();
    return {};
}

// Gathers the value labels below one widget in the order they are found. The widget is
// dereferenced at once, so a fact row that is not shown must be tested for null and not passed
// here.
QStringList factValues(const QWidget* within) {
    QStringList values;
    for (const auto* label : within->findChildren<QLabel*>(QStringLiteral("factValue")))
        values << label->text();
    return values;
}

// Tests call this between changing the model or pressing something and looking at widgets, so that
// work still waiting in the event loop is done before the check.
void waitForEvents() {
    settleEvents();
}

void picture(QWidget* widget, const QString& name) {
    savePicture(widget, name);
}

// The pane in a window of a given width, the way the detail column holds it.
struct Shown {
    // setWidget hands the content over to the scroll area. The 24 pixel margins are part of what
    // the tests measure: the check that buttons stay inside the pane subtracts the same 24.
    Shown(QWidget* content, int width) : frame(new QScrollArea) {
        frame->setWidgetResizable(true);
        // With no horizontal bar, and with the content resized to the viewport, the pane has to
        // fit itself into the given width. That is what makes the width a real constraint on its
        // layout.
        frame->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        content->setContentsMargins(24, 24, 24, 24);
        frame->setWidget(content);
        frame->resize(width, 900);
        frame->show();
        waitForEvents();
    }
    // Deleting the scroll area deletes the pane inside it, so a test must not delete the pane
    // itself or use it after its Shown has gone out of scope.
    ~Shown() { delete frame; }
    QScrollArea* frame;
};

class RestorePaneTest : public BackupsTest {
protected:
    // The pane comes back without an owner; the tests put it straight into a Shown, which takes it
    // over. Its callback notes the folder in `revealed` instead of opening anything, so a test can
    // count and compare the requests.
    RestorePane* pane() {
        return new RestorePane(*model, state, [this](const QString& path) { revealed << path; });
    }

    views::WindowState state;
    QStringList revealed;
};

// These facts are static functions of the rows, so no pane or model is needed. A single version
// reads "1, the one above"; with more, the count is followed by the day of the oldest, here the
// one made 400 days before.
TEST(RestorePaneFactsTest, versionsFoldersAndTheNewestBackupInWords) {
    const SnapshotRow only = version(0, 1);
    EXPECT_EQ(RestorePane::versionsFact({only}), QStringLiteral("1, the one above"));
    EXPECT_EQ(RestorePane::newestBackupFact(only),
              QStringLiteral("1 file, ") + views::DateFormats::timestamp(only.createdAt));
    const std::vector<SnapshotRow> many{version(400), version(3), version(0, 1234)};
    EXPECT_EQ(RestorePane::versionsFact(many),
              QStringLiteral("3, back to ") + views::DateFormats::dayOnly(many.front().createdAt));
    // Twelve characters are exactly "1,234 files,", which checks the thousands separator and the
    // plural without repeating the timestamp that follows.
    EXPECT_EQ(RestorePane::newestBackupFact(many.back()).left(12), QStringLiteral("1,234 files,"));

    struct Case {
        std::vector<std::string> sources;
        QString folders;
    };
    // A folder is named by the last part of its path, with a trailing slash ignored. Two folders
    // that end alike are both listed, text that looks like markup stays as it is, and the data
    // volume reads as the whole computer wherever it stands in the list.
    for (const Case& c : std::vector<Case>{
             {{std::string(WholeComputer::dataVolume)}, QStringLiteral("This whole computer")},
             {{"/home/ann/Documents", "/media/ann/Work/Documents/"},
              QStringLiteral("Documents, Documents")},
             {{"/home/ann/<i>Photos", std::string(WholeComputer::dataVolume)},
              QStringLiteral("<i>Photos, This whole computer")},
         })
        EXPECT_EQ(RestorePane::foldersFact(version(0, 1, 0, c.sources)), c.folders)
            << c.folders.toStdString();
    // A folder still chosen reads as the list names it: "App data", not "share".
    SourceSelection chosen;
    // A false answer means the folder was taken into the selection under the given name. If it
    // were not, the expectation below would fail for the wrong reason, hence the assertion.
    // ".config" is not in the selection, so it falls back to the last part of its path.
    ASSERT_FALSE(chosen.add("/home/ann/.local/share", "App data"));
    EXPECT_EQ(RestorePane::foldersFact(
                  version(0, 1, 0, {"/home/ann/.local/share", "/home/ann/.config"}), chosen),
              QStringLiteral("App data, .config"));
}

// One pane is kept throughout while the summary changes from nothing to one backup to three. This
// shows that the sections appear and the facts change on a pane that already exists, without
// building a new one.
TEST_F(RestorePaneTest, withoutBackupsOnlyTheExplanationsShowAndTheFactsFollowTheBackups) {
    auto* made = pane();
    Shown window(made, 760);
    EXPECT_EQ(named(made, "restoreSection"), nullptr);
    EXPECT_EQ(named(made, "whatIsThere"), nullptr);
    // The explanations are used by position below, so the count is asserted before any index is
    // used.
    const auto explanations = made->findChildren<QWidget*>(QStringLiteral("explanation"));
    ASSERT_EQ(explanations.size(), 3);
    // A screen reader hears title and text as one name, joined by a comma and a space.
    EXPECT_EQ(explanations[0]->accessibleName(),
              QStringLiteral("Get Files Back, Puts a backup, or the parts of it you choose, into "
                             "a new dated folder. Everything you have now stays where it is."));
    EXPECT_EQ(shown(explanations[2], "explanationTitle"),
              QStringLiteral("If This Computer Is Gone"));
    picture(window.frame, QStringLiteral("restore-pane-empty"));

    // One backup of no folder in particular: no "Folders" row.
    model->setSummary(summaryOf({version(0, 1, 0, {})}));
    waitForEvents();
    ASSERT_NE(named(made, "whatIsThere"), nullptr);
    EXPECT_EQ(shown(made, "restoreHeading"), QStringLiteral("Get files back"));
    EXPECT_EQ(named(made, "foldersFact"), nullptr);
    EXPECT_EQ(factValues(named(made, "versionsFact")),
              QStringList{QStringLiteral("1, the one above")});

    // The rows differ in folders and file counts so that each fact can be traced to its row:
    // folders and "12 files" come from the newest at the back, "back to" from the 30 day old one
    // at the front. Documents, which is in the two older rows, must not appear among the folders.
    const std::vector<SnapshotRow> rows{
        version(30), version(2, 7, 1500, {"/home/ann/Documents"}),
        version(0, 12, 0, {std::string(WholeComputer::dataVolume), "/home/ann/Pictures"})};
    model->setSummary(summaryOf(rows));
    waitForEvents();
    EXPECT_EQ(factValues(named(made, "foldersFact")),
              QStringList{QStringLiteral("This whole computer, Pictures")});
    EXPECT_EQ(factValues(named(made, "versionsFact")),
              QStringList{QStringLiteral("3, back to ") +
                          views::DateFormats::dayOnly(rows.front().createdAt)});
    EXPECT_EQ(factValues(named(made, "newestBackupFact")),
              QStringList{QStringLiteral("12 files, ") +
                          views::DateFormats::timestamp(rows.back().createdAt)});
    picture(window.frame, QStringLiteral("restore-pane"));

    // The three buttons only ask for their sheets.
    struct Asks {
        const char* button;
        bool views::WindowState::*flag;
    };
    // Each flag is tested as false just before its own button is pressed. As the state is shared
    // by the three rounds, a button that also set the flag of a later one would fail that later
    // round.
    for (const Asks& asks :
         {Asks{"ifThisComputerIsGoneButton", &views::WindowState::showingRecovery},
          Asks{"findAFileButton", &views::WindowState::showingSearch},
          Asks{"getFilesBackButton", &views::WindowState::showingRestore}}) {
        EXPECT_FALSE(state.*asks.flag) << asks.button;
        named<QPushButton>(made, asks.button)->click();
        EXPECT_TRUE(state.*asks.flag) << asks.button;
    }
}

// Each round builds a new pane in a new window, because the Shown of the round before takes its
// pane with it when it goes out of scope.
TEST_F(RestorePaneTest, theHeadingAndItsButtonsTakeTheFirstArrangementThatFits) {
    model->setSummary(summaryOf({version(0)}));
    using Arrangement = views::FittingLine::Arrangement;
    struct Case {
        int width;
        Arrangement arrangement;
        const char* picture;
    };
    // The margins take 48 pixels of each width, so the heading and its three buttons have at most
    // 712, 412 and 212 pixels to share. A longer button text or a larger font can move a case over
    // to the next arrangement.
    for (const Case& c : {Case{760, Arrangement::oneLine, "restore-pane-wide"},
                          Case{460, Arrangement::rowUnder, "restore-pane-narrow"},
                          Case{260, Arrangement::columnUnder, "restore-pane-narrowest"}}) {
        auto* content = pane();
        Shown window(content, c.width);
        auto* fitting = named<views::FittingLine>(content, "restoreHeadingLine");
        ASSERT_NE(fitting, nullptr);
        EXPECT_EQ(fitting->arrangement(), c.arrangement) << c.width;
        const auto* heading = named(content, "restoreHeading");
        const auto* recovery = named(content, "ifThisComputerIsGoneButton");
        const auto* search = named(content, "findAFileButton");
        const auto* restore = named(content, "getFilesBackButton");
        // Nothing is cut: each button gets its whole width, inside the pane.
        for (const QWidget* button : {recovery, search, restore}) {
            EXPECT_GE(button->width(), button->sizeHint().width()) << c.width;
            // The button's right edge is mapped into the pane's coordinates and held against the
            // inner edge of the right margin: in a pane 460 pixels wide it may reach 436 at most.
            EXPECT_LE(button->mapTo(content, QPoint(button->width(), 0)).x(), content->width() - 24)
                << c.width;
        }
        switch (c.arrangement) {
            case Arrangement::oneLine:
                // On one line the heading and the button are compared by their middles, as their
                // heights may differ. One pixel of slack covers the halves lost in the integer
                // divisions.
                EXPECT_NEAR(recovery->y() + recovery->height() / 2,
                            heading->y() + heading->height() / 2, 1);
                EXPECT_LT(recovery->x(), search->x());
                break;
            case Arrangement::rowUnder:
                // The row starts at least 8 pixels below the heading and flush with its left edge.
                // Positions are relative to the parent widget, so these comparisons hold only
                // while heading and buttons share one.
                EXPECT_GE(recovery->y(), heading->y() + heading->height() + 8);
                EXPECT_EQ(recovery->x(), heading->x());
                EXPECT_EQ(recovery->y(), search->y());
                break;
            case Arrangement::columnUnder:
                EXPECT_EQ(recovery->x(), heading->x());
                EXPECT_EQ(search->x(), heading->x());
                // In a column the buttons keep their order from recovery to search to restore,
                // exactly 6 pixels apart. For example, a button at 40 that is 30 high puts the
                // next one at 76.
                EXPECT_EQ(search->y(), recovery->y() + recovery->height() + 6);
                EXPECT_EQ(restore->y(), search->y() + search->height() + 6);
                break;
        }
        picture(window.frame, QString::fromLatin1(c.picture));
    }
}

// The refusal and the outcome are set directly on the model, so no restore runs here. The same
// pane goes through a refusal, a complete outcome and an incomplete one, and what belonged to the
// earlier state has to be gone each time.
TEST_F(RestorePaneTest, aRefusalAndEachKindOfOutcomeShowAsTheModelTellsThem) {
    model->setSummary(summaryOf({version(1), version(0)}));
    auto* made = pane();
    Shown window(made, 760);
    EXPECT_EQ(named(made, "restoreRefusal"), nullptr);
    EXPECT_EQ(named(made, "restoreOutcome"), nullptr);

    model->restoring().setRestoreRefusal(
        std::string("That folder is inside the backup, so it was refused."));
    waitForEvents();
    const auto* refusal = named(made, "restoreRefusal");
    ASSERT_NE(refusal, nullptr);
    const auto* sentence = refusal->findChild<views::Sentence*>();
    EXPECT_EQ(sentence->text(),
              QStringLiteral("That folder is inside the backup, so it was refused."));
    EXPECT_EQ(sentence->palette().color(QPalette::WindowText), views::attentionColour());

    model::RestoreOutcome all;
    all.folder = "/home/ann/Restored/Tandrel Restore 2026-12-12 2304";
    // This moment is 10,000 seconds before the newest version and matches neither version in the
    // summary. The sentence can therefore only be right if it takes its date from the outcome
    // itself.
    all.takenFrom = Date(799'990'000);
    all.headline = "3 files, 1 folder put back";
    all.didEverythingCome = true;
    // The refusal is taken back before the outcome is set, and the pane must then drop the refusal
    // widget altogether, since the check below looks for null and not for a hidden widget.
    model->restoring().setRestoreRefusal(std::nullopt);
    model->restoring().setRestoreOutcome(all);
    waitForEvents();
    EXPECT_EQ(named(made, "restoreRefusal"), nullptr);
    EXPECT_NE(named(made, "outcomeAllBack"), nullptr);
    EXPECT_EQ(named(made, "outcomeProblems"), nullptr);
    EXPECT_EQ(shown(made, "outcomeHeadline"), QStringLiteral("3 files, 1 folder put back"));
    EXPECT_EQ(shown(made, "outcomeTakenFrom"), QStringLiteral("From the backup made ") +
                                                   views::DateFormats::timestamp(all.takenFrom));
    // The line may shorten the path to fit its width, so the test asks for the full text and not
    // for what is painted.
    EXPECT_EQ(named<views::ElidedLine>(made, "outcomeFolder")->fullText(),
              QString::fromStdString(all.folder));
    EXPECT_TRUE(made->findChildren<QLabel*>(QStringLiteral("outcomeProblem")).isEmpty());
    // Show in Finder asks the file manager each time, and changes nothing.
    named<QPushButton>(made, "showInFolderButton")->click();
    named<QPushButton>(made, "showInFolderButton")->click();
    EXPECT_EQ(revealed, (QStringList{QString::fromStdString(all.folder),
                                     QString::fromStdString(all.folder)}));
    picture(window.frame, QStringLiteral("restore-outcome"));

    // The copy keeps the folder and date and changes what makes the outcome incomplete. Setting it
    // over the first outcome must replace the card's mark, headline and lists.
    model::RestoreOutcome some = all;
    some.didEverythingCome = false;
    some.headline = "2 files put back";
    some.problems = {"Could not put back letters/one.txt: permission denied",
                     "Skipped fifo: not a file"};
    some.nextSteps = {"Open the folder and move what you need."};
    model->restoring().setRestoreOutcome(some);
    waitForEvents();
    EXPECT_NE(named(made, "outcomeProblems"), nullptr);
    const auto problems = made->findChildren<views::Sentence*>(QStringLiteral("outcomeProblem"));
    // Exactly two, which shows that the problems are listed one to a line and that none is left
    // over or doubled after the card has changed.
    ASSERT_EQ(problems.size(), 2);
    EXPECT_EQ(problems[0]->text(), QString::fromStdString(some.problems[0]));
    EXPECT_EQ(problems[1]->palette().color(QPalette::WindowText), views::attentionColour());
    const auto steps = made->findChildren<views::Sentence*>(QStringLiteral("outcomeNextStep"));
    ASSERT_EQ(steps.size(), 1);
    EXPECT_EQ(steps[0]->palette().color(QPalette::WindowText), views::secondaryColour());
    // The problems come before the next steps.
    EXPECT_LT(problems[1]->y(), steps[0]->y());
    picture(window.frame, QStringLiteral("restore-outcome-problems"));
}

// The window is declared last and so destroyed first, taking the pane with it while the context
// and the dialogs it was built from still exist.
TEST_F(RestorePaneTest, theLocationPaneHasItsTwoSectionsUnderADivider) {
    const qtplatform::FileDialogs dialogs;
    const views::PaneContext context{*model, state, dialogs, {}, {}};
    auto* made = new views::LocationPane(context, [] { return std::string("Study"); });
    Shown window(made, 760);
    ASSERT_NE(made->locationsSection(), nullptr);
    ASSERT_NE(made->PhoneSection(), nullptr);
    const auto* divider = named(made, "receivingDivider");
    ASSERT_NE(divider, nullptr);
    const int dividerY = divider->mapTo(made, QPoint()).y();
    EXPECT_LT(made->locationsSection()->mapTo(made, QPoint()).y(), dividerY);
    // Both positions are mapped to the pane, so the comparison holds even if the divider and the
    // section have different parents. The lower section begins exactly 6 pixels under the divider.
    EXPECT_EQ(made->PhoneSection()->mapTo(made, QPoint()).y(), dividerY + divider->height() + 6);
    picture(window.frame, QStringLiteral("location-pane"));
}

// ---- The restore sheet ----

TEST(RestoreSheetRulesTest, theDefaultVersionAvoidsAnUnhealthyNewestWhenThereIsAnother) {
    // Both rows are kept in variables because their ids are random: the table below has to name
    // the very versions it passes in.
    const SnapshotRow older = version(2);
    const SnapshotRow newest = version(0);
    struct Case {
        std::vector<SnapshotRow> newestFirst;
        bool healthy;
        std::optional<SnapshotID> chosen;
    };
    // The newest is picked unless it is unhealthy and there is another to fall back on. With
    // [newest, older] and bad health the older is picked; with [newest] alone the newest still is,
    // because a doubtful backup beats none. An empty list gives no choice, whatever the health.
    for (const Case& c : std::vector<Case>{{{}, true, std::nullopt},
                                           {{}, false, std::nullopt},
                                           {{newest}, false, newest.id},
                                           {{newest, older}, true, newest.id},
                                           {{newest, older}, false, older.id}})
        EXPECT_EQ(RestoreSheet::defaultSelection(c.newestFirst, c.healthy), c.chosen)
            << c.newestFirst.size() << c.healthy;

    // The row warning only where the version's own notes do not already warn.
    const QString warning = QStringLiteral("The most recent backup has something wrong with it.");
    struct Row {
        std::vector<std::string> flags;
        bool isNewest;
        bool healthy;
        std::optional<QString> expected;
    };
    // The warning needs a row that is both the newest and unhealthy, as the last two cases show.
    // "partial" and "reconciled" do not hold it back, while "anomalyDetected" and "madeOnAPhone"
    // do.
    for (const Row& r : std::vector<Row>{{{}, true, false, warning},
                                         {{"partial"}, true, false, warning},
                                         {{"reconciled"}, true, false, warning},
                                         {{"anomalyDetected"}, true, false, std::nullopt},
                                         {{"madeOnAPhone"}, true, false, std::nullopt},
                                         {{}, false, false, std::nullopt},
                                         {{}, true, true, std::nullopt}})
        EXPECT_EQ(RestoreSheet::rowWarning(version(0, 1, 0, {}, r.flags), r.isNewest, r.healthy),
                  r.expected)
            << (r.flags.empty() ? "none" : r.flags.front()) << r.isNewest << r.healthy;

    const SnapshotRow plain = version(0, 1);
    // The parts are joined by a full stop and a space in a fixed order: time, most recent, notes,
    // warning, change, file count. Zero new bytes read as "no changes", and a single file takes
    // the singular.
    EXPECT_EQ(RestoreSheet::accessibilityLabel(plain, true, std::nullopt),
              RestoreSheet::timestamp(plain.createdAt) +
                  QStringLiteral(". Most recent. no changes. 1 file"));
    // This one is not the newest, so "Most recent" drops out. Its flag becomes a sentence, the
    // extra warning follows it, and 1500 bytes are rounded to "2 KB new".
    const SnapshotRow flagged = version(1, 2, 1500, {}, {"partial"});
    EXPECT_EQ(
        RestoreSheet::accessibilityLabel(flagged, false, QStringLiteral("Extra")).toStdString(),
        (RestoreSheet::timestamp(flagged.createdAt) +
         QStringLiteral(". Stopped part way, and everything captured before it stopped "
                        "is restorable. Extra. 2 KB new. 2 files"))
            .toStdString());
    // Zero is the start of 2001. The space before AM is U+202F, a narrow no-break space, so an
    // ordinary space here would not compare equal although it looks much the same.
    EXPECT_EQ(RestoreSheet::timestamp(Date(0)), QString::fromUtf8("Jan 1, 2001, 12:00:00\u202FAM"));
}

class RestoreSheetTest : public BackupsTest {
protected:
    RestoreSheet* sheet() {
        qtplatform::FileDialogs dialogs;
        dialogs.chooseFolderTo = [this](QWidget*, const QString& prompt, const QString& message) {
            // Prompt and message are kept as one string with a bar between them, so a single
            // comparison covers both, and the length of the list tells how often the panel was
            // asked for.
            messages << prompt + QLatin1Char('|') + message;
            return folderAnswer;
        };
        auto* made = new RestoreSheet(*model, dialogs, [this] { ++dismissed; });
        made->show();
        waitForEvents();
        return made;
    }
    // The notes still belong to the row. Fetch them again after a change to the sheet rather than
    // keep them.
    std::vector<views::Sentence*> notes(const QWidget* row) {
        const auto found = row->findChildren<views::Sentence*>(QStringLiteral("versionNote"));
        return {found.begin(), found.end()};
    }

    // Empty stands for a cancelled panel, and that is what a test gets unless it sets a folder.
    std::optional<QString> folderAnswer;
    QStringList messages;
    int dismissed = 0;
};

// The empty sheet treats its parts differently: the warning line exists but is hidden, the button
// for choosing files is not there at all, and the restore button is there but disabled.
TEST_F(RestoreSheetTest, withoutVersionsNothingCanBeChosen) {
    std::unique_ptr<RestoreSheet> made(sheet());
    EXPECT_FALSE(made->chosen());
    EXPECT_TRUE(made->findChildren<QAbstractButton*>(QStringLiteral("versionRow")).isEmpty());
    EXPECT_FALSE(named(made.get(), "newestBackupWarning")->isVisible());
    EXPECT_EQ(named(made.get(), "chooseFilesButton"), nullptr);
    EXPECT_FALSE(named<QPushButton>(made.get(), "chooseFolderAndRestoreButton")->isEnabled());
    // Called directly, since the disabled button cannot be pressed. With nothing chosen it must
    // return before it asks for a folder, which the empty list of messages shows.
    made->start();
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(RestoreSheetTest, anUnhealthyNewestIsNotChosenButStaysSelectable) {
    // Oldest first here and newest first in the sheet, so versionRows[0] shows rows[2] and
    // versionRows[2] shows rows[0]. The middle row carries a flag that warns and the oldest one
    // that merely informs, which gives the two note colours compared below.
    const std::vector<SnapshotRow> rows{version(3, 5, 0, {}, {"reconciled"}),
                                        version(1, 6, 2'000'000, {}, {"inconsistentSource"}),
                                        version(0, 7)};
    model->setSummary(summaryOf(rows));
    // Set before the sheet is made, because the version picked at the start depends on it: with
    // damage found, the choice passes from rows[2] to rows[1].
    model->maintenance().setDamageFound(true);
    std::unique_ptr<RestoreSheet> made(sheet());
    EXPECT_EQ(made->chosen(), rows[1].id);
    EXPECT_TRUE(named(made.get(), "newestBackupWarning")->isVisible());
    const auto versionRows = made->findChildren<QAbstractButton*>(QStringLiteral("versionRow"));
    ASSERT_EQ(versionRows.size(), 3);
    // Newest first; only the newest has the badge and, with no note of its own, the warning.
    EXPECT_EQ(shown(versionRows[0], "versionDate"), RestoreSheet::timestamp(rows[2].createdAt));
    EXPECT_NE(named(versionRows[0], "mostRecentBadge"), nullptr);
    EXPECT_EQ(named(versionRows[1], "mostRecentBadge"), nullptr);
    EXPECT_NE(named(versionRows[0], "rowWarning"), nullptr);
    EXPECT_EQ(named(versionRows[1], "rowWarning"), nullptr);
    EXPECT_TRUE(versionRows[1]->isChecked());
    EXPECT_FALSE(versionRows[0]->isChecked());
    EXPECT_NE(named(versionRows[1], "chosenMark"), nullptr);
    // Warning notes are orange, the others secondary.
    ASSERT_EQ(notes(versionRows[1]).size(), 1u);
    EXPECT_EQ(notes(versionRows[1])[0]->palette().color(QPalette::WindowText),
              views::attentionColour());
    ASSERT_EQ(notes(versionRows[2]).size(), 1u);
    EXPECT_EQ(notes(versionRows[2])[0]->palette().color(QPalette::WindowText),
              views::secondaryColour());
    // Two million new bytes read as 2 MB, so sizes count in thousands and not in steps of 1024.
    EXPECT_EQ(shown(versionRows[1], "versionChange"), QStringLiteral("2 MB new"));
    EXPECT_EQ(shown(versionRows[2], "fileCount"), QStringLiteral("5 files"));
    EXPECT_EQ(shown(made.get(), "selectionSentence"),
              QString::fromStdString(RestoreSelection().sentence()));
    // The button that returns to everything exists only while something is ticked; with the empty
    // selection it is missing, not hidden.
    EXPECT_EQ(named(made.get(), "everythingButton"), nullptr);
    picture(made.get(), QStringLiteral("restore-sheet-unhealthy-newest"));

    // A press on the newest chooses it; a second press keeps it chosen.
    QTest::mouseClick(versionRows[0], Qt::LeftButton);
    waitForEvents();
    EXPECT_EQ(made->chosen(), rows[2].id);
    // The rows are looked up again after each press, so the test does not rely on a row widget
    // surviving a change of choice.
    QTest::mouseClick(made->findChildren<QAbstractButton*>(QStringLiteral("versionRow"))[0],
                      Qt::LeftButton);
    waitForEvents();
    EXPECT_EQ(made->chosen(), rows[2].id);
    EXPECT_TRUE(made->findChildren<QAbstractButton*>(QStringLiteral("versionRow"))[0]->isChecked());

    // Ticked files stay when the version changes; "Everything" clears them.
    RestoreSelection ticked;
    ticked.add({"letters"});
    model->restoring().setRestoreSelection(ticked);
    waitForEvents();
    QTest::mouseClick(made->findChildren<QAbstractButton*>(QStringLiteral("versionRow"))[2],
                      Qt::LeftButton);
    waitForEvents();
    EXPECT_EQ(made->chosen(), rows[0].id);
    // The selection lives in the model and not in the sheet, so pressing another version, here the
    // oldest in the last row, has to leave it untouched.
    EXPECT_EQ(model->restoring().restoreSelection(), ticked);
    EXPECT_EQ(shown(made.get(), "selectionSentence"), QString::fromStdString(ticked.sentence()));
    named<QPushButton>(made.get(), "everythingButton")->click();
    waitForEvents();
    EXPECT_TRUE(model->restoring().restoreSelection().isEverything());
    EXPECT_EQ(named(made.get(), "everythingButton"), nullptr);
}

// A suspected rollback makes the newest count as unhealthy just as found damage does. With no
// other version to offer, the line above the list stays hidden, but the row still warns and the
// restore can go ahead.
TEST_F(RestoreSheetTest, oneUnhealthyVersionIsChosenWithoutTheWarningLine) {
    model->setSummary(summaryOf({version(0)}));
    model->setRollbackSuspected(true);
    std::unique_ptr<RestoreSheet> made(sheet());
    EXPECT_EQ(made->chosen(), model->summary().snapshots.front().id);
    EXPECT_FALSE(named(made.get(), "newestBackupWarning")->isVisible());
    EXPECT_NE(named(made.get(), "rowWarning"), nullptr);
    EXPECT_TRUE(named<QPushButton>(made.get(), "chooseFolderAndRestoreButton")->isEnabled());
}

TEST_F(RestoreSheetTest, hundredsOfVersionsScrollSoTheRestoreButtonStaysOnTheScreen) {
    std::vector<SnapshotRow> rows;
    // Counting down puts the version of 300 days ago first, which keeps the rows oldest first as
    // the summary expects.
    for (int i = 300; i > 0; --i)
        rows.push_back(version(i));
    model->setSummary(summaryOf(rows));
    std::unique_ptr<RestoreSheet> made(sheet());
    made->adjustSize();
    waitForEvents();
    const int screenHeight = made->screen()->availableGeometry().height();
    EXPECT_LE(made->height(), screenHeight);
    auto* list = named<QScrollArea>(made.get(), "versionList");
    EXPECT_TRUE(list->verticalScrollBar()->isVisible());
    const auto* restore = named(made.get(), "chooseFolderAndRestoreButton");
    // The button's lower edge is measured from the top of the sheet, so the result does not depend
    // on where the sheet was placed. It shows that the button would fit on a screen of this
    // height.
    EXPECT_LE(restore->mapTo(made.get(), QPoint(0, restore->height())).y(), screenHeight);

    // A short list keeps its own height and shows no scroll bar.
    model->setSummary(summaryOf({version(2), version(1), version(0)}));
    waitForEvents();
    made->adjustSize();
    waitForEvents();
    EXPECT_FALSE(list->verticalScrollBar()->isVisible());
    // Equal heights mean that the list takes just the room its rows need, with neither empty space
    // below them nor a row cut off. The same scroll area is used as before, so it has to survive
    // the change from 300 versions to three.
    EXPECT_EQ(list->height(), list->widget()->height());
    picture(made.get(), QStringLiteral("restore-sheet"));
}

// The sheet as the window presents it, over many versions: choosing one far down the
// list leaves the list where it was scrolled to, and the sheet where it stood, its
// buttons on the screen.
TEST_F(RestoreSheetTest, choosingAnOlderVersionKeepsTheListsPlaceAndTheSheetOnTheScreen) {
    std::vector<SnapshotRow> rows;
    for (int i = 80; i > 0; --i)
        rows.push_back(version(i));
    model->setSummary(summaryOf(rows));
    shell::MainWindow window(*model, nullptr, qtplatform::FileDialogs{});
    window.show();
    waitForEvents();
    // Setting the flag through the state is what brings the sheet up, as pressing the pane's
    // button would, so the dialog tested is the one the window itself presents.
    window.content().state().set(&views::WindowState::showingRestore, true);
    waitForEvents();
    auto* dialog = window.findChild<QDialog*>(QStringLiteral("restoreSheet"));
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->isVisible());
    auto* sheet = dialog->findChild<RestoreSheet*>();
    ASSERT_NE(sheet, nullptr);
    const QRect room = dialog->screen()->availableGeometry();
    // Measured anew at each call, in screen coordinates. The button must lie wholly on the screen,
    // the dialog only from top to bottom. QRect::bottom() is the last row of pixels inside, so a
    // frame that just touches the screen's lower edge still passes.
    const auto onTheScreen = [&] {
        const auto* restore = named(sheet, "chooseFolderAndRestoreButton");
        const QRect button(restore->mapToGlobal(QPoint()), restore->size());
        const QRect frame = dialog->frameGeometry();
        return room.contains(button) && frame.top() >= room.top() &&
               frame.bottom() <= room.bottom();
    };
    EXPECT_TRUE(onTheScreen());
    const QRect before = dialog->frameGeometry();

    auto* scroll = named<QScrollArea>(sheet, "versionList")->verticalScrollBar();
    // Without anything to scroll, the later checks that the place is kept would pass and prove
    // nothing, so the test stops here instead.
    ASSERT_GT(scroll->maximum(), 0);
    scroll->setValue(scroll->maximum());
    waitForEvents();
    const int scrolled = scroll->value();
    ASSERT_GT(scrolled, 0);
    // The last row in sight: an old version.
    const auto versionRows = sheet->findChildren<QAbstractButton*>(QStringLiteral("versionRow"));
    ASSERT_EQ(versionRows.size(), 80);
    QAbstractButton* older = versionRows.back();
    QTest::mouseClick(older, Qt::LeftButton);
    waitForEvents();
    // The last row is the oldest version, the one of 80 days ago, which stands first in `rows`.
    EXPECT_EQ(sheet->chosen(), rows.front().id);
    EXPECT_TRUE(
        sheet->findChildren<QAbstractButton*>(QStringLiteral("versionRow")).back()->isChecked());
    EXPECT_EQ(scroll->value(), scrolled);
    EXPECT_TRUE(onTheScreen());
    EXPECT_EQ(dialog->frameGeometry(), before);
    picture(dialog, QStringLiteral("restore-sheet-older-chosen"));

    // New versions while the sheet shows keep the list's place too.
    rows.push_back(version(0.5));
    model->setSummary(summaryOf(rows));
    waitForEvents();
    EXPECT_EQ(sheet->chosen(), rows.front().id);
    // Within a row of where it was, never back at the top.
    EXPECT_NEAR(scroll->value(), scrolled, 40);
    EXPECT_TRUE(onTheScreen());
}

class RestoreThroughSheetTest : public MaintenanceTest {
protected:
    // Restores the oldest backup into the folder "restored" through the model, as the
    // sheet does, and lets the window follow; returns that folder.
    fs::path restoreOldest() {
        const fs::path parent = folder / "restored";
        fs::create_directories(parent);
        // back() needs at least one backup in the summary, so the tests make one before they call
        // this.
        model->restoring().restore(model->summary().snapshots.back().id, parent.string());
        // The restore is not finished when the call returns. Its outcome appearing in the model is
        // the sign to go on, with a minute allowed for it.
        EXPECT_TRUE(waitUntil([&] { return model->restoring().restoreOutcome().has_value(); },
                              std::chrono::seconds(60)));
        finish();
        settleEvents();
        return parent;
    }
};

TEST_F(RestoreThroughSheetTest, cancellingKeepsTheSheetAndConfirmingRestoresIntoTheChosenFolder) {
    const auto first = backUp({{"notes.txt", "first notes"}});
    // An hour between the two backups gives them different times, so the sentence about which
    // backup was used can tell one from the other.
    clock.set(clock.now().addingTimeInterval(3600));
    backUp({{"notes.txt", "second notes"}});
    model->maintenance().setDamageFound(
        true);  // the newest looks unhealthy: the older one is offered

    QStringList revealed;
    views::WindowState state;
    auto* pane = new RestorePane(*model, state, [&](const QString& path) { revealed << path; });
    Shown window(pane, 760);
    std::unique_ptr<RestoreSheet> sheet;
    int dismissed = 0;
    std::optional<QString> answer;
    QStringList messages;
    // Plays the part of the window: when the pane sets the flag, the sheet is made and shown. The
    // flag stays set in this test, so the check on `sheet` keeps later state changes from building
    // a second one over the first.
    QObject::connect(&state, &views::WindowState::changed, [&] {
        if (!state.showingRestore || sheet) return;
        qtplatform::FileDialogs dialogs;
        dialogs.chooseFolderTo = [&](QWidget*, const QString& prompt, const QString& message) {
            messages << prompt + QLatin1Char('|') + message;
            // Read anew at each press, which lets the test go from a cancelled panel to a refused
            // folder to a good one with a single sheet.
            return answer;
        };
        sheet = std::make_unique<RestoreSheet>(*model, dialogs, [&] { ++dismissed; });
        sheet->show();
    });
    named<QPushButton>(pane, "getFilesBackButton")->click();
    ASSERT_TRUE(sheet);
    waitForEvents();
    EXPECT_EQ(sheet->chosen(), first);
    EXPECT_TRUE(named(sheet.get(), "newestBackupWarning")->isVisible());

    // "Choose Files..." lists the chosen version's top folder and shows the browse sheet
    // over this one until it is done.
    named<QPushButton>(sheet.get(), "chooseFilesButton")->click();
    // Browsing counts as begun at once, while the listing arrives later and has to be waited for.
    // The empty path checked below is the top folder of the version.
    EXPECT_TRUE(sheet->browsing());
    ASSERT_TRUE(waitUntil([&] { return !model->looking().browseItems().empty(); }));
    EXPECT_EQ(model->looking().browsingSnapshot(), first);
    EXPECT_TRUE(model->looking().browsing().empty());
    auto* browse = sheet->findChild<QDialog*>(QStringLiteral("browseSheet"));
    ASSERT_NE(browse, nullptr);
    EXPECT_TRUE(browse->isVisible());
    QTest::mouseClick(browse->findChild<QPushButton*>(QStringLiteral("browseDoneButton")),
                      Qt::LeftButton);
    waitForEvents();
    EXPECT_FALSE(sheet->browsing());
    // The browse sheet has to be gone as a child, not just hidden.
    EXPECT_EQ(sheet->findChild<QDialog*>(QStringLiteral("browseSheet")), nullptr);

    // A cancelled panel leaves the sheet as it was.
    named<QPushButton>(sheet.get(), "chooseFolderAndRestoreButton")->click();
    waitForEvents();
    EXPECT_EQ(messages, QStringList{QStringLiteral(
                            "Restore Here|Your files go into a new folder inside this one.")});
    EXPECT_EQ(dismissed, 0);
    EXPECT_EQ(sheet->chosen(), first);
    EXPECT_EQ(model->phase().kind(), Phase::Kind::open);

    // A refused folder: the sheet closes, and the pane says why in orange.
    answer = QString::fromStdString(source);
    // The chosen folder is now one that is itself backed up, which is what makes the model refuse
    // it. The sheet is dismissed straight away, and the reason reaches the pane afterwards.
    model->addSource(source);
    named<QPushButton>(sheet.get(), "chooseFolderAndRestoreButton")->click();
    EXPECT_EQ(dismissed, 1);
    ASSERT_TRUE(waitUntil([&] { return model->restoring().restoreRefusal().has_value(); }));
    waitForEvents();
    const auto* refusal = named(pane, "restoreRefusal");
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->findChild<views::Sentence*>()->text(),
              QString::fromStdString(*model->restoring().restoreRefusal()));
    EXPECT_EQ(refusal->findChild<views::Sentence*>()->palette().color(QPalette::WindowText),
              views::attentionColour());

    // Confirming a fresh folder closes the sheet first, then the model restores.
    const fs::path parent = folder / "restored";
    fs::create_directories(parent);
    answer = QString::fromStdString(parent.string());
    std::vector<Phase::Kind> phases;
    // Connected after the refusal has been dealt with, so the list of phases begins with the
    // restore that follows.
    QObject::connect(model.get(), &model::ProtectionModel::phaseChanged,
                     [&] { phases.push_back(model->phase().kind()); });
    // The same sheet can be pressed again because the dismissal is merely counted here and nothing
    // closes it. That is why the count goes from one to two.
    named<QPushButton>(sheet.get(), "chooseFolderAndRestoreButton")->click();
    EXPECT_EQ(dismissed, 2);
    EXPECT_EQ(model->phase().kind(), Phase::Kind::open);  // started after the sheet went
    // The sheet is destroyed before the restore has an outcome, so the restore must not need
    // anything the sheet owned.
    sheet.reset();
    ASSERT_TRUE(waitUntil([&] { return model->restoring().restoreOutcome().has_value(); },
                          std::chrono::seconds(60)));
    finish();
    waitForEvents();
    EXPECT_EQ(phases.front(), Phase::Kind::restoring);
    EXPECT_EQ(model->phase().kind(), Phase::Kind::open);
    EXPECT_EQ(named(pane, "restoreRefusal"), nullptr);
    EXPECT_EQ(shown(pane, "outcomeTakenFrom"),
              QStringLiteral("From the backup made ") +
                  views::DateFormats::timestamp(model->summary().snapshots.front().createdAt));
    const QString restored = named<views::ElidedLine>(pane, "outcomeFolder")->fullText();
    EXPECT_TRUE(restored.startsWith(QString::fromStdString(parent.string()) +
                                    QStringLiteral("/Tandrel Restore ")));
    // The words prove which version was restored: the older backup holds "first notes", the newer
    // one "second notes". The file lies directly in the new folder under its own name.
    std::ifstream notesFile(fs::path(restored.toStdString()) / "notes.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(notesFile), {}), "first notes");
    named<QPushButton>(pane, "showInFolderButton")->click();
    EXPECT_EQ(revealed, QStringList{restored});
    picture(window.frame, QStringLiteral("restore-pane-after-restore"));
}

TEST_F(RestoreThroughSheetTest, aRestoreStartedFromAnyPaneSaysWhereTheFilesWentAndOpensIt) {
    backUp({{"Taxes/2026.pdf", "numbers"}});
    QStringList openedFolders;
    qtplatform::FileDialogs dialogs;
    dialogs.openFolder = [&](const QString& path) {
        openedFolders << path;
        return true;
    };
    shell::MainWindow window(*model, nullptr, dialogs);
    window.show();
    views::WindowState& state = window.content().state();
    // Starting on the overview matters: the restore pane must come up as a result of the outcome
    // and not because it was showing already.
    state.set(&views::WindowState::pane, std::optional<views::Pane>(views::Pane::overview()));
    settleEvents();
    ASSERT_EQ(window.findChild<QWidget*>(QStringLiteral("restoreOutcome")), nullptr);

    // As "Find a File" on the overview does it: the restore runs while the overview shows.
    const fs::path parent = restoreOldest();
    ASSERT_TRUE(state.pane);
    EXPECT_EQ(state.pane->kind(), views::Pane::Kind::restore);
    auto* card = window.findChild<QWidget*>(QStringLiteral("restoreOutcome"));
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(shown(card, "outcomeWhere"), QStringLiteral("Your files are in this new folder:"));
    const QString restored = named<views::ElidedLine>(card, "outcomeFolder")->fullText();
    EXPECT_TRUE(restored.startsWith(QString::fromStdString(parent.string()) +
                                    QStringLiteral("/Tandrel Restore ")));
    std::vector<std::string> files;
    // The whole tree is searched and only the end of each path compared, so the test does not
    // depend on how many folders stand above Taxes in the restored copy.
    for (const auto& entry : fs::recursive_directory_iterator(restored.toStdString()))
        if (entry.is_regular_file())
            files.push_back(entry.path().lexically_relative(restored.toStdString()).string());
    EXPECT_NE(
        std::find_if(files.begin(), files.end(),
                     [](const std::string& file) { return file.ends_with("Taxes/2026.pdf"); }),
        files.end())
        << ::testing::PrintToString(files);
    auto* show = named<QPushButton>(card, "showInFolderButton");
    EXPECT_EQ(show->text(), QStringLiteral("Show in File Manager"));
    show->click();
    EXPECT_EQ(openedFolders, QStringList{restored});
    savePicture(&window, QStringLiteral("restore-outcome-in-window"));
}

// "Show in File Manager" over a real session bus: a file manager that answers opens the
// folder; without one, the person is told where the files are. A desktop opener that
// merely starts (xdg-open with no file manager behind it) opens nothing, so it is never
// taken for an opened folder.
TEST_F(RestoreThroughSheetTest, showInFileManagerOpensTheFolderOrSaysWhereItIs) {
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    // The bus connection is passed in, so the request goes to the private bus and cannot reach a
    // file manager running in the session of whoever runs the tests.
    const QDBusConnection client = bus.connect();
    backUp({{"Taxes/2026.pdf", "numbers"}});
    QStringList alerts;
    qtplatform::FileDialogs dialogs;
    dialogs.openFolder = [client](const QString& path) {
        return qtplatform::FileManager::openFolder(path, client);
    };
    dialogs.alert = [&](QWidget*, const QString& sentence) { alerts << sentence; };
    shell::MainWindow window(*model, nullptr, dialogs);
    window.show();
    restoreOldest();
    auto* card = window.findChild<QWidget*>(QStringLiteral("restoreOutcome"));
    ASSERT_NE(card, nullptr);
    const QString restored = named<views::ElidedLine>(card, "outcomeFolder")->fullText();
    auto* show = named<QPushButton>(card, "showInFolderButton");

    // Nothing has registered as a file manager on this bus yet, so the request fails and the
    // person must get the alert with the full path.
    show->click();
    EXPECT_EQ(alerts, QStringList{QStringLiteral("No file manager opened the folder. Your files "
                                                 "are in ") +
                                  restored + QStringLiteral(".")});

    // The fake file manager gets a thread of its own. This thread is busy inside click() while the
    // request is made, so an object living here could not be relied on to answer it.
    QThread serving;
    serving.start();
    FakeFileManager manager;
    manager.moveToThread(&serving);
    QDBusConnection server = bus.connect();
    ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    ASSERT_TRUE(server.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                      QDBusConnection::ExportAllSlots));
    alerts.clear();
    show->click();
    // The file manager interface takes folders as URLs, so the plain path has to arrive in its
    // file URL form.
    EXPECT_EQ(manager.folders(), QStringList{QUrl::fromLocalFile(restored).toString()});
    EXPECT_TRUE(alerts.isEmpty());
    server.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    // quit() merely asks the thread to end, and wait() blocks until it has. Both are needed before
    // the locals go, since destroying a QThread that is still running aborts the program.
    serving.quit();
    serving.wait();
}

// "If This Computer Is Gone" asks for what opens the backup: once its passphrase is
// removed, the recovery key alone.
TEST_F(RestoreThroughSheetTest, theWayBackWithoutThisComputerNamesOnlyTheKeysThatOpenIt) {
    const std::string passphrase = "correct horse battery staple";
    recoveryKey = create(folder / "with passphrase", passphrase).recoveryKey;
    // Opened with the recovery key, so the passphrase is not what holds this backup open when it
    // is removed further down.
    openFolder(folder / "with passphrase", recoveryKey);
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    views::WindowState state;
    auto* made = new RestorePane(*model, state, [](const QString&) {});
    Shown window(made, 760);
    // Lets the model and the pane settle, then looks the text up afresh. If the three explanations
    // are not there it gives an empty string, which fails the comparison instead of reading past
    // the end of the list.
    const auto wayBack = [&] {
        finish();
        waitForEvents();
        const auto explanations = made->findChildren<QWidget*>(QStringLiteral("explanation"));
        return explanations.size() == 3 ? shown(explanations[2], "explanationText") : QString();
    };
    EXPECT_EQ(wayBack(),
              QStringLiteral("What to do on a computer that has never seen this backup: install "
                             "Tandrel again, connect the drive and type your passphrase or "
                             "recovery key."));
    // A copy of the list, so the iterator found in it does not depend on the model's own list,
    // which removing the key changes.
    const auto files = model->keys().keyFiles();
    const auto phrase = std::find_if(files.begin(), files.end(), [](const KeyFile& file) {
        return file.method == KeyFile::Method::passphrase;
    });
    ASSERT_NE(phrase, files.end());
    model->keys().removeKey(*phrase);
    EXPECT_EQ(wayBack(),
              QStringLiteral("What to do on a computer that has never seen this backup: install "
                             "Tandrel again, connect the drive and type your recovery key."));
    picture(window.frame, QStringLiteral("restore-pane-without-passphrase"));
}

}  // namespace
}  // namespace tandrel::testing::restorePaneTests
