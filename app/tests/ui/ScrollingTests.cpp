// The scrolling column every pane and setup page is drawn in: a scroll bar exactly when
// the content does not fit, to the pixel, on every page of the main window.
#include "app/tests/support/ViewFixture.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/widgets/VerticalScroll.hpp"
#include "app/ui/window/OpenBackupView.hpp"
#include "app/ui/window/PaneFrame.hpp"
#include "app/ui/window/WindowState.hpp"

#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <fstream>
#include <memory>
#include <string>

namespace tandrel::scrollingTests {
namespace {

using testing::ViewTest;
using views::VerticalScroll;

const QString longLine = QStringLiteral(
    "A line long enough to wrap onto several lines when the column is narrow, and onto "
    "fewer when it is wide, so the height the column needs follows its width.");

// Whether the area shows its bar now, with a range to scroll.
bool scrolls(const VerticalScroll& area) {
    return area.verticalScrollBar()->isVisible() && area.verticalScrollBar()->maximum() > 0;
}

// The lowest point any of the content's shown widgets reaches, in the viewport's
// coordinates.
int contentBottom(const VerticalScroll& area) {
    int bottom = 0;
    for (const QWidget* child : area.widget()->findChildren<QWidget*>()) {
        if (!child->isVisible()) continue;
        bottom = std::max(bottom, child->mapTo(area.viewport(), QPoint(0, child->height())).y());
    }
    return bottom;
}

TEST_F(ViewTest, aColumnScrollsExactlyWhenItsLinesDoNotFitAndNeverKeepsAStaleBar) {
    auto area = std::make_unique<VerticalScroll>();
    auto* column = new QWidget;
    auto* lines = new QVBoxLayout(column);
    lines->setContentsMargins(24, 24, 24, 24);
    lines->setSpacing(20);
    for (int index = 0; index < 4; ++index)
        lines->addWidget(new views::Sentence(longLine));
    lines->addStretch(1);
    area->setContent(column);
    area->resize(400, 300);
    area->show();
    settle();

    // At each width: as tall as needed, a pixel short, much taller, then back to as
    // tall as needed (a bar shown a moment ago narrowed the lines and wrapped them more:
    // it goes all the same).
    for (const int width : {400, 260, 700}) {
        const int needed = area->neededHeight(width);
        struct Case {
            int height;
            bool scrolls;
        };
        for (const Case& c : {Case{needed, false}, Case{needed - 1, true}, Case{needed + 40, false},
                              Case{needed - 1, true}, Case{needed, false}}) {
            area->resize(width, c.height);
            settle();
            EXPECT_EQ(scrolls(*area), c.scrolls) << width << "x" << c.height;
            if (!c.scrolls) {
                EXPECT_EQ(area->widget()->width(), width);
                EXPECT_LE(contentBottom(*area), c.height) << width << "x" << c.height;
            } else {
                // Scrolled to the end, the last line shows whole.
                area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
                settle();
                EXPECT_LE(contentBottom(*area), c.height) << width << "x" << c.height;
                area->verticalScrollBar()->setValue(0);
            }
        }
    }

    // Lines added or taken away change the need without any resize.
    const int width = 400;
    area->resize(width, area->neededHeight(width));
    settle();
    ASSERT_FALSE(scrolls(*area));
    auto* added = new views::Sentence(longLine);
    lines->insertWidget(0, added);
    settle();
    EXPECT_TRUE(scrolls(*area));
    added->hide();
    settle();
    EXPECT_FALSE(scrolls(*area));
}

// The main window's pages, each first at the size the window took for it, then at
// its full width and at the narrowest the window allows: as tall as the page needs
// (no bar), a pixel shorter (a bar), and as tall again (no bar).
class PageScrollingTest : public ViewTest {
protected:
    void expectScrollsOnlyWhenShort(const char* page) {
        auto* area = shownArea();
        ASSERT_NE(area, nullptr) << page;
        EXPECT_FALSE(scrolls(*area))
            << page << " at the size the window took for it, " << area->width() << "x"
            << area->height() << " needing " << area->neededHeight(area->width());
        picture(QStringLiteral("scrolling-") + QString::fromLatin1(page));
        const QSize natural = window->size();
        for (const int width : {natural.width(), window->minimumSizeHint().width()}) {
            window->resize(width, natural.height());
            settle();
            const int needed = area->neededHeight(area->width());
            for (const int shortBy : {0, 1, 0}) {
                const int height = window->height() + (needed - shortBy - area->height());
                if (height < window->minimumHeight()) continue;  // the window stays taller
                window->resize(width, height);
                settle();
                ASSERT_EQ(area->height(), needed - shortBy) << page;
                EXPECT_EQ(scrolls(*area), shortBy > 0) << page << " at " << area->width() << "x"
                                                       << area->height() << " needing " << needed;
                if (shortBy == 0) {
                    EXPECT_LE(contentBottom(*area), area->height()) << page;
                }
            }
        }
        window->resize(natural);
        settle();
    }

    // The scrolling column of the page shown now.
    VerticalScroll* shownArea() const {
        for (auto* area : window->findChildren<VerticalScroll*>())
            if (area->isVisible()) return area;
        return nullptr;
    }

    void showPane(const views::Pane& pane) {
        window->content().state().set(&views::WindowState::pane, std::optional<views::Pane>(pane));
        settle();
    }
};

TEST_F(PageScrollingTest, everyPageAndPaneScrollsOnlyWhenItDoesNotFit) {
    expectScrollsOnlyWhenShort("create-form");
    window->content().state().set(&views::WindowState::showingOpen, true);
    settle();
    expectScrollsOnlyWhenShort("open-form");
    window->content().state().set(&views::WindowState::showingOpen, false);
    settle();

    std::ofstream(folder / "Documents/note.txt") << "hello";
    create(folder / "Backup");
    settle();
    expectScrollsOnlyWhenShort("recovery-key");
    window->content().continueAfterNewBackup();
    finish();
    settle();
    ASSERT_EQ(model->phase().kind(), model::Phase::Kind::open);
    // One backup made, so every pane has something to show.
    model->startBackup();
    ASSERT_TRUE(testing::waitUntil([&] { return !model->work().hasTask(); }));
    settle();
    expectScrollsOnlyWhenShort("overview");
    showPane(views::Pane::location(views::sidebarLocations(*model).front().id));
    expectScrollsOnlyWhenShort("locations");
    showPane(views::Pane::restore());
    expectScrollsOnlyWhenShort("restore");
    showPane(views::Pane::history());
    expectScrollsOnlyWhenShort("history");

    model->setPhase(model::Phase::closed());
    settle();
    ASSERT_TRUE(showing("previouslyOpened"));
    expectScrollsOnlyWhenShort("remembered");
}

}  // namespace
}  // namespace tandrel::scrollingTests
