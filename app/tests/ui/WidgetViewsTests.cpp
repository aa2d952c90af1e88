// The widget and watch views drawn for each family from sample records: which detail
// and staleness note show, the headline's two-line cut in the rectangular accessory,
// the unknown watch state's symbol, and every family rendered for a look.

#include "app/tests/support/ViewLooks.hpp"
#include "app/ui/status/WidgetViews.hpp"
#include "app/ui/widgets/WidgetLook.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace tandrel::testing::widgetViewsTests {
namespace {

using ui::ComplicationView;
using ui::ProtectionWidgetView;
using ui::WidgetFamily;
using Tone = ScreenStanding::Tone;

// A fixed instant handed to the views as the current time, so every age checked below is an exact
// offset from it and the run does not depend on the clock.
const Date now(800'000'000);

// Each family with the size it is drawn at. The last two tests loop over this list, so a family
// added here is drawn by both and also needs a name in nameOf.
const std::vector<std::pair<WidgetFamily, QSize>> families{
    {WidgetFamily::accessoryCircular, {72, 72}}, {WidgetFamily::accessoryRectangular, {172, 76}},
    {WidgetFamily::accessoryInline, {250, 24}},  {WidgetFamily::systemSmall, {170, 170}},
    {WidgetFamily::systemMedium, {364, 170}},    {WidgetFamily::systemLarge, {364, 382}}};

// The names go into failure messages and picture file names, so two families must not share one or
// their pictures would overwrite each other.
const char* nameOf(WidgetFamily family) {
    switch (family) {
        case WidgetFamily::accessoryCircular:
            return "circular";
        case WidgetFamily::accessoryRectangular:
            return "rectangular";
        case WidgetFamily::accessoryInline:
            return "inline";
        case WidgetFamily::systemSmall:
            return "small";
        case WidgetFamily::systemMedium:
            return "medium";
        case WidgetFamily::systemLarge:
            return "large";
    }
    // Reached only by a value outside the enumerators; the switch has no default, which lets a
    // compiler warn when a new family is not named.
    return "";
}

// With its defaults the record is healthy and fresh: it succeeded and was written at `now`. Each
// test changes just the part it is about, so passing std::nullopt for the success leaves the
// record recently written.
WidgetState record(std::string headline = "Protected", std::optional<Date> lastSuccess = now,
                   Date writtenAt = now) {
    WidgetState state;
    state.headline = std::move(headline);
    state.tone = Tone::good;
    state.symbol = "checkmark.shield.fill";
    state.lastSuccess = lastSuccess;
    state.confirmedCopies = 2;
    state.writtenAt = writtenAt;
    state.detailed = true;
    return state;
}

// The view shown at `size` inside a frame inset by 12, as the screenshots show it.
struct Shown {
    // An invalid size: the view's own.
    Shown(QWidget* view, QSize size) : frame(std::make_unique<QWidget>()) {
        // The frame takes ownership here, so the tests create views with a bare new, and a view
        // pointer dangles once its Shown goes out of scope. Reparenting hides a widget, so this
        // has to come before the frame is shown.
        view->setParent(frame.get());
        if (!size.isValid()) size = view->sizeHint();
        view->setGeometry(12, 12, size.width(), size.height());
        // The inset of 12 counts on both sides: a 172 by 76 view gets a 196 by 100 frame.
        frame->resize(size.width() + 24, size.height() + 24);
        frame->show();
        settleEvents();
    }
    void save(const QString& name) const { savePicture(frame.get(), name); }
    std::unique_ptr<QWidget> frame;
};

// Gives an empty string for a missing label, a hidden one and one without text alike. isVisible()
// also needs the ancestors shown, so call this only while a Shown holds the view.
QString shown(const QWidget* view, const char* name) {
    const auto* label = view->findChild<QLabel*>(QString::fromLatin1(name));
    return label && label->isVisible() ? label->text() : QString();
}

// Collects the symbol names in the view and checks along the way that each has a picture, since a
// name alone would not prove anything was drawn. Callers compare with a one-item list, so a second
// symbol fails as well.
QStringList symbols(const QWidget* view) {
    QStringList found;
    for (const QLabel* mark : view->findChildren<QLabel*>(QStringLiteral("widgetSymbol"))) {
        found << mark->property("symbol").toString();
        EXPECT_FALSE(mark->pixmap().isNull()) << mark->property("symbol").toString().toStdString();
    }
    return found;
}

TEST(WidgetViews, ANeverSucceededStateShowsNeverBackedUpOnlyWhereTheMediumContentIsAskedFor) {
    const WidgetState never = record("Not backed up yet", std::nullopt);
    struct Case {
        WidgetFamily family;
        QString detail;
    };
    // An empty detail means no visible text is expected. All four are shown at the same 364 by
    // 170, so the difference comes from the family and not from the room available.
    for (const Case& c : std::vector<Case>{
             {WidgetFamily::systemSmall, QString()},
             {WidgetFamily::systemMedium, QStringLiteral("Never backed up.")},
             {WidgetFamily::systemLarge, QStringLiteral("Never backed up.")},
             {WidgetFamily::accessoryRectangular, QStringLiteral("Never backed up.")}}) {
        auto* view = new ProtectionWidgetView(never, now, c.family, views::widgetLook());
        Shown window(view, {364, 170});
        EXPECT_EQ(shown(view, "widgetDetail"), c.detail) << nameOf(c.family);
    }
    // A state that did succeed shows when, in both sizes.
    auto* small =
        new ProtectionWidgetView(record(), now, WidgetFamily::systemSmall, views::widgetLook());
    Shown window(small, {170, 170});
    // Only the presence of a detail is checked, which leaves its wording free to change.
    EXPECT_FALSE(shown(small, "widgetDetail").isEmpty());
}

TEST(WidgetViews, TheStalenessNoteShowsFromThreeHoursOnAndNeverForANeverWrittenState) {
    struct Case {
        Date writtenAt;
        bool note;
    };
    // The first two cases sit on either side of the limit: 10,740 seconds (a minute short of three
    // hours) gives no note, while exactly 10,800 does. distantPast is the oldest of all yet
    // expects none, because it stands for a record never written.
    for (const Case& c : std::vector<Case>{{now.addingTimeInterval(-(3 * 3600 - 60)), false},
                                           {now.addingTimeInterval(-3 * 3600), true},
                                           {now.addingTimeInterval(-30 * 3600), true},
                                           {Date::distantPast, false}}) {
        for (WidgetFamily family : {WidgetFamily::systemSmall, WidgetFamily::systemMedium}) {
            auto* view = new ProtectionWidgetView(record("Protected", now, c.writtenAt), now,
                                                  family, views::widgetLook());
            Shown window(view, {364, 170});
            EXPECT_EQ(view->stalenessNote().has_value(), c.note)
                << nameOf(family) << " " << c.writtenAt.timeIntervalSinceReferenceDate;
            // The view's answer and the label on screen are checked separately, so a note that is
            // worked out but not displayed fails.
            EXPECT_EQ(shown(view, "widgetStaleness").isEmpty(), !c.note);
        }
    }
}

TEST(WidgetViews, ALongHeadlineWrapsInSystemWidgetsAndIsCutAfterTwoLinesInTheRectangle) {
    const std::string longHeadline =
        "The backup drive has not been seen for eleven days and the copy in the bucket is "
        "behind, so the newest changes to your documents are only on this computer, which "
        "is the one place they should not be alone; connect the drive or check the network "
        "and the next backup brings every copy up to date again.";
    const WidgetState state = record(longHeadline);
    const QFont headlineFont = views::widgetLook().headline;
    // Taken from the same look the view gets, so the two-line limit follows the font; the 2 added
    // below is slack in pixels.
    const int line = QFontMetrics(headlineFont).lineSpacing();

    auto* rectangle = new ProtectionWidgetView(state, now, WidgetFamily::accessoryRectangular,
                                               views::widgetLook());
    Shown small(rectangle, {172, 76});
    const auto* cut = rectangle->findChild<QLabel*>(QStringLiteral("widgetHeadline"));
    ASSERT_NE(cut, nullptr);
    EXPECT_LE(cut->height(), 2 * line + 2);
    // Without this the height check above would also pass for a headline that fits in two lines
    // and was never cut.
    EXPECT_GT(cut->heightForWidth(cut->width()), 2 * line + 2) << "the text needs more";
    small.save(QStringLiteral("widget-rectangular-long"));

    auto* large =
        new ProtectionWidgetView(state, now, WidgetFamily::systemLarge, views::widgetLook());
    Shown big(large, {364, 382});
    const auto* whole = large->findChild<QLabel*>(QStringLiteral("widgetHeadline"));
    EXPECT_GE(whole->height(), whole->heightForWidth(whole->width()));
    // Proves the large widget really goes past the two lines at which the rectangle stops.
    EXPECT_GT(whole->height(), 2 * line + 2);
    big.save(QStringLiteral("widget-large-long"));
}

TEST(WidgetViews, AnUnknownWatchSummaryShowsTheQuestionSymbolInEveryFamily) {
    const auto unknown = WatchSummary::Snapshot::nothingHeardYet();
    for (const auto& [family, size] : families) {
        auto* view = new ComplicationView(unknown, now, family, views::widgetLook());
        Shown window(view, size);
        EXPECT_EQ(symbols(view), QStringList{QStringLiteral("questionmark.circle")})
            << nameOf(family);
        if (family == WidgetFamily::accessoryInline) {
            EXPECT_EQ(shown(view, "widgetHeadline"), QStringLiteral("Not known"));
        }
        if (family == WidgetFamily::accessoryCircular) {
            // The circle's sentence is looked for in the symbol's accessible name. It is worked
            // out for the same `now` the view was given, so the two texts can match.
            EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("widgetSymbol"))->accessibleName(),
                      QString::fromStdString(unknown.sentence(now)));
        }
        window.save(QStringLiteral("complication-unknown-") + QString::fromLatin1(nameOf(family)));
    }
    // A trusted snapshot shows its short text beside its own symbol.
    const auto trusted = WatchSummary::snapshot(record(), now, now);
    auto* view = new ComplicationView(trusted, now, WidgetFamily::systemSmall, views::widgetLook());
    Shown window(view, {170, 170});
    EXPECT_EQ(symbols(view), QStringList{QStringLiteral("checkmark.shield.fill")});
    EXPECT_EQ(shown(view, "widgetHeadline"), QStringLiteral("OK"));
    // The sentence carries the record's own headline, while the headline label holds the short
    // form.
    EXPECT_EQ(shown(view, "complicationSentence"), QStringLiteral("Protected"));
}

TEST(WidgetViews, EveryFamilyDrawsItsSymbolAtItsOwnSizeAndAt300Wide) {
    WidgetState attention = record("Your backup drive is missing");
    attention.tone = Tone::attention;
    attention.symbol = "exclamationmark.shield.fill";
    // Five hours is past the three-hour limit tested above, so the small and medium pictures
    // include the staleness note too.
    attention.writtenAt = now.addingTimeInterval(-5 * 3600);
    for (const auto& [family, size] : families) {
        // Three sizes: the listed one, an invalid one that makes Shown use the size hint, and 300
        // wide with a height of at least 120. The inline family's 24 is raised to 120, while the
        // large one keeps 382.
        for (const QSize& at : {size, QSize(), QSize(300, std::max(size.height(), 120))}) {
            auto* view = new ProtectionWidgetView(attention, now, family, views::widgetLook());
            Shown window(view, at);
            EXPECT_EQ(symbols(view), QStringList{QStringLiteral("exclamationmark.shield.fill")})
                << nameOf(family);
            // The width tells the pictures of one family apart, as in widget-small-170,
            // widget-small-natural and widget-small-300. No listed size is 300 wide, so none
            // replaces another.
            window.save(
                QStringLiteral("widget-%1-%2")
                    .arg(QString::fromLatin1(nameOf(family)))
                    .arg(at.isValid() ? QString::number(at.width()) : QStringLiteral("natural")));
        }
    }
}

}  // namespace
}  // namespace tandrel::testing::widgetViewsTests
