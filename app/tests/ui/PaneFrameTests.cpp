// The frame of an open backup's panes, the back-up bar, the window's date formats,
// the sheets and the review request, driven through the window.
#include "app/model/central/ModelDates.hpp"
#include "app/tests/support/Pictures.hpp"
#include "app/tests/support/ViewFixture.hpp"
#include "app/ui/sheets/Sheets.hpp"
#include "app/ui/widgets/DateFormats.hpp"
#include "app/ui/window/PaneFrame.hpp"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QVBoxLayout>

namespace tandrel::testing::paneFrameTests {
namespace {

using Kind = model::Phase::Kind;
using views::Pane;

// Panes serve as selection values, so equality must rest on the kind and, for a location, on its
// identifier. Two separately built panes for the same UUID have to compare equal, or a selection
// would stop matching its own row.
TEST(PaneTest, locationsAreEqualByIdentifierAndNothingSelectedIsTheOverview) {
    const UUID one = UUID::random();
    const UUID two = UUID::random();
    EXPECT_EQ(Pane::location(one), Pane::location(one));
    EXPECT_NE(Pane::location(one), Pane::location(two));
    for (const Pane& other : {Pane::location(one), Pane::restore(), Pane::history()})
        EXPECT_NE(Pane::overview(), other);
    // Even a location whose identifier is all zero bytes stays a location. An equality that
    // compared identifiers alone, with zero standing for "none", would fail here.
    EXPECT_NE(Pane::location(UUID(UUID::Bytes{})), Pane::overview());
    // Equal panes must hash alike, or a hashed container would miss an entry it already holds.
    EXPECT_EQ(std::hash<Pane>()(Pane::location(one)), std::hash<Pane>()(Pane::location(one)));
    // An empty selection resolves to the overview, while a real one passes through unchanged.
    EXPECT_EQ(views::shownPane(std::nullopt), Pane::overview());
    EXPECT_EQ(views::shownPane(Pane::history()), Pane::history());
}

TEST(DateFormatsTest, mediumDateWithShortTimeAndTheDayAlone) {
    // 2026-12-12 23:04:30 UTC; the tests run in UTC and in English.
    const Date moment = Date::fromUnixTime(1'797'116'670);
    // The window's format is first held to the model's, so both print a moment alike, then to a
    // literal, so they cannot drift together. The 30 seconds are dropped, not rounded: 23:04:30
    // reads 11:04. The space before PM is a narrow no-break space, and an ordinary one would not
    // match.
    EXPECT_EQ(views::DateFormats::timestamp(moment).toStdString(),
              model::mediumDateShortTime(moment));
    EXPECT_EQ(views::DateFormats::timestamp(moment), QStringLiteral("Dec 12, 2026, 11:04\u202FPM"));
    EXPECT_EQ(views::DateFormats::dayOnly(moment), QStringLiteral("Dec 12, 2026"));
}

TEST_F(ViewTest, thePaneFrameStacksSectionsAboveThePrimaryView) {
    auto* first = new QLabel(QStringLiteral("first"));
    auto* second = new QLabel(QStringLiteral("second"));
    auto* primary = new QLabel(QStringLiteral("bar"));
    // The labels are handed over without a parent. The body becomes their ancestor, which mapTo
    // below relies on, and deletes them when the unique_ptr lets it go.
    std::unique_ptr<views::PaneBody> body(views::paneBody(primary, {first, second}));
    body->resize(500, 400);
    body->show();
    // Positions are only meaningful once the body is shown and its layout has run, so every
    // geometry check comes after this.
    settle();
    EXPECT_EQ(body->sections()->spacing(), 20);
    EXPECT_EQ(body->sections()->indexOf(first), 0);
    EXPECT_EQ(body->sections()->indexOf(second), 1);
    // The first section starts 24 pixels in from the left and top of the whole body, measured
    // through all the widgets between them.
    EXPECT_EQ(first->mapTo(body.get(), QPoint()), QPoint(24, 24));
    // QRect::bottom() is the last row inside the rectangle, y + height - 1, hence the extra 1. A
    // label at y 24 with height 16 has bottom 39, so the next one belongs at 60.
    EXPECT_EQ(second->y() - first->geometry().bottom() - 1, 20);
    // The primary view sits under the scrolling area, across the full width.
    EXPECT_EQ(primary->geometry().top(), body->scrollArea()->geometry().bottom() + 1);
    EXPECT_EQ(primary->width(), body->width());
    // Without a primary view the scrolling area takes the whole height.
    std::unique_ptr<views::PaneBody> plain(views::paneBody(nullptr, {new QLabel}));
    plain->resize(300, 200);
    plain->show();
    settle();
    EXPECT_EQ(plain->scrollArea()->height(), 200);
}

TEST_F(ViewTest, backUpNowIsEnabledOnlyInTheOpenPhaseWithSomethingChosen) {
    // The button is looked up again at each use, so no check depends on a pointer taken before the
    // phase changed.
    auto button = [&] { return find<QPushButton>("backUpNowButton"); };
    ASSERT_NE(button(), nullptr);
    SourceSelection chosen;
    // A false result from add means the folder was taken. Were it refused, the disabled checks
    // below would pass for want of a source and prove nothing about the phase.
    ASSERT_FALSE(chosen.add(folder / "Documents"));
    for (const model::Phase& phase :
         {model::Phase::closed(), model::Phase::creating(), model::Phase::opening(),
          model::Phase::backingUp({}), model::Phase::verifying(), model::Phase::restoring(),
          model::Phase::failed("No.")}) {
        // With sources chosen in every round, the phase is the only thing left that can keep the
        // button disabled.
        model->setSources(chosen);
        model->setPhase(phase);
        settle();
        EXPECT_FALSE(button()->isEnabled()) << static_cast<int>(phase.kind());
    }
    // Now the other half: the phase is right but nothing is chosen. The whole computer or a list
    // of sources is each enough alone, so they are tried one at a time.
    model->setSources({});
    model->setPhase(model::Phase::open());
    settle();
    EXPECT_FALSE(button()->isEnabled());
    model->setWholeComputer(true);
    settle();
    EXPECT_TRUE(button()->isEnabled());
    model->setWholeComputer(false);
    model->setSources(chosen);
    settle();
    EXPECT_TRUE(button()->isEnabled());
    picture(QStringLiteral("open-back-up-bar"));
}

TEST_F(ViewTest, returnPressesBackUpNowExceptInATextField) {
    SourceSelection chosen;
    ASSERT_FALSE(chosen.add(folder / "Documents"));
    model->setSources(chosen);
    model->setPhase(model::Phase::open());
    settle();
    // Pressing clears the scheduler's notes before it starts the run.
    model->setPowerWarning(std::string("On battery."));
    // The field is a child of the pane's column, so a Return it does not keep to itself could
    // reach the handling of the pane around it. The column also deletes it.
    auto* field = new QLineEdit(find("paneColumn"));
    field->show();
    field->setFocus();
    settle();
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    // The warning is the witness in this test: still set means the button was not pressed, cleared
    // means it was.
    EXPECT_TRUE(model->powerWarning());
    // Anywhere else in the pane, Return presses it.
    find("backUpBar")->setFocusPolicy(Qt::ClickFocus);
    find("backUpBar")->setFocus();
    settle();
    // The key goes to whichever widget really holds the focus, as a typed one would, so this also
    // depends on the bar having taken it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    settle();
    EXPECT_FALSE(model->powerWarning());

    // Disabled, Return does nothing.
    model->setSources({});
    // The press above cleared the warning, so it is set again. Otherwise the last check would fail
    // whatever Return did.
    model->setPowerWarning(std::string("On battery."));
    settle();
    QTest::keyClick(&window->content(), Qt::Key_Return);
    settle();
    EXPECT_TRUE(model->powerWarning());
}

TEST_F(ViewTest, eachSheetShowsWhileItsFlagIsTrueAndClosingClearsIt) {
    auto& sheets = window->content().sheets();
    auto& state = window->content().state();
    EXPECT_EQ(sheets.shown("onboardingSheet"), nullptr);
    // A flag change reaches the screen through the event loop, so each one is followed by settle()
    // before the sheets are asked what they show.
    state.set(&views::WindowState::showingComparison, true);
    settle();
    QDialog* compare = sheets.shown("compareSheet");
    ASSERT_NE(compare, nullptr);
    EXPECT_TRUE(compare->isVisible());
    EXPECT_EQ(compare->findChild<QLabel*>(QStringLiteral("compareTitle"))->text(),
              QStringLiteral("What changed"));
    // The sheet's own button has to write back to the flag. If it merely hid the dialog, the flag
    // would stay true with nothing on screen.
    compare->findChild<QPushButton*>(QStringLiteral("compareDoneButton"))->click();
    settle();
    EXPECT_FALSE(state.showingComparison);
    EXPECT_EQ(sheets.shown("compareSheet"), nullptr);

    // Closed by the window's own means (Escape), the flag is cleared too.
    state.set(&views::WindowState::showingSearch, true);
    settle();
    ASSERT_NE(sheets.shown("searchSheet"), nullptr);
    // QDialog turns Escape into reject(), so this takes the same path without a key event.
    sheets.shown("searchSheet")->reject();
    settle();
    EXPECT_FALSE(state.showingSearch);

    // The model's flags present theirs; turning the flag off closes the sheet.
    model->setShowingDiagnostics(true);
    settle();
    // A QPointer becomes null when its dialog is deleted. Turning the flag off may delete the
    // sheet or merely hide it, and the check below accepts both.
    QPointer<QDialog> diagnostics = sheets.shown("diagnosticsSheet");
    ASSERT_NE(diagnostics, nullptr);
    EXPECT_TRUE(
        diagnostics->grab().save(testing::picturePath(QStringLiteral("sheet-heading-only"))));
    model->setShowingDiagnostics(false);
    settle();
    EXPECT_TRUE(diagnostics.isNull() || !diagnostics->isVisible());
    model->keys().setAskingAboutKey(true);
    settle();
    ASSERT_NE(sheets.shown("keyCheckSheet"), nullptr);
    sheets.shown("keyCheckSheet")->reject();
    settle();
    EXPECT_FALSE(model->keys().askingAboutKey());

    // The introduction ends through the model, which remembers it was seen.
    defaults.set("sawOnboarding", JSON(false));
    model->setShowingOnboarding(true);
    settle();
    ASSERT_NE(sheets.shown("onboardingSheet"), nullptr);
    sheets.shown("onboardingSheet")->findChild<QPushButton*>(QStringLiteral("skipButton"))->click();
    settle();
    EXPECT_FALSE(model->showingOnboarding());
    EXPECT_EQ(defaults.value("sawOnboarding"), JSON(true));
    EXPECT_EQ(sheets.shown("onboardingSheet"), nullptr);
}

TEST_F(ViewTest, aReviewIsAskedOnlyOverAnActiveWindowAndTheFlagIsClearedEitherWay) {
    // The spy counts from here to the end of the test and is not reset, so the second count of 1
    // means that no further request was made.
    QSignalSpy asked(&window->content(), &views::ProtectionView::reviewRequested);
    window->activateWindow();
    // Activation is granted by the window system some time after it is asked for, so the test
    // waits up to a minute before it raises the flag.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 60000));
    model->setShouldAskForReview(true);
    settle();
    EXPECT_EQ(asked.count(), 1);
    EXPECT_FALSE(model->shouldAskForReview());

    // With the window hidden the application has no active window, so no request may go out. The
    // flag must still drop, or the request would stay pending.
    window->hide();
    settle();
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    model->setShouldAskForReview(true);
    settle();
    EXPECT_EQ(asked.count(), 1);
    EXPECT_FALSE(model->shouldAskForReview());
}

}  // namespace
}  // namespace tandrel::testing::paneFrameTests
