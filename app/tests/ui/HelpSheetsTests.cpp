// The recovery guide, the diagnostics sheet and the onboarding sheet, alone and as the
// main window presents them from their flags.

#include "app/tests/support/Pictures.hpp"
#include "app/tests/support/ViewFixture.hpp"
#include "app/ui/setup/OnboardingSheet.hpp"
#include "app/ui/sheets/DiagnosticsSheet.hpp"
#include "app/ui/sheets/RecoverySheet.hpp"
#include "app/ui/sheets/Sheets.hpp"
#include "app/ui/widgets/Style.hpp"
#include "app/ui/window/WindowState.hpp"
#include "core/wording/RecoveryGuide.hpp"
#include "crypto/RecoveryKey.hpp"

#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace tandrel::testing::helpSheetsTests {
namespace {

using views::DiagnosticsSheet;
using views::OnboardingSheet;
using views::RecoverySheet;

// Searches the whole subtree by object name and also returns hidden widgets, so visibility has to
// be asked separately. Nothing found gives an empty list, and the tests that take front() from it
// rely on that name being present.
template <class T = QWidget>
QList<T*> all(const QWidget* within, const char* name) {
    return within->findChildren<T*>(QString::fromLatin1(name));
}

// The texts come in the order findChildren meets the labels, so comparing the list with an
// expected one checks order as well as wording. Hidden labels count too.
QStringList texts(const QWidget* within, const char* name) {
    QStringList shown;
    for (const auto* label : all<QLabel>(within, name))
        shown << label->text();
    return shown;
}

QStringList qtexts(const std::vector<std::string>& entries) {
    QStringList converted;
    for (const auto& entry : entries)
        converted << QString::fromStdString(entry);
    return converted;
}

// Needed after show() and resize(): the layout is worked out while events run, and sizes or
// positions read before that would be stale.
void waitForEvents() {
    settleEvents();
}

// ---- Recovery guide ----

TEST(RecoverySheetTest, eachStepIsMarkedByWhoDoesItAndTheListsKeepTheirOrder) {
    int dismissed = 0;
    RecoverySheet sheet([&] { ++dismissed; });
    sheet.show();
    waitForEvents();
    const auto steps = RecoveryGuide::steps(false);
    QStringList titles;
    QStringList doneBy;
    int bySystem = 0;
    for (const auto& step : steps) {
        titles << QString::fromStdString(step.title);
        doneBy << (step.isApple ? QStringLiteral("Your system does this")
                                : QStringLiteral("Tandrel does this"));
        // Counts the system's steps so that the two kinds of badge can be checked against it:
        // together they must add up to all the steps.
        bySystem += step.isApple ? 1 : 0;
    }
    EXPECT_EQ(texts(&sheet, "stepTitle"), titles);
    EXPECT_EQ(texts(&sheet, "stepDoneBy"), doneBy);
    // The badges: grey for the system's steps, the accent colour for Tandrel's, in order.
    const auto systemBadges = all<QLabel>(&sheet, "systemStepBadge");
    const auto tandrelBadges = all<QLabel>(&sheet, "tandrelStepBadge");
    ASSERT_EQ(systemBadges.size(), bySystem);
    ASSERT_EQ(tandrelBadges.size(), static_cast<qsizetype>(steps.size()) - bySystem);
    EXPECT_EQ(systemBadges.front()->text(), QStringLiteral("1"));
    EXPECT_EQ(tandrelBadges.back()->text(), QString::number(steps.back().number));
    ASSERT_GT(bySystem, 0);
    ASSERT_GT(tandrelBadges.size(), 0);
    // Both positions are mapped into the sheet's coordinates, since each badge knows only its
    // place in its own parent. The first Tandrel badge lying below the last system one means that
    // the two kinds do not alternate.
    EXPECT_GT(tandrelBadges.front()->mapTo(&sheet, QPoint()).y(),
              systemBadges.back()->mapTo(&sheet, QPoint()).y());

    // The two lists use the same object names for their titles and entries, so each is searched
    // only within its own container. A search from the sheet would mix them.
    const QWidget* comesBack = all(&sheet, "comesBackList").front();
    const QWidget* yourself = all(&sheet, "doYourselfList").front();
    EXPECT_EQ(texts(comesBack, "listEntry"), qtexts(RecoveryGuide::comesBack()));
    EXPECT_EQ(texts(yourself, "listEntry"), qtexts(RecoveryGuide::doesNotComeBack()));
    EXPECT_EQ(texts(comesBack, "listTitle"), QStringList{QStringLiteral("What comes back")});
    EXPECT_EQ(texts(yourself, "listTitle"), QStringList{QStringLiteral("What you do yourself")});
    // The two lists share the width.
    EXPECT_NEAR(comesBack->width(), yourself->width(), 2);

    all<QPushButton>(&sheet, "recoveryDoneButton").front()->click();
    EXPECT_EQ(dismissed, 1);
}

TEST(RecoverySheetTest, itScrollsOnlyWhenShorterThanTheGuideAndDoneStaysVisible) {
    RecoverySheet sheet([] {});
    sheet.show();
    waitForEvents();
    QWidget* guide = sheet.guideArea()->widget();
    const auto* done = all<QPushButton>(&sheet, "recoveryDoneButton").front();
    // The height at which nothing needs to scroll: the guide's own height when wrapped to 48 less
    // than the sheet's width, then 64 fixed pixels and the button. A guide 700 high with a button
    // 30 high gives 794. A change to the sheet's margins or spacing has to be followed here.
    const int natural =
        guide->heightForWidth(RecoverySheet::width - 48) + 48 + 16 + done->sizeHint().height();

    sheet.resize(RecoverySheet::width, natural);
    waitForEvents();
    // A maximum of 0 means that the content fits its viewport. The sizes streamed after it are
    // printed only on failure, to show which part took more room than was reckoned.
    EXPECT_EQ(sheet.guideArea()->verticalScrollBar()->maximum(), 0)
        << natural << " guide " << guide->width() << "x" << guide->height() << " hfw "
        << guide->heightForWidth(guide->width()) << " min " << guide->minimumSizeHint().height()
        << " viewport " << sheet.guideArea()->viewport()->height();
    EXPECT_FALSE(sheet.guideArea()->verticalScrollBar()->isVisible());
    savePicture(&sheet, QStringLiteral("recoveryGuide-natural"));

    sheet.resize(RecoverySheet::width, 500);
    waitForEvents();
    EXPECT_GT(sheet.guideArea()->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(sheet.guideArea()->verticalScrollBar()->isVisible());
    EXPECT_TRUE(done->isVisible());
    // isVisible() stays true for a widget that lies outside its parent's rectangle, so the
    // button's place inside the sheet is checked as well.
    EXPECT_TRUE(sheet.rect().contains(QRect(done->mapTo(&sheet, QPoint()), done->size())));
    savePicture(&sheet, QStringLiteral("recoveryGuide-500"));
}

// ---- Diagnostics ----

class HelpSheetsWindowTest : public ViewTest {
protected:
    // Lets pending events run first, so that a flag just set or cleared has reached the window. A
    // sheet that was closed but still exists as a hidden child counts as absent, the same as one
    // never made.
    QDialog* presented(const char* name) {
        settle();
        auto* sheet = window->findChild<QDialog*>(QString::fromLatin1(name));
        return sheet && sheet->isVisible() ? sheet : nullptr;
    }
};

TEST_F(HelpSheetsWindowTest, returnCopiesTheReportExactlyAndTheButtonSaysSo) {
    model->setShowingDiagnostics(true);
    QDialog* sheet = presented("diagnosticsSheet");
    ASSERT_NE(sheet, nullptr);
    // Asked of the model separately from the sheet, so the comparison below also shows that the
    // sheet copies the model's report and not a variant of its own.
    const DiagnosticReport report = model->diagnostics();
    ASSERT_GT(report.lines.size(), 2u);
    auto* copy = all<QPushButton>(sheet, "copyReportButton").front();
    EXPECT_EQ(copy->text(), QStringLiteral("Copy"));
    EXPECT_EQ(texts(sheet, "supportAddress"), QStringList{QStringLiteral("help@tandrel.org")});
    savePicture(sheet, QStringLiteral("diagnostics"));

    // Other text goes in first, so a Return that copies nothing fails here instead of passing on
    // what an earlier test left in the clipboard.
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    QTest::keyClick(sheet, Qt::Key_Return);
    settle();
    std::string expected;
    // The line break goes before every line except the first, so two lines give "A: 1\nB: 2" with
    // no break at the end.
    for (const auto& line : report.lines)
        expected += (expected.empty() ? "" : "\n") + line.label + ": " + line.value;
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), expected);
    // This format is the convention by which password managers ask clipboard histories to skip an
    // entry. The report is meant to be pasted elsewhere and must not carry it.
    EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasFormat(
        QStringLiteral("org.nspasteboard.ConcealedType")));
    EXPECT_EQ(copy->text(), QStringLiteral("Copied"));
    // Again: copied again, still "Copied", and the sheet stays.
    QGuiApplication::clipboard()->clear();
    // The label already says "Copied", so only the emptied clipboard can show that the second
    // press copies again.
    QTest::keyClick(sheet, Qt::Key_Return);
    settle();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), expected);
    EXPECT_EQ(copy->text(), QStringLiteral("Copied"));
    EXPECT_TRUE(sheet->isVisible());

    all<QPushButton>(sheet, "diagnosticsDoneButton").front()->click();
    settle();
    // Done has to clear the model's flag too, not just hide the dialog, or the model would still
    // say that the sheet is showing.
    EXPECT_FALSE(model->showingDiagnostics());
    EXPECT_EQ(presented("diagnosticsSheet"), nullptr);
}

TEST(DiagnosticsSheetTest, rowsFollowTheReportByPositionEvenWithOneLabelTwice) {
    // Rows looked up by label would show "folder" twice. The third row has an empty value, which
    // must still keep its row and, when copied, its colon and space.
    DiagnosticReport report{{{"Location", "folder"}, {"Location", "bucket"}, {"Empty", ""}}};
    DiagnosticsSheet sheet(report, [] {});
    sheet.show();
    waitForEvents();
    EXPECT_EQ(texts(&sheet, "reportLabel"),
              (QStringList{QStringLiteral("Location"), QStringLiteral("Location"),
                           QStringLiteral("Empty")}));
    EXPECT_EQ(texts(&sheet, "reportValue"),
              (QStringList{QStringLiteral("folder"), QStringLiteral("bucket"), QString()}));
    sheet.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("Location: folder\nLocation: bucket\nEmpty: "));
}

TEST(DiagnosticsSheetTest, aLongReportScrollsInsideItsBoxAndTheButtonsStay) {
    DiagnosticReport report;
    for (int line = 0; line < 40; ++line)
        report.lines.push_back({"Line " + std::to_string(line), "value"});
    DiagnosticsSheet sheet(report, [] {});
    sheet.show();
    waitForEvents();
    auto* box = all<QScrollArea>(&sheet, "diagnosticReport").front();
    EXPECT_EQ(box->height(), 260);
    EXPECT_GT(box->verticalScrollBar()->maximum(), 0);
    const auto* copy = all<QPushButton>(&sheet, "copyReportButton").front();
    // The 40 rows are taller than the fixed box, so the box has to scroll while the copy button
    // keeps its place inside the sheet.
    EXPECT_TRUE(sheet.rect().contains(QRect(copy->mapTo(&sheet, QPoint()), copy->size())));
}

TEST_F(HelpSheetsWindowTest, theCopiedReportHoldsNoHomeAddressKeyOrToken) {
    const std::string recoveryKey = RecoveryKey::generate().formatted();
    const std::string token = "aB3dE6gH9jK2mN5pQ8sT1vW4yZ7bC0eF3hJ6kL9nP2r";
    ASSERT_EQ(token.size(), 43u);
    const std::string home = folder.path();
    // Plants every kind of private text in one failure message, dated two hours before the
    // fixture's clock, because that message is carried into the report.
    model->timing().setSchedule(
        {BackupFrequency::daily, Date(1), clock.now().addingTimeInterval(-7200),
         "Could not read " + home + "/Tax Papers/2026.pdf for ann@example.org with " + recoveryKey +
             " and session " + token + "."});
    model->setShowingDiagnostics(true);
    QDialog* sheet = presented("diagnosticsSheet");
    ASSERT_NE(sheet, nullptr);
    QTest::keyClick(sheet, Qt::Key_Return);
    settle();
    const std::string copied = QGuiApplication::clipboard()->text().toStdString();
    // Without this the checks below would pass on a report that had simply left the failure out.
    ASSERT_NE(copied.find("Last failure: "), std::string::npos) << copied;
    // The two words of the folder name are looked for separately: a filter that ends a path at the
    // first space would remove "Tax" and leave "Papers/2026.pdf".
    for (const std::string& secret : {home, std::string("Tax"), std::string("Papers"),
                                      std::string("ann@example.org"), recoveryKey, token})
        EXPECT_EQ(copied.find(secret), std::string::npos) << secret << " in " << copied;
}

// ---- Onboarding ----

std::vector<OnboardingScript::Step> script(int steps) {
    std::vector<OnboardingScript::Step> made;
    for (int step = 1; step <= steps; ++step)
        made.push_back({"Step " + std::to_string(step),
                        "What step " + std::to_string(step) + " says.", false});
    return made;
}

struct Visible {
    bool skip, next, start;
};

// Reads visibility, so the sheet must have been shown first. All three buttons must exist at every
// step, hidden or not, because front() is taken from each search.
Visible buttonsOf(const OnboardingSheet& sheet) {
    auto shown = [&](const char* name) {
        return all<QPushButton>(&sheet, name).front()->isVisible();
    };
    return {shown("skipButton"), shown("nextButton"), shown("startButton")};
}

TEST(OnboardingSheetTest, nextLeadsStepByStepToStartAndTheDotsFollow) {
    struct Case {
        int steps;
        int nexts;
        std::size_t step;
        Visible visible;
    };
    // Steps count from 0, so three steps end at 2. Five presses on three steps must stay at 2, and
    // a script of one step opens directly on Start, with neither Skip nor Next.
    for (const Case& c : {Case{3, 0, 0, {true, true, false}}, Case{3, 1, 1, {true, true, false}},
                          Case{3, 2, 2, {false, false, true}}, Case{3, 5, 2, {false, false, true}},
                          Case{1, 0, 0, {false, false, true}}}) {
        SCOPED_TRACE(::testing::Message() << c.steps << " steps, " << c.nexts << " nexts");
        int done = 0;
        OnboardingSheet sheet("Keeps copies of your files.", script(c.steps), [&] { ++done; });
        sheet.show();
        waitForEvents();
        // click() would work on a hidden button too, so each press first checks that Next can be
        // seen, as a person would. With three steps and five presses only two clicks happen.
        for (int press = 0; press < c.nexts; ++press)
            if (const auto* next = all<QPushButton>(&sheet, "nextButton").front();
                next->isVisible())
                all<QPushButton>(&sheet, "nextButton").front()->click();
        waitForEvents();
        EXPECT_EQ(sheet.step(), c.step);
        const Visible visible = buttonsOf(sheet);
        EXPECT_EQ(visible.skip, c.visible.skip);
        EXPECT_EQ(visible.next, c.visible.next);
        EXPECT_EQ(visible.start, c.visible.start);
        EXPECT_EQ(texts(&sheet, "stepTitle"),
                  QStringList{QStringLiteral("Step %1").arg(c.step + 1)});
        // One dot per step, the current one larger and in the accent colour.
        EXPECT_EQ(all(&sheet, "stepDot").size() + 1, static_cast<qsizetype>(c.steps));
        // The current dot has an object name of its own and the search matches whole names, which
        // is why the other dots number one fewer than the steps.
        const auto current = all(&sheet, "currentStepDot");
        ASSERT_EQ(current.size(), 1);
        EXPECT_EQ(current.front()->width(), 7);
        // Column 3 is the middle of the seven, 0 to 6, away from the dot's edge, where the colour
        // may be blended with the background.
        EXPECT_EQ(current.front()->grab().toImage().pixelColor(3, 3), ui::Style::accent());
        if (c.steps == 3 && c.step == 1) savePicture(&sheet, QStringLiteral("onboarding-step2"));
        // Moving through the steps must not finish the introduction, even when Next is pressed
        // more often than there are steps.
        EXPECT_EQ(done, 0);
    }
}

TEST(OnboardingSheetTest, aShortStepStillTakesItsRoomSoTheButtonsDoNotMove) {
    OnboardingSheet sheet("One sentence.", script(2), [] {});
    sheet.show();
    waitForEvents();
    // The step's text is a single short line, so this height can only come from room that is kept
    // free for longer ones.
    EXPECT_GE(all(&sheet, "onboardingStep").front()->height(), 130);
}

TEST_F(HelpSheetsWindowTest, skipAndStartFinishTheIntroductionForGood) {
    for (const bool skipping : {true, false}) {
        SCOPED_TRACE(skipping ? "Skip" : "Start");
        // Put back on each turn, because finishing the introduction in the first turn is
        // remembered in these same settings and would make the second start with it already seen.
        defaults.set("sawOnboarding", JSON(false));
        ASSERT_TRUE(makeModel()->showingOnboarding());
        model->setShowingOnboarding(true);
        QDialog* sheet = presented("onboardingSheet");
        ASSERT_NE(sheet, nullptr);
        if (skipping) {
            all<QPushButton>(sheet, "skipButton").front()->click();
        } else {
            if (all<QPushButton>(sheet, "nextButton").front()->isVisible())
                savePicture(sheet, QStringLiteral("onboarding"));
            // Start is visible only on the last step, so Next is pressed until it hides. This ends
            // for a script of any length, and the button is looked up afresh each time.
            while (all<QPushButton>(sheet, "nextButton").front()->isVisible())
                all<QPushButton>(sheet, "nextButton").front()->click();
            all<QPushButton>(sheet, "startButton").front()->click();
        }
        EXPECT_FALSE(model->showingOnboarding());
        EXPECT_EQ(presented("onboardingSheet"), nullptr);
        // A new run on the same settings does not show it again.
        EXPECT_FALSE(makeModel()->showingOnboarding());
    }
}

TEST_F(HelpSheetsWindowTest, theRecoveryAndKeySheetsArePresentedByTheirFlags) {
    // This flag is part of the window's state, while those of the diagnostics and onboarding
    // sheets are set on the model.
    window->content().state().set(&views::WindowState::showingRecovery, true);
    QDialog* recovery = presented("recoverySheet");
    ASSERT_NE(recovery, nullptr);
    EXPECT_NE(recovery->findChild<RecoverySheet*>(), nullptr);
    // The guide asks for what opens this backup: a passphrase only where it has one.
    const auto fourth = [&] { return texts(recovery, "stepTitle").value(3); };
    EXPECT_EQ(fourth(), QStringLiteral("Type your recovery key"));
    for (const QString& detail : texts(recovery, "stepDetail"))
        EXPECT_FALSE(detail.contains(QStringLiteral("passphrase"))) << detail.toStdString();
    KeyFile passphrase;
    passphrase.method = KeyFile::Method::passphrase;
    // No events are run before the title is read again, so the open guide has to follow a change
    // of the key files at once.
    model->keys().setKeyFiles({passphrase});
    EXPECT_EQ(fourth(), QStringLiteral("Type your passphrase"));
    model->keys().setKeyFiles({});
    EXPECT_EQ(fourth(), QStringLiteral("Type your recovery key"));
    savePicture(recovery, QStringLiteral("recoveryGuide-window"));
    all<QPushButton>(recovery, "recoveryDoneButton").front()->click();
    EXPECT_EQ(presented("recoverySheet"), nullptr);
}

}  // namespace
}  // namespace tandrel::testing::helpSheetsTests
