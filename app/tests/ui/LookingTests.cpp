// Looking into the backups: the history pane, the browse sheet with its ticks, the
// preview of one file, the comparison of two backups and the search for a deleted
// file. Driven through the real widgets under the offscreen platform, over a model
// whose summary is set directly or over real backups in a scratch folder.

#include "app/tests/support/AsNobody.hpp"
#include "app/tests/support/MaintenanceFixture.hpp"
#include "app/tests/support/ViewLooks.hpp"
#include "app/ui/panes/history/HistoryPane.hpp"
#include "app/ui/sheets/BrowseSheet.hpp"
#include "app/ui/sheets/CompareSheet.hpp"
#include "app/ui/sheets/LookSheet.hpp"
#include "app/ui/sheets/RestoreSheet.hpp"
#include "app/ui/sheets/SearchSheet.hpp"
#include "app/ui/widgets/DateFormats.hpp"
#include "app/ui/widgets/RowList.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/window/WindowState.hpp"

#include <QAbstractButton>
#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include <sys/resource.h>
#include <unistd.h>

namespace tandrel::testing::lookingTests {
namespace {

namespace fs = std::filesystem;
using model::SnapshotRow;
using views::BrowseSheet;
using views::CompareSheet;
using views::HistoryPane;
using views::LookSheet;
using views::SearchSheet;

// Makes a row without any backup behind it. Times count back from one fixed moment, so the dates
// do not depend on when the test runs and a larger `hoursAgo` is an older row: 50 means 180,000
// seconds earlier. The random ID keeps rows with equal figures distinct.
SnapshotRow listed(double hoursAgo, std::uint64_t files, std::uint64_t bytesNew,
                   std::vector<std::string> flags = {}) {
    SnapshotRow row{SnapshotID(UUID::random()), Date(), 0, 0, 0, {}, {}};
    row.createdAt = Date(800'000'000).addingTimeInterval(-hoursAgo * 3600);
    row.files = files;
    row.bytesNew = bytesNew;
    row.flags = std::move(flags);
    return row;
}

template <class T = QWidget>
std::vector<T*> allNamed(const QWidget* within, const char* name) {
    // The search goes through all descendants, not only direct children. Nothing found gives an
    // empty vector, so callers can check for absence with empty() or size() and need no null test.
    const auto found = within->findChildren<T*>(QString::fromLatin1(name));
    return {found.begin(), found.end()};
}

QString shown(const QWidget* within, const char* name) {
    // Tries a label first and then a button, so tests need not know which of the two carries the
    // words. A missing widget gives an empty string, the same as a widget without text.
    if (const auto* label = named<QLabel>(within, name)) return label->text();
    if (const auto* button = named<QAbstractButton>(within, name)) return button->text();
    return {};
}

void waitForEvents() {
    settleEvents();
}

void picture(QWidget* widget, const QString& name) {
    savePicture(widget, name);
}

// The pane as the detail column holds it, `width` wide.
struct InFrame {
    // The scroll area takes ownership of `content`, so a pane made with `new` is deleted together
    // with the frame and must not be deleted by the test. Pointers to the pane or its rows are
    // dead once the InFrame goes out of scope.
    InFrame(QWidget* content, int width) : frame(new QScrollArea) {
        // The content follows the frame's width instead of keeping its own. Together with the
        // hidden horizontal bar this means that resizing the frame to 300 really makes the pane
        // lay itself out narrowly.
        frame->setWidgetResizable(true);
        frame->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        content->setContentsMargins(24, 24, 24, 24);
        frame->setWidget(content);
        frame->resize(width, 700);
        frame->show();
        waitForEvents();
    }
    ~InFrame() { delete frame; }
    QScrollArea* frame;
};

// A row of a drawn list: the list's own row rectangle in its viewport.
QRect rowRect(QListView* list, int row) {
    return list->visualRect(list->model()->index(row, 0));
}

// Whether `row` is drawn otherwise once it is the current row of a focused list: the
// keyboard's place in the list shows.
bool becomesShadedAsCurrent(QListView* list, int row) {
    // Draws the list afresh at each call and samples one point two pixels inside the row's top
    // left corner, so calls before and after a change can be compared.
    const auto pixel = [&] {
        return list->viewport()->grab().toImage().pixelColor(rowRect(list, row).topLeft() +
                                                             QPoint(2, 2));
    };
    // The plain colour has to be taken without focus, or a list that already had it would look the
    // same both times. The window must then be active before the list can hold the keyboard focus;
    // if that does not happen within the wait, the answer is false and the caller's check fails.
    list->clearFocus();
    waitForEvents();
    const QColor plain = pixel();
    list->window()->activateWindow();
    if (!QTest::qWaitForWindowActive(list->window(), 60000)) return false;
    list->setFocus();
    // The row stays current and the list keeps its focus afterwards. Callers build on that: the
    // Space and Return keys they send next act on this row.
    list->setCurrentIndex(list->model()->index(row, 0));
    waitForEvents();
    return pixel() != plain;
}

int rowNamed(QListView* list, const QString& name) {
    // Compares the whole displayed name and returns the first match, or -1. Tests also use the -1
    // as a signal: after opening a folder they wait until one of its entries has a row, which
    // shows that the new listing has arrived.
    for (int row = 0; row < list->model()->rowCount(); ++row)
        if (list->model()->index(row, 0).data().toString() == name) return row;
    return -1;
}

void clickAt(QListView* list, QPoint at) {
    // An item view takes mouse events on its viewport, and rowRect() gives positions in the
    // viewport's coordinates, so the click has to go there and not to the list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    waitForEvents();
}

// The tick box sits at the leading edge of a browse row; the row's button at its end.
void clickTick(QListView* list, const QString& name) {
    const int row = rowNamed(list, name);
    ASSERT_GE(row, 0) << name.toStdString();
    const QRect rect = rowRect(list, row);
    // Fifteen pixels from the row's left edge, halfway down, lands in the tick box. If the box
    // were moved or made much smaller, this number would have to follow.
    clickAt(list, QPoint(rect.x() + 15, rect.center().y()));
}

void clickRowButton(QListView* list, const QString& name, const QString& title) {
    const int row = rowNamed(list, name);
    ASSERT_GE(row, 0) << name.toStdString();
    // The button is painted and not a widget, so there is nothing to look up by name. Its place is
    // worked out by the row delegate from the row, the right margin and the title, so `title` has
    // to be the one that row shows.
    const QRect rect = rowRect(list, row);
    clickAt(list, views::RowDelegate::buttonRect(rect, rect.right() - 6, title).center());
}

// ---- The history pane ----

class HistoryPaneTest : public BackupsTest {
protected:
    // The pane is given this by reference. As a member of the fixture it outlives the frames, and
    // with them the panes, that the test bodies create.
    views::WindowState state;
};

// A backup opened from a server or a bucket has no folder on this computer: its facts
// name it as the backups list does, and a login typed with the address never shows.
TEST_F(HistoryPaneTest, theFolderOfABackupOnAServerOrInABucketIsItsNameNeverBlank) {
    using Target = model::OpenTarget;
    // In the last two cases the path is empty, so the name can come only from the target. For the
    // server it is the last folder of the address and the host, with the login before the host
    // left out; for the bucket it is bucket and prefix, then the host.
    const struct {
        const char* what;
        std::string path;
        Target target;
        QString folder;
    } cases[] = {
        {"folder", "/media/ann/Backup", Target::folder(), QStringLiteral("/media/ann/Backup")},
        {"server", "",
         Target::webdav({WebDAVDestination::Configuration{"https://ann:pw@dav.example.org/dav/b/"},
                         "ann", "pw"}),
         QStringLiteral("b at dav.example.org")},
        {"bucket", "",
         Target::objectStore({S3Destination::Configuration{"https://s3.example.com", "photos",
                                                           "us-east-1", "mac", true},
                              S3Credentials{"AKIA", "SECRET", std::nullopt}}),
         QStringLiteral("photos/mac at s3.example.com")},
    };
    for (const auto& c : cases) {
        model->setOpenTarget(c.target);
        model::Summary summary;
        summary.path = c.path;
        summary.snapshots = {listed(1, 3, 0, {})};
        model->setSummary(summary);
        // Each case gets a new pane after target and summary are set. The frame deletes it at the
        // end of the pass, so no pane of an earlier case is still listening when the next one is
        // set up.
        auto* pane = new HistoryPane(*model, state);
        InFrame frame(pane, 760);
        EXPECT_EQ(named<QLabel>(named(pane, "folderFact"), "factValue")->text(), c.folder)
            << c.what;
    }
}

TEST_F(HistoryPaneTest, rowsReadNewestFirstWithTheirSymbolsNotesAndTheFactsOfTheBackup) {
    // Oldest first, as the model lists them.
    std::vector<SnapshotRow> rows{listed(50, 1, 0, {"reconciled"}),
                                  listed(20, 1234, 1500, {"partial"}),
                                  listed(1, 7, 0, {"anomalyDetected", "fromTheFuture"})};
    model::Summary summary;
    // The angle brackets are part of the folder's name. A label that guessed its text format would
    // take them for markup and show only the word in bold, so both the text and the plain format
    // are checked below.
    summary.path = "/media/ann/<b>Backup</b>";
    summary.formatVersion = 3;
    summary.blobCount = 12345;
    summary.createdAt = Date(700'000'000);
    summary.snapshots = rows;
    model->setSummary(summary);

    auto* pane = new HistoryPane(*model, state);
    InFrame frame(pane, 760);
    const auto shownRows = allNamed(pane, "historyRow");
    ASSERT_EQ(shownRows.size(), 3u);
    EXPECT_EQ(allNamed(pane, "historyDivider").size(), 2u);

    // `snapshot` is a reference into `rows`, so that vector must neither change nor go away while
    // the expectations are in use.
    struct Expected {
        const SnapshotRow& snapshot;
        QString symbol;
        QColor tint;
        QString change;
        QString files;
        QColor notes;
        std::size_t noteCount;
    };
    // The model's order is turned round: rows[2], one hour old, is expected first. The figures
    // show the rounding and the plurals: 1500 bytes read "2 kB new", 0 reads "no changes", 1234
    // gets a thousands separator and 1 gets the singular.
    const std::vector<Expected> expected{
        {rows[2], QStringLiteral("exclamationmark.triangle"), views::attentionColour(),
         QStringLiteral("no changes"), QStringLiteral("7 files"), views::attentionColour(), 2},
        {rows[1], QStringLiteral("clock"), views::secondaryColour(), QStringLiteral("2 kB new"),
         QStringLiteral("1,234 files"), views::secondaryColour(), 1},
        {rows[0], QStringLiteral("checkmark.seal"), views::goodColour(),
         QStringLiteral("no changes"), QStringLiteral("1 file"), views::secondaryColour(), 1},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Expected& e = expected[i];
        const QWidget* row = shownRows[i];
        EXPECT_EQ(shown(row, "historyDate"), views::DateFormats::timestamp(e.snapshot.createdAt));
        const auto* mark = named(row, "historySymbol");
        EXPECT_EQ(mark->property("symbol").toString(), e.symbol) << i;
        EXPECT_EQ(mark->property("tint").value<QColor>(), e.tint) << i;
        EXPECT_EQ(shown(row, "historyFiles"), e.files) << i;
        const auto notes = allNamed<views::Sentence>(row, "historyNote");
        ASSERT_EQ(notes.size(), e.noteCount) << i;
        for (const auto* note : notes)
            EXPECT_EQ(note->palette().color(QPalette::WindowText), e.notes) << i;
    }
    EXPECT_EQ(shown(shownRows[2], "historyChange"), QStringLiteral("no changes"));
    // The row has two flags and so two notes, in the order of the flags. The second flag is one
    // the program does not know; it is quoted in brackets instead of being dropped, so a backup
    // marked by something newer does not look ordinary.
    EXPECT_EQ(allNamed<views::Sentence>(shownRows[0], "historyNote")[1]->text(),
              QStringLiteral("This backup has a note this version does not understand "
                             "(fromTheFuture)"));

    // The facts: the folder as written, pieces without separators, no size unmeasured.
    const auto value = [&](const char* row) {
        return named<QLabel>(named(pane, row), "factValue")->text();
    };
    EXPECT_EQ(value("folderFact"), QStringLiteral("/media/ann/<b>Backup</b>"));
    EXPECT_EQ(named<QLabel>(named(pane, "folderFact"), "factValue")->textFormat(), Qt::PlainText);
    EXPECT_EQ(value("storedPiecesFact"), QStringLiteral("12345"));
    EXPECT_EQ(value("formatFact"), QStringLiteral("version 3"));
    EXPECT_EQ(value("createdFact"), views::DateFormats::timestamp(summary.createdAt));
    EXPECT_EQ(named(pane, "sizeFact"), nullptr);
    ASSERT_NE(named(pane, "compareButton"), nullptr);
    picture(frame.frame, QStringLiteral("history-pane"));
    frame.frame->resize(300, 700);
    waitForEvents();
    picture(frame.frame, QStringLiteral("history-pane-narrow"));

    // One backup: one row, no divider, no compare button. None: only the card.
    summary.snapshots = {rows[0]};
    model->setSummary(summary);
    waitForEvents();
    // The same pane is kept and only the summary changes, so this covers a pane that shrinks while
    // open. Its rows are looked up again, since the ones found earlier may be gone.
    EXPECT_EQ(allNamed(pane, "historyRow").size(), 1u);
    EXPECT_TRUE(allNamed(pane, "historyDivider").empty());
    EXPECT_EQ(named(pane, "compareButton"), nullptr);
    summary.snapshots.clear();
    model->setSummary(summary);
    waitForEvents();
    EXPECT_EQ(named(pane, "historySection"), nullptr);
    EXPECT_NE(named(pane, "detailsCard"), nullptr);
    picture(frame.frame, QStringLiteral("history-pane-empty"));
}

TEST(HistoryRowLookTest, damageWinsThenReassuranceElseTheQuietClock) {
    struct Case {
        std::vector<std::string> flags;
        const char* symbol;
        QColor tint;
    };
    // The seal needs "reconciled" to stand alone: with "partial" beside it the row falls back to
    // the clock. An unknown flag counts as damage and wins even over "reconciled", so a mark the
    // program cannot read is not shown as reassurance.
    for (const Case& c : std::vector<Case>{
             {{}, "clock", views::secondaryColour()},
             {{"reconciled"}, "checkmark.seal", views::goodColour()},
             {{"partial"}, "clock", views::secondaryColour()},
             {{"reconciled", "partial"}, "clock", views::secondaryColour()},
             {{"anomalyDetected"}, "exclamationmark.triangle", views::attentionColour()},
             {{"inconsistentSource"}, "exclamationmark.triangle", views::attentionColour()},
             {{"sourceUnavailable"}, "exclamationmark.triangle", views::attentionColour()},
             {{"reconciled", "somethingNew"}, "exclamationmark.triangle", views::attentionColour()},
         }) {
        const SnapshotRow row = listed(0, 1, 0, c.flags);
        const bool damaged = HistoryPane::isDamaged(row);
        EXPECT_EQ(HistoryPane::symbol(damaged, HistoryPane::severity(row)), c.symbol)
            << c.flags.size();
        EXPECT_EQ(HistoryPane::tint(damaged, HistoryPane::severity(row)), c.tint) << c.symbol;
    }
}

// ---- Over real backups ----

class LookingTest : public MaintenanceTest {
protected:
    // The one file named `name` below `top`, read whole; empty when there is none.
    static std::vector<fs::path> filesNamed(const fs::path& top, const std::string& name) {
        // Returns paths, not contents: every entry with exactly this name at any depth, folders
        // included, and an empty vector when there is none. Callers check the size first and then
        // read the file with contentOf(). `top` must exist, or the iterator throws.
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(top))
            if (entry.path().filename() == name) found.push_back(entry.path());
        return found;
    }
    static std::string contentOf(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Every regular file under `top`, relative to it.
    static std::set<std::string> filesUnder(const fs::path& top) {
        // A set makes the comparison independent of the order in which the file system lists
        // things. Folders are left out, so an empty folder below `top` would not show up in the
        // result.
        std::set<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(top))
            if (entry.is_regular_file()) found.insert(fs::relative(entry.path(), top).string());
        return found;
    }
};

TEST_F(LookingTest, theCompareButtonOpensTheSheetOnlyOnceTheLastTwoAreCompared) {
    backUp({{"a.txt", "one"}});
    // Moving the clock an hour between backups gives each its own printed date. Without it the
    // sheet would fall back to its wording for backups made moments apart, and the opening words
    // checked below would not match.
    clock.set(clock.now().addingTimeInterval(3600));
    backUp({{"a.txt", "ONE"}, {"b.txt", "two"}});
    clock.set(clock.now().addingTimeInterval(3600));
    // Empty contents tell backUp() to delete the file, and files not named stay as they were.
    // Against the second backup this one therefore lacks b.txt and has one file more, while a.txt
    // is the same in both: one removed, one added.
    backUp({{"Letters/<i>c.txt", "three"}, {"b.txt", ""}});
    const auto snapshots = model->summary().snapshots;
    ASSERT_EQ(snapshots.size(), 3u);

    views::WindowState state;
    auto* pane = new HistoryPane(*model, state);
    InFrame frame(pane, 760);
    named<QPushButton>(pane, "compareButton")->click();
    EXPECT_FALSE(state.showingComparison);  // not before the comparison has landed
    ASSERT_TRUE(waitUntil([&] { return state.showingComparison; }));
    ASSERT_TRUE(model->looking().comparingPair());
    // The summary lists snapshots oldest first, so of three the last two are at 1 and 2. The first
    // backup must play no part in the comparison.
    EXPECT_EQ(model->looking().comparingPair()->older, snapshots[1].id);
    EXPECT_EQ(model->looking().comparingPair()->newer, snapshots[2].id);
    EXPECT_EQ(model->looking().comparisonSummary(), "1 file removed and 1 file added.");

    auto sheet = std::make_unique<CompareSheet>(*model, [] {});
    sheet->show();
    waitForEvents();
    EXPECT_EQ(shown(sheet.get(), "compareDates"),
              CompareSheet::between(snapshots[1].createdAt, snapshots[2].createdAt));
    EXPECT_TRUE(
        shown(sheet.get(), "compareDates").startsWith(QStringLiteral("Between the backup made ")));
    EXPECT_EQ(shown(sheet.get(), "compareSummary"),
              QStringLiteral("1 file removed and 1 file added."));
    QListView* list = sheet->list();
    ASSERT_EQ(list->model()->rowCount(), 2);
    // Removed first; a file in a folder names the folder, markup shown as written.
    EXPECT_EQ(list->model()->index(0, 0).data(Qt::AccessibleTextRole).toString(),
              QStringLiteral("b.txt, removed"));
    EXPECT_EQ(list->model()->index(1, 0).data(Qt::AccessibleTextRole).toString(),
              QStringLiteral("<i>c.txt, Letters, added"));
    picture(sheet.get(), QStringLiteral("compare-sheet"));

    // A pair that does not read: its sentence, and no list of the earlier pair.
    model->looking().compare(snapshots[0].id, SnapshotID(UUID::random()));
    finish();
    waitForEvents();
    EXPECT_EQ(shown(sheet.get(), "compareSummary"),
              QStringLiteral("Those backups could not be read."));
    EXPECT_EQ(list->model()->rowCount(), 0);
    EXPECT_FALSE(named(sheet.get(), "compareDates")->isVisible());
    picture(sheet.get(), QStringLiteral("compare-sheet-unreadable"));
}

TEST(CompareSheetWordsTest, datesThatPrintAlikeAreMomentsApartAndModifiedReadsChanged) {
    const Date when(800'000'000);
    // Two dates 0.2 seconds apart print the same, and naming both would read as if a backup were
    // compared with itself, so only one is given. At 60 seconds the printed dates differ and both
    // appear.
    EXPECT_EQ(CompareSheet::between(when, when.addingTimeInterval(0.2)),
              QStringLiteral("Between two backups made moments apart, on ") +
                  views::DateFormats::precise(when) + QStringLiteral("."));
    EXPECT_EQ(CompareSheet::between(when, when.addingTimeInterval(60)),
              QStringLiteral("Between the backup made ") + views::DateFormats::precise(when) +
                  QStringLiteral(" and the one made ") +
                  views::DateFormats::precise(when.addingTimeInterval(60)) + QStringLiteral("."));
    using Kind = SnapshotComparison::Change::Kind;
    EXPECT_EQ(CompareSheet::word(Kind::added), QStringLiteral("added"));
    EXPECT_EQ(CompareSheet::word(Kind::modified), QStringLiteral("changed"));
    EXPECT_EQ(CompareSheet::word(Kind::removed), QStringLiteral("removed"));
}

// ---- A folder the person cannot read, backed up by a child running as "nobody" ----

constexpr const char* unreadableChild = "TANDREL_UNREADABLE_FOLDER_CHILD";

// In the child: backs up the folder in TANDREL_UNREADABLE_FOLDER_SOURCE and prints the
// newest backup's History notes, then each entry of its "Pictures" as the browse sheet
// reads it out.
TEST_F(LookingTest, unreadableFolderChild) {
    // In an ordinary run the variable is not set and the test skips itself. The parent test sets
    // it when it starts this program again, together with the source folder read next, which must
    // be present because a null pointer cannot become a string.
    if (!std::getenv(unreadableChild)) GTEST_SKIP() << "run by anUnreadableFolder...";
    source = std::getenv("TANDREL_UNREADABLE_FOLDER_SOURCE");
    // No files are handed over, so nothing is written to the source and the backup takes the
    // folder just as the parent test prepared it.
    const SnapshotID version = backUp({});
    const SnapshotRow& newest = model->summary().snapshots.back();
    // Each line starts with a word and a bar so that the parent can pick it out of the test
    // framework's own output, which goes to the same stream.
    std::printf("SYMBOL|%s\n", std::string(HistoryPane::symbol(HistoryPane::isDamaged(newest),
                                                               HistoryPane::severity(newest)))
                                   .c_str());
    for (const std::string& note : newest.notes())
        std::printf("NOTE|%s\n", note.c_str());
    model->looking().browse({"Pictures"}, version);
    // Giving up quietly is enough here: the ITEM lines are then missing from the output and the
    // comparison in the parent test fails.
    if (!waitUntil([&] { return !model->looking().browseItems().empty(); })) return;
    BrowseSheet sheet(model->looking(), model->restoring(), [] {});
    QListView* list = sheet.list();
    for (int row = 0; row < list->model()->rowCount(); ++row)
        std::printf("ITEM|%s\n", list->model()
                                     ->index(row, 0)
                                     .data(Qt::AccessibleTextRole)
                                     .toString()
                                     .toStdString()
                                     .c_str());
    // Output to a pipe is held in a buffer. Flushing pushes the lines out before the test ends,
    // whatever way the process finishes afterwards.
    std::fflush(stdout);
}

// A folder inside Pictures that only root may open, backed up by an ordinary user: the
// browse sheet lists it as a folder that could not be read, and History names it with
// that reason, never "kept changing".
TEST_F(LookingTest, anUnreadableFolderIsShownAndNamedAsAFolderThatCouldNotBeRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "a folder the test cannot read needs root to make";
    if (!testing::nobodyCanRunThisProgram())
        GTEST_SKIP() << "the account \"nobody\" cannot reach this test program's folder";
    TemporaryFolder home;
    fs::create_directories(home / "Pictures/Locked");
    std::ofstream(home / "Pictures/Locked/private.jpg") << "private";
    std::ofstream(home / "Pictures/photo.jpg") << "photo";
    // The modes are set explicitly because those of newly made files depend on the umask. The
    // photo and Pictures have to be readable by everyone, while 0700 on Locked, which belongs to
    // root, shuts out the account the child runs under. Only that one folder is then unreadable.
    fs::permissions(home / "Pictures/photo.jpg", fs::perms(0644));
    fs::permissions(home / "Pictures", fs::perms(0755));
    fs::permissions(home / "Pictures/Locked", fs::perms(0700));

    const std::string reported =
        runTestAsNobody(QStringLiteral("LookingTest.unreadableFolderChild"), unreadableChild,
                        {{QStringLiteral("TANDREL_UNREADABLE_FOLDER_SOURCE"),
                          QString::fromStdString(home.path())}});
    std::vector<std::string> lines;
    // Keeps the three kinds of marked lines in the order they were printed and drops the rest. The
    // comparison below is of the whole list, so an extra note or a missing entry fails as well as
    // a wrong word.
    std::istringstream out(reported);
    for (std::string line; std::getline(out, line);)
        if (line.starts_with("SYMBOL|") || line.starts_with("NOTE|") || line.starts_with("ITEM|"))
            lines.push_back(line);
    // Not the reassuring seal, and not "read in full".
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "SYMBOL|clock",
                  "NOTE|1 item could not be read, so it is not in this backup: "
                  "“Pictures/Locked”",
                  "ITEM|Locked, Folder could not be read, Selected", "ITEM|photo.jpg, Selected"}));
}

TEST_F(LookingTest, browsingTicksAndTheRestoreSheetPutsBackExactlyTheTickedFiles) {
    backUp({{"Letters/Letter.txt", "dear ann"},
            {"Letters/Other.txt", "not this one"},
            {"a/b/deep.txt", "deep"},
            {"picture.png", "this is text, not a picture"},
            {"page.html", "<b>bold?</b>"}});
    // An empty file cannot be made through backUp(), where empty contents mean deletion. It is
    // created by hand, with the first backUp() having already made the source folder, and the
    // second backup, given nothing of its own, picks it up.
    std::ofstream(fs::path(source) / "empty.txt").flush();
    const SnapshotID version = backUp({});

    // The restore sheet's "Choose Files..." lists the top and shows the browse sheet.
    std::optional<QString> answer;
    qtplatform::FileDialogs dialogs;
    // Stands in for the system's folder dialog. `answer` is captured by reference, so the test
    // decides later what the person chose; while it is empty the dialog counts as cancelled.
    dialogs.chooseFolderTo = [&](QWidget*, const QString&, const QString&) { return answer; };
    int dismissed = 0;
    // Held by a pointer so that the sheet can be destroyed in the middle of the test, while the
    // restore it started is still to finish.
    auto restoreSheet =
        std::make_unique<views::RestoreSheet>(*model, dialogs, [&] { ++dismissed; });
    restoreSheet->show();
    waitForEvents();
    named<QPushButton>(restoreSheet.get(), "chooseFilesButton")->click();
    ASSERT_TRUE(waitUntil([&] { return !model->looking().browseItems().empty(); }));
    waitForEvents();
    auto* sheet = restoreSheet->findChild<BrowseSheet*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(model->looking().browsingSnapshot(), version);
    QListView* list = sheet->list();

    // At the top the breadcrumb is "Top" alone; each entry has its tick and its button.
    EXPECT_EQ(shown(sheet, "breadcrumbTop"), QStringLiteral("Top"));
    EXPECT_TRUE(allNamed(sheet, "breadcrumbPart").empty());
    EXPECT_EQ(shown(sheet, "browseSelectionSentence"), QStringLiteral("Everything in this backup"));
    QStringList names;
    for (int row = 0; row < list->model()->rowCount(); ++row)
        names << list->model()->index(row, 0).data().toString();
    // Folders first, then files by name.
    EXPECT_EQ(names, (QStringList{"a", "Letters", "empty.txt", "page.html", "picture.png"}));
    EXPECT_EQ(list->model()->index(0, 0).data(Qt::AccessibleTextRole).toString(),
              QStringLiteral("a, Selected"));
    picture(sheet->window(), QStringLiteral("browse-sheet-top"));

    // Two levels down, then back up by the breadcrumb.
    clickRowButton(list, QStringLiteral("a"), QStringLiteral("Open"));
    // Opening a folder only asks for its listing, which arrives later. Waiting for an entry that
    // exists only in the new folder avoids clicking on rows of the old one.
    ASSERT_TRUE(waitUntil([&] { return rowNamed(list, QStringLiteral("b")) >= 0; }));
    clickRowButton(list, QStringLiteral("b"), QStringLiteral("Open"));
    ASSERT_TRUE(waitUntil([&] { return rowNamed(list, QStringLiteral("deep.txt")) >= 0; }));
    waitForEvents();
    const auto parts = allNamed<QPushButton>(sheet, "breadcrumbPart");
    // "Top" is a button of its own and not one of the parts, so two levels down there are two
    // parts, each with a slash before it.
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0]->text(), QStringLiteral("a"));
    EXPECT_EQ(parts[1]->text(), QStringLiteral("b"));
    EXPECT_EQ(allNamed(sheet, "breadcrumbSlash").size(), 2u);
    picture(sheet->window(), QStringLiteral("browse-sheet-two-down"));
    parts[0]->click();
    ASSERT_TRUE(waitUntil([&] { return rowNamed(list, QStringLiteral("b")) >= 0; }));
    EXPECT_EQ(model->looking().browsing(), std::vector<std::string>{"a"});
    named<QPushButton>(sheet, "breadcrumbTop")->click();
    ASSERT_TRUE(waitUntil([&] { return rowNamed(list, QStringLiteral("Letters")) >= 0; }));

    // Ticks: one file inside a folder marks the folder partly and names the file.
    clickRowButton(list, QStringLiteral("Letters"), QStringLiteral("Open"));
    ASSERT_TRUE(waitUntil([&] { return rowNamed(list, QStringLiteral("Letter.txt")) >= 0; }));
    // Until now everything is selected. The first click on an entry does not take that file out of
    // the whole but chooses it alone: the selection goes from everything to the single path
    // Letters/Letter.txt.
    clickTick(list, QStringLiteral("Letter.txt"));
    EXPECT_EQ(model->restoring().restoreSelection().paths,
              (std::vector<RestoreSelection::Path>{{"Letters", "Letter.txt"}}));
    EXPECT_EQ(model->restoring().restoreSelection().tick(std::vector<std::string>{"Letters"}),
              RestoreSelection::Ticked::partly);
    EXPECT_EQ(shown(sheet, "browseSelectionSentence"), QStringLiteral("Letter.txt"));
    EXPECT_EQ(list->model()
                  ->index(rowNamed(list, QStringLiteral("Other.txt")), 0)
                  .data(Qt::AccessibleTextRole)
                  .toString(),
              QStringLiteral("Other.txt, Not selected"));
    picture(sheet->window(), QStringLiteral("browse-sheet-ticked"));
    // Inside a ticked folder nothing changes: the selection cannot leave part of it out.
    named<QPushButton>(sheet, "breadcrumbTop")->click();
    ASSERT_TRUE(waitUntil([&] { return rowNamed(list, QStringLiteral("Letters")) >= 0; }));
    // The folder is only partly ticked here. Clicking it makes it fully ticked, and the path of
    // the file inside gives way to the folder's own, so the selection does not hold both a folder
    // and something within it.
    clickTick(list, QStringLiteral("Letters"));
    EXPECT_EQ(model->restoring().restoreSelection().paths,
              (std::vector<RestoreSelection::Path>{{"Letters"}}));
    EXPECT_EQ(shown(sheet, "browseSelectionSentence"), QStringLiteral("Letters"));
    // Unticking the last chosen entry leaves nothing chosen, never the whole backup.
    clickTick(list, QStringLiteral("Letters"));
    // Nothing and everything are two separate states of the selection. If an empty list of paths
    // were read as the whole backup, unticking the last entry would restore all of it.
    EXPECT_TRUE(model->restoring().restoreSelection().isNothing());
    EXPECT_EQ(shown(sheet, "browseSelectionSentence"), QStringLiteral("Nothing chosen"));
    EXPECT_EQ(BrowseSheet::toggled(RestoreSelection{{{"Letters"}}}, {"Letters", "Other.txt"}),
              RestoreSelection{{{"Letters"}}});
    // The keyboard ticks too: Space on the current entry, which is shaded.
    EXPECT_TRUE(becomesShadedAsCurrent(list, rowNamed(list, QStringLiteral("page.html"))));
    // The check just above left page.html as the current row of the focused list, so the key acts
    // on that entry.
    QTest::keyClick(list, Qt::Key_Space);
    waitForEvents();
    EXPECT_EQ(model->restoring().restoreSelection().paths,
              (std::vector<RestoreSelection::Path>{{"page.html"}}));
    clickRowButton(list, QStringLiteral("Letters"), QStringLiteral("Open"));
    ASSERT_TRUE(waitUntil([&] { return rowNamed(list, QStringLiteral("Letter.txt")) >= 0; }));
    // page.html is still ticked although its folder is no longer the one listed: the selection
    // belongs to the model and not to the visible rows. With one entry the sentence gives its
    // name, with two it gives the number.
    clickTick(list, QStringLiteral("Letter.txt"));
    EXPECT_EQ(shown(sheet, "browseSelectionSentence"), QStringLiteral("2 items"));

    // "Look" shows the preview over the sheet; Done closes it and clears the model's.
    clickRowButton(list, QStringLiteral("Letter.txt"), QStringLiteral("Look"));
    ASSERT_TRUE(waitUntil([&] { return sheet->lookSheet() != nullptr; }));
    waitForEvents();
    ASSERT_NE(named<QPlainTextEdit>(sheet->lookSheet(), "lookText"), nullptr);
    EXPECT_EQ(named<QPlainTextEdit>(sheet->lookSheet(), "lookText")->toPlainText(),
              QStringLiteral("dear ann"));
    picture(sheet->lookSheet(), QStringLiteral("look-sheet-text"));
    named<QPushButton>(sheet->lookSheet(), "lookDoneButton")->click();
    waitForEvents();
    EXPECT_FALSE(model->looking().look());
    EXPECT_EQ(sheet->lookSheet(), nullptr);

    // Done, then the restore sheet restores exactly the two ticked files.
    named<QPushButton>(sheet, "browseDoneButton")->click();
    waitForEvents();
    EXPECT_FALSE(restoreSheet->browsing());
    EXPECT_EQ(shown(restoreSheet.get(), "selectionSentence"), QStringLiteral("2 items"));
    const fs::path parent = folder / "restored";
    fs::create_directories(parent);
    answer = QString::fromStdString(parent.string());
    named<QPushButton>(restoreSheet.get(), "chooseFolderAndRestoreButton")->click();
    EXPECT_EQ(dismissed, 1);
    // The sheet closes as soon as the restore is under way and is destroyed here before the
    // outcome is awaited. The restore belongs to the model and must not need the sheet that
    // started it.
    restoreSheet.reset();
    ASSERT_TRUE(waitUntil([&] { return model->restoring().restoreOutcome().has_value(); },
                          std::chrono::seconds(60)));
    finish();
    const fs::path restored = model->restoring().restoreOutcome()->folder;
    // The files keep their place below the new folder, and the set is compared whole:
    // Letters/Other.txt, from the same folder as a ticked file, must not come along.
    EXPECT_EQ(filesUnder(restored), (std::set<std::string>{"Letters/Letter.txt", "page.html"}));
    EXPECT_EQ(contentOf(restored / "Letters/Letter.txt"), "dear ann");
}

// Five top folders ticked and then all unticked: nothing is chosen, the sheets say so,
// and nothing can be restored until something is ticked again or "Everything" is
// chosen. A symbolic link says where it leads instead of a size.
TEST_F(LookingTest, untickingEverythingChosenLeavesNothingToRestoreAndALinkShowsItsTarget) {
    const QStringList folders{"Desktop", "Documents", "Music", "Pictures", "Videos"};
    std::map<std::string, std::string> files;
    for (const QString& name : folders)
        files[name.toStdString() + "/file.txt"] = name.toStdString();
    backUp(files);
    // The link is added after the first backup, which creates the source folder, and is picked up
    // by the second. Its target is relative and is shown just as the link stores it.
    fs::create_symlink("Documents/file.txt", fs::path(source) / "shortcut");
    backUp({});

    std::optional<QString> answer;
    qtplatform::FileDialogs dialogs;
    dialogs.chooseFolderTo = [&](QWidget*, const QString&, const QString&) { return answer; };
    auto restoreSheet = std::make_unique<views::RestoreSheet>(*model, dialogs, [] {});
    restoreSheet->show();
    waitForEvents();
    named<QPushButton>(restoreSheet.get(), "chooseFilesButton")->click();
    ASSERT_TRUE(waitUntil([&] { return !model->looking().browseItems().empty(); }));
    waitForEvents();
    auto* sheet = restoreSheet->findChild<BrowseSheet*>();
    ASSERT_NE(sheet, nullptr);
    QListView* list = sheet->list();
    const auto said = [&](const QString& name) {
        return list->model()
            ->index(rowNamed(list, name), 0)
            .data(Qt::AccessibleTextRole)
            .toString();
    };
    EXPECT_EQ(said(QStringLiteral("shortcut")),
              QStringLiteral("shortcut, link to Documents/file.txt, Selected"));

    // The first tick turns the selection from everything into "Desktop" alone and the next four
    // add to it, which makes 5 items. The second round takes them away again one at a time, down
    // to none.
    for (const QString& name : folders)
        clickTick(list, name);
    EXPECT_EQ(shown(sheet, "browseSelectionSentence"), QStringLiteral("5 items"));
    for (const QString& name : folders)
        clickTick(list, name);
    EXPECT_TRUE(model->restoring().restoreSelection().isNothing());
    EXPECT_EQ(shown(sheet, "browseSelectionSentence"), QStringLiteral("Nothing chosen"));
    for (const QString& name : folders)
        EXPECT_EQ(said(name), name + QStringLiteral(", Not selected"));
    picture(sheet->window(), QStringLiteral("browse-sheet-nothing-chosen"));

    named<QPushButton>(sheet, "browseDoneButton")->click();
    waitForEvents();
    EXPECT_EQ(shown(restoreSheet.get(), "selectionSentence"), QStringLiteral("Nothing chosen"));
    EXPECT_EQ(named(restoreSheet.get(), "selectionSentence")->palette().color(QPalette::WindowText),
              views::attentionColour());
    // Kept for the end of the test: the same button must come back to life after "Everything" is
    // pressed, on the same open sheet.
    auto* restore = named<QPushButton>(restoreSheet.get(), "chooseFolderAndRestoreButton");
    EXPECT_FALSE(restore->isEnabled());
    picture(restoreSheet.get(), QStringLiteral("restore-sheet-nothing-chosen"));

    // Asked all the same, the model restores nothing and says why.
    const fs::path parent = folder / "restored";
    fs::create_directories(parent);
    // Calls the model directly, past the disabled button, because the refusal must not depend on
    // the sheet alone. The folder is checked to be empty too: a refused restore must not even
    // leave a new folder behind.
    model->restoring().restore(model->summary().snapshots.back().id, parent.string());
    finish();
    ASSERT_TRUE(model->restoring().restoreRefusal());
    EXPECT_EQ(*model->restoring().restoreRefusal(),
              "Nothing is chosen to restore. Tick what you want back, or choose Everything.");
    EXPECT_TRUE(fs::is_empty(parent));

    // "Everything" makes it whole again.
    named<QPushButton>(restoreSheet.get(), "everythingButton")->click();
    waitForEvents();
    EXPECT_TRUE(model->restoring().restoreSelection().isEverything());
    EXPECT_TRUE(restore->isEnabled());
}

TEST_F(LookingTest, aFolderFoundShowsAsAFolderAndDownInTheFieldReachesTheMatches) {
    backUp({{"Taxes/2026.pdf", "numbers"}, {"Tax notes.txt", "notes"}});
    qtplatform::FileDialogs dialogs;
    auto sheet = std::make_unique<SearchSheet>(*model, dialogs, [] {});
    sheet->show();
    waitForEvents();
    auto* field = named<QLineEdit>(sheet.get(), "searchField");
    QTest::keyClicks(field, QStringLiteral("Tax"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !model->looking().isSearching(); }));
    waitForEvents();
    QListView* list = sheet->list();
    // "Tax" is found in the folder's own name and in the notes file. Taxes/2026.pdf is not a match
    // although its path contains the word, so the search goes by each entry's name and gives two
    // rows.
    ASSERT_EQ(list->model()->rowCount(), 2);
    // The folder is told as one: no size (its recorded size says nothing of what it
    // holds), a folder's symbol, and a folder to a screen reader.
    QStringList described;
    for (int row = 0; row < 2; ++row)
        described << list->model()->index(row, 0).data(Qt::AccessibleTextRole).toString();
    // The rows are picked by their words and not by position, so the test does not fix the order
    // of the two matches. The comma after the name makes sure that it is the folder's row that is
    // meant.
    EXPECT_EQ(described.filter(QStringLiteral("Taxes, ")).size(), 1);
    EXPECT_TRUE(
        described.filter(QStringLiteral("Taxes, ")).front().endsWith(QStringLiteral(", a folder")));
    EXPECT_FALSE(described.filter(QStringLiteral("Tax notes.txt"))
                     .front()
                     .contains(QStringLiteral("folder")));
    picture(sheet.get(), QStringLiteral("search-sheet-folder"));

    // Down in the field goes on to the first match, at once: no Tab needed.
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Down);
    // The first Down is sent to the field and has to make row 0 current in the list. The second
    // goes to the list itself and moves on from there to row 1.
    EXPECT_EQ(list->currentIndex().row(), 0);
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(list->currentIndex().row(), 1);
}

TEST_F(LookingTest, aLargeFolderListsOnlyWhatIsInSight) {
    std::vector<SnapshotBrowser::Item> items;
    items.reserve(100'000);
    // The entries are made up in memory, since a real backup of this many files would take far
    // longer than the drawing under test. Each has a name and size of its own, so the rows are not
    // all alike.
    for (int i = 0; i < 100'000; ++i) {
        const std::string name = "file " + std::to_string(i) + ".txt";
        items.push_back({name, false, static_cast<std::uint64_t>(i), std::nullopt, {name}});
    }
    model->looking().setBrowsingSnapshot(SnapshotID(UUID::random()));
    BrowseSheet sheet(model->looking(), model->restoring(), [] {});
    sheet.show();
    const auto start = std::chrono::steady_clock::now();
    // The clock starts before the entries are handed over and stops after a forced repaint and the
    // pending events, so the figure covers filling the list as well as drawing it. It is printed
    // and not checked.
    model->looking().setBrowseItems(std::move(items));
    sheet.repaint();
    settleEvents();
    const auto took = std::chrono::steady_clock::now() - start;
    std::cout << "100,000 entries listed and drawn in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    EXPECT_EQ(sheet.list()->model()->rowCount(), 100'000);
    // The list keeps a fixed height of 320 pixels and scrolls. If it grew with its contents, each
    // of the 100,000 rows would have to be laid out and painted.
    EXPECT_EQ(sheet.list()->height(), 320);
    picture(&sheet, QStringLiteral("browse-sheet-large"));
}

TEST_F(LookingTest, twoHundredThousandChangesShowTheirFirstRowsAtOnce) {
    std::vector<SnapshotComparison::Change> changes;
    changes.reserve(200'000);
    // The remainder spreads the changes over 50 folders of 4,000 files each, so the rows show
    // folder names that repeat while the file names are all different.
    for (int i = 0; i < 200'000; ++i)
        changes.push_back({{"folder " + std::to_string(i % 50), "file " + std::to_string(i)},
                           SnapshotComparison::Change::Kind::modified,
                           0});
    CompareSheet sheet(*model, [] {});
    sheet.show();
    const auto start = std::chrono::steady_clock::now();
    model->looking().setComparison(std::move(changes));
    sheet.repaint();
    settleEvents();
    const auto took = std::chrono::steady_clock::now() - start;
    // A figure to watch, not a limit: machines under test differ too much.
    std::cout << "200,000 changes shown in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    EXPECT_EQ(sheet.list()->model()->rowCount(), 200'000);
    picture(&sheet, QStringLiteral("compare-sheet-large"));
}

TEST_F(LookingTest, searchFindsTheDeletedInvoiceAndGetsItBackIntoAChosenFolder) {
    backUp({{"Invoice.txt", "pay me"}, {"Notes/keep.txt", "keep"}});
    // This is a copy of the row and not a reference, because the next backup changes the summary
    // it comes from. Its date is needed later for the words under the search result.
    const auto older = model->summary().snapshots.back();
    clock.set(clock.now().addingTimeInterval(86400));
    backUp({{"Invoice.txt", ""}});

    std::optional<QString> answer;
    QStringList asked;
    qtplatform::FileDialogs dialogs;
    // Records the prompt and the message of each request, joined by a bar, so the test can check
    // both the wording and how often the dialog was asked for.
    dialogs.chooseFolderTo = [&](QWidget*, const QString& prompt, const QString& message) {
        asked << prompt + QLatin1Char('|') + message;
        return answer;
    };
    int dismissed = 0;
    auto sheet = std::make_unique<SearchSheet>(*model, dialogs, [&] { ++dismissed; });
    sheet->show();
    waitForEvents();
    auto* field = named<QLineEdit>(sheet.get(), "searchField");
    auto* button = named<QPushButton>(sheet.get(), "searchButton");
    EXPECT_FALSE(button->isEnabled());
    QTest::keyClicks(field, QStringLiteral("Invoice"));
    EXPECT_TRUE(button->isEnabled());
    button->click();
    // The search is marked as running within the click itself, while its results arrive later.
    // That gap is what the next steps use: the button is disabled and a second search must not
    // start.
    EXPECT_TRUE(model->looking().isSearching());
    EXPECT_FALSE(button->isEnabled());
    // Return while the search runs starts nothing: the results stay those of "Invoice".
    field->setText(QStringLiteral("keep"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !model->looking().isSearching(); }));
    waitForEvents();
    QListView* list = sheet->list();
    ASSERT_EQ(list->model()->rowCount(), 1);
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), QStringLiteral("Invoice.txt"));
    const QString subtitle =
        QStringLiteral("From the backup made ") + views::DateFormats::timestamp(older.createdAt);
    EXPECT_EQ(sheet->rowSubtitle(model->looking().searchResults().front()), subtitle);
    EXPECT_EQ(
        list->model()->index(0, 0).data(Qt::AccessibleTextRole).toString(),
        QStringLiteral("Invoice.txt, ") + subtitle + QStringLiteral(", Not in the latest backup"));
    EXPECT_FALSE(named(sheet.get(), "searchNothing")->isVisible());
    picture(sheet.get(), QStringLiteral("search-sheet"));

    // A cancelled panel keeps the sheet; a chosen folder closes it, then restores.
    const QPoint getItBack =
        views::RowDelegate::buttonRect(rowRect(list, 0), rowRect(list, 0).right() - 6,
                                       QStringLiteral("Get It Back"))
            .center();
    // `answer` is still empty, so this first request ends as a cancelled one. It was asked, yet
    // the sheet has not been dismissed.
    clickAt(list, getItBack);
    EXPECT_EQ(asked, QStringList{QStringLiteral(
                         "Restore Here|The file goes into a new folder inside this one.")});
    EXPECT_EQ(dismissed, 0);
    const fs::path parent = folder / "found";
    fs::create_directories(parent);
    answer = QString::fromStdString(parent.string());
    // The keyboard reaches "Get It Back" too: Return on the current match, which is
    // shaded while the list has the focus.
    EXPECT_TRUE(list->focusPolicy() & Qt::TabFocus);
    EXPECT_TRUE(becomesShadedAsCurrent(list, 0));
    picture(sheet.get(), QStringLiteral("search-sheet-current"));
    // Works on row 0, which the check above left current with the focus on the list. The dialog is
    // asked a second time and now returns the folder, so the sheet is dismissed at once, before
    // the file has been written.
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(dismissed, 1);
    ASSERT_TRUE(waitUntil([&] { return model->restoring().restoreOutcome().has_value(); },
                          std::chrono::seconds(60)));
    finish();
    // The restore makes a new folder of its own inside the chosen one, so the file is searched for
    // by name and not by a fixed path. Exactly one must turn up, with the contents it had before
    // it was deleted.
    const auto found = filesNamed(parent, "Invoice.txt");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(contentOf(found.front()), "pay me");

    // Nothing matching: the sentence, once every backup has been read.
    field->setText(QStringLiteral("zzz"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !model->looking().isSearching(); }));
    waitForEvents();
    EXPECT_TRUE(named(sheet.get(), "searchNothing")->isVisible());
    EXPECT_EQ(list->model()->rowCount(), 0);
    picture(sheet.get(), QStringLiteral("search-sheet-nothing"));
}

// ---- The preview ----

std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

std::vector<std::uint8_t> pngBytes(int width, int height) {
    // Encodes a real one-colour picture in memory, without a file. The buffer writes straight into
    // `data`, so the bytes are complete once save() returns.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {data.begin(), data.end()};
}

// A PNG whose header claims a picture far larger than any memory, with nothing after.
std::vector<std::uint8_t> hugePngHeader() {
    // Starts from a real picture of one pixel and changes only its header. The signature, the
    // other chunks and the file's small size stay as they were, so the claimed dimensions are all
    // that sets it apart.
    std::vector<std::uint8_t> bytes = pngBytes(1, 1);
    // The IHDR chunk's width and height follow the signature (8), length (4), type (4).
    const auto put = [&](std::size_t at, std::uint32_t value) {
        // PNG stores its numbers with the highest byte first. 100,000 is 0x000186A0, so the shifts
        // by 24, 16, 8 and 0 write 00, 01, 86 and A0.
        for (int i = 0; i < 4; ++i)
            bytes[at + static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(value >> (24 - 8 * i));
    };
    put(16, 100'000);
    put(20, 100'000);
    // The chunk's check sum over its type and data, so the header reads as sound.
    std::uint32_t crc = 0xFFFFFFFFu;
    // The sum covers the chunk's type and its 13 bytes of data, which is bytes 12 to 28, and is
    // stored right behind them at 29. It has to be worked out after the two sizes are written;
    // with the old sum a reader could reject the file as corrupt before it looked at the size.
    for (std::size_t i = 12; i < 29; ++i) {
        crc ^= bytes[i];
        // Taking the lowest bit from zero gives either no bits or all bits, so the constant is
        // mixed in only when the bit about to be shifted out is 1. This does the work of a branch
        // for each of the byte's eight bits.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    put(29, crc ^ 0xFFFFFFFFu);
    return bytes;
}

// The highest resident memory the process has had so far, counted in kilobytes on Linux. It does
// not go down again when memory is released, so a difference between two calls shows only growth
// beyond the earlier peak.
long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(LookSheetTest, eachKindShowsByTheFirstRuleThatApplies) {
    using Kind = FilePreview::Kind;
    struct Case {
        const char* picture;
        model::Look look;
        const char* shows;  // the one part of the area that shows; null: none
        QString text;
    };
    // A sentence in place of the contents wins over the bytes, even when there are some. In the
    // bad UTF-8 case the bytes FF and FE and the unfinished C3 each become one replacement
    // character; its literal is split in two because a "b" straight after \xfe would be read as
    // another hex digit.
    const std::vector<Case> cases{
        {"look-sheet-instead",
         {"notes.txt", Kind::text(), bytesOf("ignored"), "This file is too big to show here."},
         "lookInstead",
         QStringLiteral("This file is too big to show here.")},
        {"look-sheet-empty", {"empty.txt", Kind::text(), {}, std::nullopt}, "lookText", {}},
        {"look-sheet-bad-utf8",
         {"bad.txt", Kind::text(),
          bytesOf("a\xff\xfe"
                  "b\xc3"),
          std::nullopt},
         "lookText",
         QString::fromUtf8("a\uFFFD\uFFFDb\uFFFD")},
        {"look-sheet-markup",
         {"<b>page</b>.html", Kind::text(), bytesOf("<h1>Title</h1>"), std::nullopt},
         "lookText",
         QStringLiteral("<h1>Title</h1>")},
        {"look-sheet-not-a-picture",
         {"holiday.png", Kind::image(), bytesOf("just some text"), std::nullopt},
         "lookDoesNotOpen",
         QStringLiteral("holiday.png is named like a picture and does not open as one. It may be "
                        "damaged. Getting it back is the way to find out.")},
        {"look-sheet-huge-picture",
         {"huge.png", Kind::image(), hugePngHeader(), std::nullopt},
         "lookDoesNotOpen",
         {}},
        {"look-sheet-picture",
         {"blue.png", Kind::image(), pngBytes(40, 20), std::nullopt},
         "lookPicture",
         {}},
        {"look-sheet-too-big", {"big.txt", Kind::tooBig(), {}, std::nullopt}, nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        int dismissed = 0;
        LookSheet sheet(c.look, [&] { ++dismissed; });
        sheet.show();
        waitForEvents();
        // Checks presence and absence in one go: a part must exist exactly when it is the expected
        // one. With a null expectation all four must be missing.
        for (const char* part : {"lookInstead", "lookText", "lookDoesNotOpen", "lookPicture"})
            EXPECT_EQ(named(&sheet, part) != nullptr, c.shows && std::string_view(c.shows) == part)
                << part;
        // An empty text means that the words are not checked for this case, only which part shows.
        // File contents are in a text field and are read from there, while the sentences are
        // labels and go through shown().
        if (!c.text.isEmpty()) {
            if (auto* text = named<QPlainTextEdit>(&sheet, "lookText")) {
                EXPECT_EQ(text->toPlainText(), c.text);
            } else {
                EXPECT_EQ(shown(&sheet, c.shows), c.text);
            }
        }
        if (auto* orange = named<views::Sentence>(&sheet, "lookDoesNotOpen")) {
            EXPECT_EQ(orange->palette().color(QPalette::WindowText), views::attentionColour());
        }
        if (auto* shownPicture = named(&sheet, "lookPicture")) {
            EXPECT_EQ(shownPicture->accessibleName(), QStringLiteral("blue.png"));
        }
        picture(&sheet, QString::fromLatin1(c.picture));
    }
}

TEST(LookSheetTest, aPictureThatClaimsHugeDimensionsIsRefusedWithinBoundedMemory) {
    const long before = peakKilobytes();
    EXPECT_FALSE(LookSheet::decodePicture(hugePngHeader(), QSize(500, 400)));
    // The peak before the call is subtracted, so what other tests used earlier does not count. The
    // limit is about 100 MB; a decoder that trusted the header would ask for 100,000 x 100,000
    // pixels of 4 bytes.
    EXPECT_LT(peakKilobytes() - before, 100'000);  // 100,000 x 100,000 would be 40 GB
    const auto small = LookSheet::decodePicture(pngBytes(40, 20), QSize(500, 400));
    ASSERT_TRUE(small);
    // The width allows a factor of 500 / 40 = 12.5 and the height 400 / 20 = 20. The smaller one
    // is used for both, which gives 500 x 250 and leaves part of the height free.
    EXPECT_EQ(small->size(), QSize(500, 250));  // enlarged to fit, proportions kept
}

TEST(LookSheetTest, aLongNameKeepsItsEndsAndReturnCloses) {
    const std::string name =
        "The beginning of a very long file name that goes on and on and on "
        "for ever until it finally reaches the end.txt";
    int dismissed = 0;
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    // The layout puts the sheet inside the dialog, which then owns it and deletes it, so it is not
    // kept in a variable. This also tests the sheet as part of a dialog, where the key has to find
    // its way to the dismiss callback.
    layout->addWidget(new LookSheet({name, FilePreview::Kind::text(), bytesOf("x"), std::nullopt},
                                    [&] { ++dismissed; }));
    dialog.show();
    waitForEvents();
    const QString header = shown(&dialog, "lookName");
    EXPECT_TRUE(header.startsWith(QStringLiteral("The beginning"))) << header.toStdString();
    EXPECT_TRUE(header.endsWith(QStringLiteral("end.txt"))) << header.toStdString();
    // The character is the ellipsis. Together with the two checks above it shows that the cut is
    // made in the middle, so the file's extension at the end can still be read.
    EXPECT_TRUE(header.contains(QChar(0x2026)));
    // The focus is put in the text field because that is the hard case: a text field has a use of
    // its own for Return. The count of exactly 1 also rules out that the key is handled twice, by
    // the field and by the sheet.
    named(&dialog, "lookText")->setFocus();
    QTest::keyClick(named(&dialog, "lookText"), Qt::Key_Return);
    EXPECT_EQ(dismissed, 1);
}

}  // namespace
}  // namespace tandrel::testing::lookingTests
