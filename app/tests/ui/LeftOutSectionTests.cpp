// The left-out section of the overview, driven through its widgets over an open backup:
// patterns typed and refused, the size menu, folders chosen inside and outside what is
// protected, putting each back, the adding line's two arrangements, and a backup that
// really leaves the chosen files out.

#include "app/tests/support/SectionFixture.hpp"
#include "app/ui/panes/overview/LeftOutSection.hpp"
#include "app/ui/widgets/ElidedLine.hpp"
#include "app/ui/widgets/FittingLine.hpp"
#include "app/ui/widgets/Look.hpp"

#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tandrel::testing::leftOutSectionTests {
namespace {

namespace fs = std::filesystem;
using views::LeftOutSection;

// Drives the left-out section's widgets over an open backup whose one source is added in SetUp,
// and compares three places after a change: the widgets, the rules the model holds in memory and
// the rules read back from storage. A test builds the section first, acts through the field, the
// size menu, the folder chooser or a row's button, and lets the work settle before it looks.
// Folder choices are queued in folderAnswers before the click that asks for one. Widgets are found
// by object name, so renaming one in the section breaks these tests. The last test runs a real
// backup to show that the rules take effect.
class LeftOutSectionTest : public SectionTest {
protected:
    void SetUp() override {
        SectionTest::SetUp();
        model->addSource(source);
        ASSERT_EQ(model->sources().sources.size(), 1u) << model->sourceRefusal().value_or("");
    }
    // The default width of 760 is one at which the adding line stays on a single line, as the
    // arrangement test checks.
    LeftOutSection* section(int width = 760) { return show(new LeftOutSection(context()), width); }
    QLineEdit* field() const { return find<QLineEdit>("patternField"); }
    // Replaces the whole text in one go instead of sending keystrokes, so whatever an earlier step
    // left in the field is gone.
    void type(const QString& typed) {
        field()->setText(typed);
        settle();
    }
    void press(const char* button) { click(button); }
    void returnInField() {
        QTest::keyClick(field(), Qt::Key_Return);
        settle();
    }
    QAction* menuItem(const char* name) const {
        return find<QToolButton>("sizeMenu")
            ->menu()
            ->findChild<QAction*>(QString::fromLatin1(name));
    }
    // A reference to the model's live rules: it follows later changes, so a test that needs the
    // earlier value has to copy it.
    const Exclusions::Chosen& chosen() const { return model->leftOut().chosen; }
    // What is stored in the settings, read back as a new run would.
    Exclusions::Chosen stored() {
        // A second object over the same defaults and key shares no memory with the model's own, so
        // it matches only if the change was really written. It is local, hence the return by
        // value.
        model::LeftOut again(defaults, std::string(model::LeftOut::defaultStorageKey));
        again.load();
        return again.chosen;
    }
    QColor refusalColour() const {
        return find<QLabel>("leftOutRefusal")->palette().color(QPalette::WindowText);
    }
};

TEST_F(LeftOutSectionTest, NothingChosenSaysWhatIsLeftOutAlready) {
    section();
    // Everything the built-in rules leave out is named, not only what counts as a cache:
    // "Nothing else" holds only with Steam's games, Flatpak's apps and the rest.
    EXPECT_EQ(text("nothingLeftOut"),
              QStringLiteral("Caches, build folders, the Trash, the games Steam installed, the "
                             "apps and runtimes Flatpak installed, container images and the "
                             "desktop search's index are left out already. Nothing else is."));
    EXPECT_TRUE(all("leftOutRow").isEmpty());
    EXPECT_FALSE(find("leftOutRefusal"));
    EXPECT_EQ(field()->placeholderText(),
              QStringLiteral("Leave out anything matching, such as *.mov"));
    // With an empty field the button is disabled, so the refusal of empty input can only be
    // reached with Return, as the first case of the next test does.
    EXPECT_FALSE(find<QPushButton>("leaveOutPatternButton")->isEnabled());
    picture(QStringLiteral("left-out-nothing"));
}

TEST_F(LeftOutSectionTest, PatternsAreTrimmedKeptOrRefusedWithTheirSentences) {
    section();
    const QString everyFile =
        QStringLiteral("%1 matches every file, which would leave you with a backup of nothing.");
    const QString slash = QStringLiteral(
        "A pattern matches a file's name, so it cannot contain a slash. To leave out a whole "
        "folder, use Leave Out a Folder.");
    // The patterns are the whole list expected after the step, not just what that step adds.
    struct Case {
        QString typed;
        bool byReturn;
        std::optional<QString> refusal;  // nothing: added
        std::vector<std::string> patterns;
    };
    // The cases share one section and run in order, so the list grows: reordering them changes
    // what is expected. Refused input leaves the list as it was. Patterns are compared with their
    // case and sorted by character code, so "*.MOV" is a third entry beside "*.mov" and comes
    // first, since capital M sorts before small i.
    for (const Case& c : std::vector<Case>{
             {QString(), true, QStringLiteral("Type something to leave out, like *.mov"), {}},
             {QStringLiteral(" \t "),
              true,
              QStringLiteral("Type something to leave out, like *.mov"),
              {}},
             {QStringLiteral("*"), false, everyFile.arg(QStringLiteral("*")), {}},
             {QStringLiteral(" *.* "), true, everyFile.arg(QStringLiteral("*.*")), {}},
             {QStringLiteral("a/b"), false, slash, {}},
             {QStringLiteral("Movies/old"), true, slash, {}},
             {QStringLiteral("  *.mov  "), false, std::nullopt, {"*.mov"}},
             // Again: neither added nor refused, and the field empties.
             {QStringLiteral("*.mov"), true, std::nullopt, {"*.mov"}},
             {QStringLiteral("*.iso"), true, std::nullopt, {"*.iso", "*.mov"}},
             {QStringLiteral("*.MOV"), false, std::nullopt, {"*.MOV", "*.iso", "*.mov"}},
         }) {
        type(c.typed);
        if (c.byReturn)
            returnInField();
        else
            press("leaveOutPatternButton");
        EXPECT_EQ(chosen().patterns, c.patterns) << c.typed.toStdString();
        EXPECT_EQ(stored().patterns, c.patterns) << c.typed.toStdString();
        if (c.refusal) {
            EXPECT_EQ(text("leftOutRefusal"), *c.refusal) << c.typed.toStdString();
            EXPECT_EQ(refusalColour(), views::attentionColour());
            // The field keeps the spaces too: " *.* " stays as typed while the refusal quotes the
            // trimmed "*.*".
            EXPECT_EQ(field()->text(), c.typed) << "the field keeps what was typed";
        } else {
            EXPECT_FALSE(find("leftOutRefusal")) << c.typed.toStdString();
            EXPECT_TRUE(field()->text().isEmpty());
            // The text being typed is also held outside the widget; left there, an added pattern
            // could come back into the field when the section is drawn again.
            EXPECT_TRUE(state.patternBeingTyped.empty());
        }
    }
    // Listed in the stored order, each with its own "Put Back".
    EXPECT_EQ(texts("leftOutName"), (QStringList{QStringLiteral("*.MOV"), QStringLiteral("*.iso"),
                                                 QStringLiteral("*.mov")}));
    // The buttons look alike, so the accessible name has to say which rule this one puts back.
    // Index 1 is the middle row, "*.iso".
    EXPECT_EQ(all<QPushButton>("putBackButton")[1]->accessibleName(),
              QStringLiteral("Put back *.iso"));
    picture(QStringLiteral("left-out-patterns"));
    all<QPushButton>("putBackButton")[1]->click();
    settle();
    EXPECT_EQ(stored().patterns, (std::vector<std::string>{"*.MOV", "*.mov"}));
    // Putting back does not clear a refusal; the next addition does.
    type(QStringLiteral("*"));
    press("leaveOutPatternButton");
    // Rows are looked up afresh because the list has changed: index 0 is now "*.MOV", with "*.mov"
    // after it.
    all<QPushButton>("putBackButton")[0]->click();
    settle();
    EXPECT_TRUE(find("leftOutRefusal"));
}

TEST_F(LeftOutSectionTest, TheSizeMenuSetsAndClearsTheLimit) {
    section();
    // The lambda is called on the spot, so menuTexts is the finished list of labels and not a
    // function.
    const auto menuTexts = [&] {
        QStringList shown;
        for (QAction* action : find<QToolButton>("sizeMenu")->menu()->actions())
            shown << action->text();
        return shown;
    }();
    EXPECT_EQ(menuTexts, (QStringList{QStringLiteral("No size limit"), QStringLiteral("Over 1 GB"),
                                      QStringLiteral("Over 2 GB"), QStringLiteral("Over 5 GB"),
                                      QStringLiteral("Over 10 GB"), QStringLiteral("Over 50 GB")}));
    // Triggering the action has the effect of choosing it without opening the menu, which would
    // wait for input.
    menuItem("over5GB")->trigger();
    settle();
    // Gigabytes are decimal here: 5 GB is 5,000,000,000 bytes, not 5 times 2 to the power of 30.
    EXPECT_EQ(chosen().largerThan, 5'000'000'000);
    EXPECT_EQ(stored().largerThan, 5'000'000'000);
    EXPECT_EQ(texts("leftOutName"), QStringList{QStringLiteral("Files over 5 GB")});
    EXPECT_EQ(text("leftOutDetail"), QStringLiteral("Whatever they are and wherever they are"));
    menuItem("noSizeLimit")->trigger();
    settle();
    EXPECT_EQ(stored().largerThan, std::nullopt);
    EXPECT_TRUE(showing("nothingLeftOut"));
    // Sets a limit again to try the other way of clearing it: the row's own button must empty the
    // stored limit just as "No size limit" does.
    menuItem("over50GB")->trigger();
    settle();
    click("putBackButton");
    EXPECT_EQ(stored().largerThan, std::nullopt);
}

TEST_F(LeftOutSectionTest, OnlyAFolderInsideAProtectedOneIsLeftOut) {
    ASSERT_FALSE(model->sources().sources.empty());
    // Uses the path as the model holds it, because the chosen folders are compared with it as
    // plain strings.
    const std::string root = model->sources().sources.front().path;
    fs::create_directories(root + "/Work/Old");
    section();
    const QString notInside = QStringLiteral(
        "%1 is not inside any folder you are protecting, so leaving it out would change nothing.");
    struct Case {
        std::optional<QString> answer;
        std::optional<QString> refusal;
        std::set<std::string> folders;
    };
    const QString inside = QString::fromStdString(root + "/Work/Old");
    // Again the cases build on each other. A cancelled chooser changes nothing; the protected
    // folder does not count as inside itself; a trailing slash is dropped before storing. Choosing
    // Work after Work/Old keeps both entries, although the first covers the second.
    for (const Case& c : std::vector<Case>{
             {std::nullopt, std::nullopt, {}},
             {QString::fromStdString(root),
              notInside.arg(QString::fromStdString(fs::path(root).filename())),
              {}},
             {QString::fromStdString(folder / "Elsewhere"),
              notInside.arg(QStringLiteral("Elsewhere")),
              {}},
             {inside + QLatin1Char('/'), std::nullopt, {root + "/Work/Old"}},
             {QString::fromStdString(root + "/Work"),
              std::nullopt,
              {root + "/Work", root + "/Work/Old"}},
         }) {
        folderAnswers.push_back(c.answer);
        click("leaveOutFolderButton");
        EXPECT_EQ(asked.back(),
                  QStringLiteral("Leave Out|Choose a folder inside one you are protecting."));
        EXPECT_EQ(chosen().folders, c.folders);
        EXPECT_EQ(stored().folders, c.folders);
        if (c.refusal) {
            EXPECT_EQ(text("leftOutRefusal"), *c.refusal);
        } else if (c.answer) {
            EXPECT_FALSE(find("leftOutRefusal"));
        }
    }
    // Sorted by path; each row names the folder over its whole path.
    EXPECT_EQ(texts("leftOutName"), (QStringList{QStringLiteral("Work"), QStringLiteral("Old")}));
    // The line may show a shortened path, so the full text is compared and not what is drawn.
    EXPECT_EQ(all<views::ElidedLine>("leftOutDetail")[1]->fullText(), inside);
    picture(QStringLiteral("left-out-folders"));
    // Row 0 is Work. Since Work/Old was kept as an entry of its own, it stays left out after Work
    // is put back.
    all<QPushButton>("putBackButton")[0]->click();
    settle();
    EXPECT_EQ(stored().folders, (std::set<std::string>{root + "/Work/Old"}));
}

TEST_F(LeftOutSectionTest, WhileTheWholeComputerIsProtectedAnyFolderButTheRootIsInside) {
    model->setWholeComputer(true);
    // With no source listed, a folder can be accepted only because the whole computer is
    // protected.
    model->setSources({});
    section();
    folderAnswers.push_back(QStringLiteral("/"));
    click("leaveOutFolderButton");
    EXPECT_TRUE(chosen().folders.empty());
    EXPECT_TRUE(showing("leftOutRefusal"));
    folderAnswers.push_back(QString::fromStdString(folder / "Anything"));
    click("leaveOutFolderButton");
    EXPECT_EQ(chosen().folders, (std::set<std::string>{folder / "Anything"}));
    EXPECT_FALSE(find("leftOutRefusal"));
}

TEST_F(LeftOutSectionTest, TheAddingLineStandsOnOneLineWhenWideAndStacksWhenNarrow) {
    section(760);
    auto* line = frame->widget()->findChild<views::FittingLine*>(QStringLiteral("patternLine"));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->arrangement(), views::FittingLine::Arrangement::oneLine);
    EXPECT_GE(field()->width(), 240);
    // The field is centred on the controls: with controls 32 high and a field 24 high, it sits 4
    // below their top.
    EXPECT_EQ(field()->y(), find("patternControls")->y() +
                                (find("patternControls")->height() - field()->height()) / 2);
    // Fills the section through the model, giving two rows and a long refusal, so the narrow
    // layout is tested with text that needs to wrap.
    model->leftOut().addPattern("*.mov");
    model->leftOut().setLargerThan(5'000'000'000);
    model->setLeftOutRefusal(
        "A long refusal that has to wrap onto a second line when the pane is narrow.");
    resize(300);
    EXPECT_NE(line->arrangement(), views::FittingLine::Arrangement::oneLine);
    // A widget's last row of pixels is y + height - 1, so the controls must start below the field
    // without overlapping it.
    EXPECT_GT(find("patternControls")->y(), field()->y() + field()->height() - 1);
    EXPECT_LE(field()->width(), 300);
    // A rule's detail is a sentence: narrow, it wraps and reads whole, never cut short.
    const auto details = all<QLabel>("leftOutDetail");
    ASSERT_EQ(details.size(), 2);
    for (const QLabel* detail : details) {
        EXPECT_TRUE(detail->wordWrap()) << detail->text().toStdString();
        EXPECT_GE(detail->height(), detail->heightForWidth(detail->width()));
    }
    EXPECT_EQ(details[0]->text(), QStringLiteral("Any file whose name matches this"));
    EXPECT_EQ(details[1]->text(), QStringLiteral("Whatever they are and wherever they are"));
    picture(QStringLiteral("left-out-narrow"));
}

TEST_F(LeftOutSectionTest, TheNextBackupLeavesTheChosenFilesOut) {
    ASSERT_FALSE(model->sources().sources.empty());
    const std::string root = model->sources().sources.front().path;
    fs::create_directories(root + "/Old");
    std::ofstream(root + "/kept.txt") << "kept";
    std::ofstream(root + "/film.mov") << "film";
    std::ofstream(root + "/Old/letter.txt") << "old";
    std::ofstream(root + "/big.bin") << std::string(2000, 'b');
    section();
    type(QStringLiteral("*.mov"));
    press("leaveOutPatternButton");
    folderAnswers.push_back(QString::fromStdString(root + "/Old"));
    click("leaveOutFolderButton");
    // Checked before the backup starts, so that a rule that was never added fails here and not as
    // a wrong file count.
    ASSERT_EQ(chosen().patterns.size(), 1u);
    ASSERT_EQ(chosen().folders.size(), 1u);
    // A limit below the big file's size, as the store takes it.
    model->leftOut().setLargerThan(1000);

    model->startBackup();
    ASSERT_TRUE(waitUntil([&] { return !model->work().hasTask(); }, std::chrono::seconds(60)));
    ASSERT_EQ(model->summary().snapshots.size(), 1u) << failure();
    const auto& newest = model->summary().snapshots.back();
    EXPECT_EQ(newest.files, 1u) << "only kept.txt";
    EXPECT_TRUE(model->leftOutNote());
    settle();
    EXPECT_TRUE(showing("leftOutNote"));
}

}  // namespace
}  // namespace tandrel::testing::leftOutSectionTests
