/*
 * Lays out a backup's standing as small groups of labels, built whole in each view's constructor.
 * ProtectionWidgetView stores its record, date and family, then picks a drawing method by family;
 * two of the three ask content() for the detail line, and the system one also asks stalenessNote()
 * for its footer. ComplicationView does its layout in the constructor itself, from the snapshot's
 * state and sentence. Both take pixmaps, colours and fonts from the WidgetLook, which they read
 * while building and don't keep.
 */
#include "app/ui/status/WidgetViews.hpp"

#include "core/wording/LocalizedText.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace tandrel::ui {
namespace {

// A string_view need not end in a zero byte, so its length goes along with the pointer.
QString text(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// An invalid colour, such as QColor(), leaves the label on the palette it inherits. The label has
// no parent yet; the layout it is added to gives it one.
QLabel* plainLabel(const QString& shown, const QFont& font, const QColor& colour,
                   const char* name) {
    auto* label = new QLabel(shown);
    label->setObjectName(QString::fromLatin1(name));
    // Wording that happens to hold markup shows as typed, where QLabel's default would guess at
    // rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    if (colour.isValid()) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, colour);
        label->setPalette(palette);
    }
    return label;
}

// One line that ends in an ellipsis when the width is short.
class OneLine final : public QLabel {
public:
    // The full text stays in whole_, because setText replaces the label's own text with the
    // shortened one.
    explicit OneLine(QString whole) : whole_(std::move(whole)) {
        setTextFormat(Qt::PlainText);
        setText(whole_);
    }
    // Without wrapping, QLabel asks for at least the width of its text, so a layout would never
    // make it narrow enough to need the ellipsis. A minimum of 1 lifts that limit and keeps the
    // height.
    QSize minimumSizeHint() const override { return {1, QLabel::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // Cuts from whole_ and not from text(), so words lost at a narrow width come back when the
        // line widens.
        setText(fontMetrics().elidedText(whole_, Qt::ElideRight, width()));
    }

private:
    QString whole_;
};

// A symbol as tall as a line of `font`, named after the symbol for a reader of the view.
QLabel* symbolMark(const WidgetLook& look, std::string_view symbol, const QFont& font,
                   const QColor& colour) {
    auto* mark = new QLabel;
    mark->setObjectName(QStringLiteral("widgetSymbol"));
    mark->setProperty("symbol", text(symbol));
    const int size = QFontMetrics(font).height();
    // Calling an empty std::function throws, so a look without a symbol source leaves the mark
    // blank, still holding its square.
    if (look.symbol) mark->setPixmap(look.symbol(symbol, size, colour));
    mark->setFixedSize(size, size);
    return mark;
}

// A label of a symbol and a text, as the system's labels put them.
QWidget* symbolAndText(const WidgetLook& look, std::string_view symbol, const QString& shown,
                       const QFont& font, const QColor& colour, const char* name) {
    auto* line = new QWidget;
    line->setObjectName(QString::fromLatin1(name));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    // The symbol is one line high, so aligned to the top it stays beside the first line when the
    // text wraps.
    row->addWidget(symbolMark(look, symbol, font, colour), 0, Qt::AlignTop);
    // This inner name stays the same whatever `name` the outer widget gets;
    // drawAccessoryRectangular finds the label by it.
    QLabel* label = plainLabel(shown, font, colour, "widgetHeadline");
    label->setWordWrap(true);
    row->addWidget(label, 1);
    return line;
}

QColor toneColour(const WidgetLook& look, ScreenStanding::Tone tone) {
    switch (tone) {
        case ScreenStanding::Tone::good:
            return look.good;
        case ScreenStanding::Tone::attention:
            return look.attention;
        case ScreenStanding::Tone::neutral:
            break;
    }
    // Neutral gets here by its break, and so would a value outside the enum.
    return look.secondary;
}

}  // namespace

// The parameters hide the members of the same names: in this body `state` is the argument already
// moved from. The drawing methods read the members, which the initialiser list has filled by then.
ProtectionWidgetView::ProtectionWidgetView(WidgetState state, Date date, WidgetFamily family,
                                           const WidgetLook& look, QWidget* parent)
    : QWidget(parent), state(std::move(state)), date(date), family(family) {
    setObjectName(QStringLiteral("protectionWidgetView"));
    switch (family) {
        case WidgetFamily::accessoryCircular:
            drawAccessoryCircular(look);
            break;
        case WidgetFamily::accessoryRectangular:
            drawAccessoryRectangular(look);
            break;
        // Takes the three system families and accessoryInline too.
        default:
            drawSystem(look);
            break;
    }
}

WidgetSummary::Content ProtectionWidgetView::content() const {
    const auto size = family == WidgetFamily::systemSmall ? WidgetSummary::Size::small
                                                          : WidgetSummary::Size::medium;
    return WidgetSummary::content({state.headline, state.tone, state.symbol}, state.lastSuccess,
                                  state.confirmedCopies, size, date);
}

std::optional<std::string> ProtectionWidgetView::stalenessNote() const {
    // Comes before the age is worked out, since a record never written has no writing time to
    // count from.
    if (!state.wasEverWritten()) return std::nullopt;
    return WidgetSummary::stalenessNote(state.writtenAt, date);
}

void ProtectionWidgetView::drawAccessoryCircular(const WidgetLook& look) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    QLabel* mark = symbolMark(look, state.symbol, look.title2, look.secondary);
    // This family shows no text, so the headline reaches screen readers through the symbol's
    // accessible name.
    mark->setAccessibleName(text(state.headline));
    column->addWidget(mark, 0, Qt::AlignCenter);
}

void ProtectionWidgetView::drawAccessoryRectangular(const WidgetLook& look) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    // The headline takes two lines at most; the host's width decides where they break.
    QWidget* headline = symbolAndText(look, state.symbol, text(state.headline), look.headline,
                                      QColor(), "widgetHeadlineLine");
    // The result is used without a null check, so the name here and the one given in symbolAndText
    // must change together.
    auto* label = headline->findChild<QLabel*>(QStringLiteral("widgetHeadline"));
    // Text taller than the limit below is cut at its end; centred, it would lose part of its first
    // line as well.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Two lines and 2 pixels to spare: a line spacing of 16 gives 34.
    label->setMaximumHeight(QFontMetrics(look.headline).lineSpacing() * 2 + 2);
    column->addWidget(headline);
    if (const auto detail = content().detail) {
        auto* line = new OneLine(text(*detail));
        line->setObjectName(QStringLiteral("widgetDetail"));
        // Set before the first resize, where the line is measured and cut with this font.
        line->setFont(look.caption);
        column->addWidget(line);
    }
    column->addStretch(1);
}

void ProtectionWidgetView::drawSystem(const WidgetLook& look) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // The tone colours just the symbol; the headline keeps the inherited text colour.
    column->addWidget(symbolMark(look, state.symbol, look.title2, toneColour(look, state.tone)), 0,
                      Qt::AlignLeft);
    QLabel* headline = plainLabel(text(state.headline), look.headline, QColor(), "widgetHeadline");
    headline->setWordWrap(true);
    column->addWidget(headline);
    if (const auto detail = content().detail) {
        QLabel* line = plainLabel(text(*detail), look.caption, look.secondary, "widgetDetail");
        line->setWordWrap(true);
        column->addWidget(line);
    }
    // The stretch lies between detail and note, so the note sits at the bottom edge and the rest
    // at the top.
    column->addStretch(1);
    // The accessory layouts leave this note out, so on those families an old record looks like a
    // fresh one unless the host asks stalenessNote() itself.
    if (const auto note = stalenessNote()) {
        QLabel* line = plainLabel(text(*note), look.caption2, look.secondary, "widgetStaleness");
        line->setWordWrap(true);
        column->addWidget(line);
    }
}

ComplicationView::ComplicationView(WatchSummary::Snapshot snapshot, Date date, WidgetFamily family,
                                   const WidgetLook& look, QWidget* parent)
    : QWidget(parent), snapshot(std::move(snapshot)), date(date), family(family) {
    setObjectName(QStringLiteral("complicationView"));
    // Read through `this->`, because the plain name is the constructor's argument, already moved
    // from.
    const auto state = this->snapshot.summary;
    const std::string_view symbol = WatchSummary::symbol(state);
    // The circular family speaks this sentence as an accessible name, the layout at the end draws
    // it, and the inline family leaves it out.
    const QString sentence = text(this->snapshot.sentence(date));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    switch (family) {
        case WidgetFamily::accessoryCircular: {
            QLabel* mark = symbolMark(look, symbol, look.title2, look.secondary);
            mark->setAccessibleName(sentence);
            column->addWidget(mark, 0, Qt::AlignCenter);
            // Returns from the constructor, so the sentence label below is not added; a break
            // would add it.
            return;
        }
        case WidgetFamily::accessoryInline: {
            // One line has no room for the sentence, so an unknown state is put into words here.
            // The taller layout shows the symbol alone and lets the sentence explain.
            const QString shown = state == WatchSummary::State::unknown
                                      ? text(localized("Not known"))
                                      : text(WatchSummary::shortText(state));
            column->addWidget(
                symbolAndText(look, symbol, shown, look.headline, QColor(), "complicationLabel"));
            return;
        }
        default:
            break;
    }
    if (state == WatchSummary::State::unknown) {
        column->addWidget(symbolMark(look, symbol, look.headline, look.secondary), 0,
                          Qt::AlignLeft);
    } else {
        column->addWidget(symbolAndText(look, symbol, text(WatchSummary::shortText(state)),
                                        look.headline, QColor(), "complicationLabel"));
    }
    QLabel* line = plainLabel(sentence, look.caption2, QColor(), "complicationSentence");
    line->setWordWrap(true);
    line->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Three lines and 2 pixels to spare: a line spacing of 13 gives 41, and text beyond that is
    // cut.
    line->setMaximumHeight(QFontMetrics(look.caption2).lineSpacing() * 3 + 2);
    column->addWidget(line);
    column->addStretch(1);
}

}  // namespace tandrel::ui
