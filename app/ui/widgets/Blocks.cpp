/*
 * Supplies the pieces that sheets and lists are built from: fonts and colours derived from the
 * application's own, labels that wrap or elide, containers whose height depends on their width,
 * and functions that return finished rows and panels. A Sentence reports the height it needs at a
 * width, and FittedSheet passes such heights on, so that fitWindowSoon() can size the window
 * around it. Resizing a window and redrawing a column are put off to the event loop, so that they
 * run after the code that asked for them. Colours are worked out when a piece is built, and a
 * later palette change doesn't reach the style sheets already set.
 */
#include "app/ui/widgets/Blocks.hpp"

#include "app/ui/widgets/Style.hpp"
#include "app/ui/widgets/Symbols.hpp"
#include "core/wording/LocalizedText.hpp"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tandrel::views {

// On a desktop with 10-point text, 22 becomes 22 * 10 / 13, about 16.9. A font set in pixels
// reports -1 points, and the lower limit of 10 covers that too.
double points(double specified) {
    // The sizes are given for a 13-point body text; they keep their proportions to the
    // desktop's own text size, so labels match the buttons and fields beside them.
    const double body = std::max(QApplication::font().pointSizeF(), 10.0);
    // With a body of 10 the limit of 7.5 matters for sizes under 9.75; the smallest role, 10,
    // comes to about 7.7.
    return std::max(specified * body / 13.0, 7.5);
}

// Starts from the application's font, so family and other traits stay the desktop's. Headline
// differs from body by its weight alone, and the two captions are the same.
QFont roleFont(FontRole role) {
    QFont font = QApplication::font();
    switch (role) {
        case FontRole::largeTitle:
            font.setPointSizeF(points(22));
            break;
        case FontRole::title2:
            font.setPointSizeF(points(17));
            break;
        case FontRole::title3:
            font.setPointSizeF(points(15));
            break;
        case FontRole::headline:
            font.setPointSizeF(points(13));
            font.setBold(true);
            break;
        case FontRole::body:
            font.setPointSizeF(points(13));
            break;
        case FontRole::callout:
            font.setPointSizeF(points(12));
            break;
        case FontRole::caption:
        case FontRole::caption2:
            font.setPointSizeF(points(10));
            break;
    }
    return font;
}

namespace {
QColor textColour() {
    return QApplication::palette().color(QPalette::WindowText);
}
// Blends towards the window's background instead of using transparency. The result is opaque, so
// its name(), which carries no alpha, can go into a style sheet unchanged. Black text on white at
// a share of 0.62 gives 0.38 per channel, about 97 of 255.
QColor mixed(const QColor& colour, float share) {
    const QColor back = QApplication::palette().color(QPalette::Window);
    return QColor::fromRgbF(colour.redF() * share + back.redF() * (1 - share),
                            colour.greenF() * share + back.greenF() * (1 - share),
                            colour.blueF() * share + back.blueF() * (1 - share));
}
}  // namespace

QColor secondaryColour() {
    return mixed(textColour(), 0.62f);
}
QColor tertiaryColour() {
    return mixed(textColour(), 0.45f);
}
// Fixed, like goodColour(), where the greys around them follow the palette.
QColor attentionColour() {
    return {0xC9, 0x5F, 0x00};
}
QColor goodColour() {
    return {0x1E, 0x8E, 0x3E};
}
QColor controlBackground() {
    return QApplication::palette().color(QPalette::Base);
}
QColor separatorColour() {
    return mixed(textColour(), 0.18f);
}

QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString fixedText(std::string_view english) {
    return qt(localized(english));
}

// Qt guesses whether a tooltip is rich text. Escaping the text inside a paragraph settles that, so
// a name holding "<b>" shows as written, and `pre` keeps its spaces and stops it from wrapping.
QString plainToolTip(const QString& text) {
    // An empty tooltip isn't shown, but an empty paragraph would count as text.
    if (text.isEmpty()) return text;
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

Sentence::Sentence(const QString& text, FontRole role, QColor colour, QWidget* parent)
    : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setFont(roleFont(role));
    setText(text);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Its height follows its width, so the layouts around it give it the lines it needs.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    // setSizePolicy replaces the whole policy, so this flag has to be set on the new one.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    if (colour.isValid()) setColour(colour);
}

FittedSheet::FittedSheet(int width, QWidget* parent) : QWidget(parent) {
    setFixedWidth(width);
}

// Wanted and minimum size are the same, so a layout has no reason to give the sheet less than its
// text needs.
QSize FittedSheet::sizeHint() const {
    return minimumSizeHint();
}

// The constructor's fixed width makes width() right even before the sheet is shown. Until
// makeColumn() has run there is no layout to ask, and QWidget's answer stands.
QSize FittedSheet::minimumSizeHint() const {
    const QLayout* column = layout();
    if (!column) return QWidget::minimumSizeHint();
    return {width(), column->totalHeightForWidth(width())};
}

QVBoxLayout* FittedSheet::makeColumn(int padding, int spacing) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(spacing);
    // Left to itself, the layout would set a minimum on the sheet worked out for
    // wrapping at a narrower width; the sheet states its own.
    column->setSizeConstraint(QLayout::SetNoConstraint);
    return column;
}

// The zero timer fires once control is back in the event loop, after the caller has finished its
// changes. With the sheet as its context, the call is dropped if the sheet is destroyed first.
void FittedSheet::fitWindowSoon() {
    QTimer::singleShot(0, this, [this] {
        updateGeometry();
        QWidget* shown = window();
        // A sheet that is its own window is left alone, as is a window without a layout.
        if (QLayout* outer = shown->layout(); outer && shown != this) {
            // Makes the outer layout take in the sheet's new size before it is asked for a height.
            // The window keeps its width.
            outer->activate();
            shown->resize(shown->width(), outer->totalHeightForWidth(shown->width()));
        }
    });
}

FittingScroll::FittingScroll(int innerWidth, int besides, int minimumHeight, QWidget* parent)
    : VerticalScroll(parent),
      innerWidth_(innerWidth),
      besides_(besides),
      minimumHeight_(minimumHeight) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QSize FittingScroll::sizeHint() const {
    // Adds the frame that heightForWidth takes off again, so the content is measured at exactly
    // innerWidth_: 400 with a frame of 1 goes in as 402 and is measured at 400.
    return {innerWidth_, heightForWidth(innerWidth_ + 2 * frameWidth())};
}

// As tall as the content needs, up to the screen's free height less besides_. With 800 free, 200
// besides and content of 900, the result is 600 and the rest scrolls. On a screen with 300 free,
// 100 would remain, so a minimumHeight_ of 150 becomes the limit instead.
int FittingScroll::heightForWidth(int width) const {
    if (!widget()) return minimumHeight_;
    int wanted = neededHeight(width - 2 * frameWidth()) + 2 * frameWidth();
    if (const QScreen* shown = screen())
        wanted = std::min(wanted,
                          std::max(shown->availableGeometry().height() - besides_, minimumHeight_));
    return wanted;
}

QSize FittingScroll::minimumSizeHint() const {
    return {innerWidth_, minimumHeight_};
}

QVBoxLayout* FittingScroll::column(int spacing, const char* name) {
    auto* content = new QWidget;
    content->setObjectName(QString::fromLatin1(name));
    auto* column = new QVBoxLayout(content);
    // Clear of the scroll bar when there is one. Kept without one too: a margin that came
    // and went with the bar would change the height the content needs.
    column->setContentsMargins(0, 0, 4, 0);
    column->setSpacing(spacing);
    setContent(content);
    return column;
}

Sentence* sheetTitle(const QString& text, QWidget* parent) {
    auto* title = new Sentence(text, FontRole::title2, {}, parent);
    QFont font = title->font();
    font.setBold(true);
    title->setFont(font);
    return title;
}

void Sentence::setColour(const QColor& colour) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, colour);
    setPalette(palette);
}

// Ignored lets a layout give the line whatever width there is, so a long text doesn't widen the
// window.
ElidedLine::ElidedLine(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLine::setFullText(const QString& text) {
    // Stored first, because elide() and sizeHint() both read it.
    full_ = text;
    setToolTip(plainToolTip(text));
    elide();
    updateGeometry();
}

QSize ElidedLine::minimumSizeHint() const {
    return {0, fontMetrics().height()};
}

// Measured on the full text. Measured on the shown one, the wanted width would shrink with each
// cut and not recover.
QSize ElidedLine::sizeHint() const {
    return {fontMetrics().horizontalAdvance(full_), fontMetrics().height()};
}

void ElidedLine::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

Sentence* sheetTitle(const QString& text, const char* name) {
    Sentence* title = sheetTitle(text);
    title->setObjectName(QString::fromLatin1(name));
    return title;
}

void ElidedLine::elide() {
    // Cutting in the middle keeps both ends, such as the start of a path and its file name.
    setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, width()));
}

RoundedPanel::RoundedPanel(QColor fill, QColor outline, qreal radius, QWidget* parent)
    : QWidget(parent), fill_(std::move(fill)), outline_(std::move(outline)), radius_(radius) {}

// Unlike fitWindowSoon(), this lets adjustSize() change the width as well as the height. `content`
// is the timer's context, so nothing runs once it is gone.
void fitWindowLater(QWidget* content) {
    QTimer::singleShot(0, content, [content] {
        // Rows shown or hidden leave their room spread between the others otherwise.
        if (QWidget* holder = content->window(); holder != content) holder->adjustSize();
    });
}

void prominent(QPushButton* button) {
    const QString accent = ui::Style::accent().name();
    const QString onAccent = ui::Style::onAccent().name();
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %1; "
                       "border-radius: 5px; padding: 4px 14px; }"
                       "QPushButton:disabled { background: %3; color: %4; border-color: %3; }")
            .arg(accent, onAccent, separatorColour().name(), tertiaryColour().name()));
}

// Neither button is a default one, so Return pressed in a dialog's text field sets off neither.
// The row has no parent yet; the buttons get theirs when the caller puts it into a widget's
// layout.
QHBoxLayout* cancelAndPrimaryRow(QPushButton* cancel, QPushButton* primary) {
    for (QPushButton* button : {cancel, primary}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    prominent(primary);
    auto* row = new QHBoxLayout;
    row->addWidget(cancel);
    row->addStretch(1);
    row->addWidget(primary);
    return row;
}

void linkStyle(QPushButton* button) {
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 4px; }")
                              .arg(ui::Style::accent().name()));
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: %1;").arg(separatorColour().name()));
    return line;
}

void RoundedPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
    painter.fillPath(shape, fill_);
    // An invalid outline means none; warningPanel passes one.
    if (outline_.isValid()) painter.strokePath(shape, QPen(outline_, 1));
}

QLabel* symbolLabel(std::string_view symbol, int size, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(Symbols::pixmap(symbol, size, colour));
    // Symbols of 12, 14 and 16 all take a width of 18, so texts beside them start at the same
    // place from row to row.
    label->setFixedWidth(std::max(size, 18));
    label->setAlignment(Qt::AlignCenter);
    label->setAccessibleName({});
    // Clicks on the symbol go to the widget beneath it, as if the symbol weren't there.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// `layout` is an output: what it pointed to before is ignored, and it comes back as the panel's
// own layout, ready for the caller's widgets.
RoundedPanel* card(QVBoxLayout*& layout, QWidget* parent) {
    auto* panel = new RoundedPanel(controlBackground(), separatorColour(), 10, parent);
    layout = new QVBoxLayout(panel);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    return panel;
}

RoundedPanel* warningPanel(const QString& title, const QString& text, QWidget* parent) {
    QColor fill = attentionColour();
    // Drawn over whatever lies behind the panel, this gives a light tint and not a solid colour.
    fill.setAlphaF(0.12f);
    auto* panel = new RoundedPanel(fill, {}, 8, parent);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(6);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    head->addWidget(symbolLabel("exclamationmark.triangle.fill", 16, attentionColour()));
    auto* heading = new Sentence(title, FontRole::headline);
    heading->setObjectName(QStringLiteral("warningTitle"));
    head->addWidget(heading, 1);
    column->addLayout(head);
    auto* body = new Sentence(text, FontRole::callout, secondaryColour());
    body->setObjectName(QStringLiteral("warningText"));
    column->addWidget(body);
    return panel;
}

QWidget* factRow(const QString& label, const QString& value, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* name = new Sentence(label, FontRole::callout, secondaryColour());
    // The name stays on one line, so when the row is narrow it is the value that wraps.
    name->setWordWrap(false);
    line->addWidget(name, 0, Qt::AlignTop);
    line->addSpacing(20);
    line->addStretch(1);
    auto* shown = new Sentence(value, FontRole::callout);
    shown->setObjectName(QStringLiteral("factValue"));
    shown->setAlignment(Qt::AlignRight | Qt::AlignTop);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    shown->setMaximumWidth(420);
    // The value takes the width it needs, up to 420, before the space between: one line
    // when it fits, wrapping only when it does not.
    line->addWidget(shown, 100, Qt::AlignTop);
    return row;
}

// `content` must not belong to a widget or another layout yet, as addLayout takes it over.
QWidget* field(const QString& title, QLayout* content, QWidget* parent) {
    auto* section = new QWidget(parent);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(new Sentence(title, FontRole::headline));
    column->addLayout(content);
    return section;
}

// Draws nothing yet: the column stays empty until drawNow() or redraw() is called.
RedrawnColumn::RedrawnColumn(int spacing, std::function<void(QVBoxLayout*)> draw, QWidget* parent)
    : QWidget(parent), draw_(std::move(draw)), column_(new QVBoxLayout(this)) {
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(spacing);
}

// Clears first, so `draw_` gets an empty column and can add its rows from the start.
void RedrawnColumn::drawNow() {
    clearLayout(column_);
    draw_(column_);
}

// Several calls before the event loop runs again lead to one drawing. Queueing also lets a button
// inside the column ask for a redraw from its own click, without being taken out of the column
// while that click is still being handled.
void RedrawnColumn::redraw() {
    if (pending_) return;
    pending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Reset before drawing, so a redraw() called from within `draw_` queues another round
            // and isn't dropped.
            pending_ = false;
            drawNow();
        },
        Qt::QueuedConnection);
}

void clearLayout(QLayout* layout) {
    // takeAt hands the item over to the caller, who must delete it, and gives null once the layout
    // is empty.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            // Takes the widget out of its parent at once, so searches there no longer find it. Its
            // deletion waits for the event loop, since it may be the sender of the signal being
            // handled.
            widget->setParent(nullptr);
            widget->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            // A nested layout's widgets belong to the surrounding widget and would stay visible,
            // so they are cleared first. A layout is its own item, and the delete below destroys
            // it.
            clearLayout(inner);
        }
        delete item;
    }
}

QWidget* warningLine(const QString& text, QWidget* parent) {
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(symbolLabel("exclamationmark.triangle", 14, attentionColour()), 0, Qt::AlignTop);
    row->addWidget(new Sentence(text, FontRole::callout, attentionColour()), 1);
    return line;
}

RowOrColumn::RowOrColumn(int spacing, QWidget* parent) : QWidget(parent), spacing_(spacing) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void RowOrColumn::add(QWidget* control) {
    // Takes ownership of the control. setParent also hides it, so one added while this widget is
    // already on screen needs its own show().
    control->setParent(this);
    controls_.push_back(control);
    updateGeometry();
}

bool RowOrColumn::isRow() const {
    return rowWidth() <= width();
}

// Widths of 80, 100 and 60 with a spacing of 8 make 240 + 16 = 256. With no controls, max keeps
// the count of gaps from going below zero.
int RowOrColumn::rowWidth() const {
    int total = 0;
    for (const QWidget* control : controls_)
        total += control->sizeHint().width();
    return total + std::max(0, static_cast<int>(controls_.size()) - 1) * spacing_;
}

// One walk both measures and places, so the height promised to a layout matches what resizeEvent()
// does at that width. With the widths above, 256 gives a row and 255 a column; three controls 30
// high then start at 0, 38 and 76 and end at 106.
int RowOrColumn::arrange(int width, bool place) const {
    const bool row = rowWidth() <= width;
    int x = 0;
    int y = 0;
    int height = 0;
    for (QWidget* control : controls_) {
        const QSize size = control->sizeHint();
        if (row) {
            if (place) control->setGeometry(x, 0, size.width(), size.height());
            x += size.width() + spacing_;
            height = std::max(height, size.height());
        } else {
            // A control is narrowed to the width there is, but not stretched beyond what it wants.
            if (place) control->setGeometry(0, y, std::min(size.width(), width), size.height());
            y += size.height() + spacing_;
            // Leaves out the gap after the last control.
            height = y - spacing_;
        }
    }
    return height;
}

// Asks for the row's width, at which arrange() always chooses the row, so the column appears when
// there is less room than wanted.
QSize RowOrColumn::sizeHint() const {
    return {rowWidth(), arrange(rowWidth(), false)};
}

// As narrow as the widest control, which is where a column still shows them uncut.
QSize RowOrColumn::minimumSizeHint() const {
    int widest = 0;
    for (const QWidget* control : controls_)
        widest = std::max(widest, control->sizeHint().width());
    return {widest, arrange(widest, false)};
}

int RowOrColumn::heightForWidth(int width) const {
    return arrange(width, false);
}

void RowOrColumn::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange(width(), true);
}

ElidedLine* detailLine(const QString& text, const char* name, QWidget* parent) {
    auto* line = new ElidedLine(parent);
    line->setObjectName(QString::fromLatin1(name));
    // Font first, since setFullText() below measures and cuts the text with it.
    line->setFont(roleFont(FontRole::caption));
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, secondaryColour());
    line->setPalette(palette);
    line->setFullText(text);
    return line;
}

QWidget* labelledSentence(const QString& text, std::string_view symbol, FontRole role,
                          const QColor& colour, const char* name) {
    auto* label = new QWidget;
    label->setObjectName(QString::fromLatin1(name));
    auto* row = new QHBoxLayout(label);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(symbolLabel(symbol, role == FontRole::caption ? 12 : 14, colour), 0,
                   Qt::AlignTop);
    auto* sentence = new Sentence(text, role, colour);
    // The inner text is named after the whole: "note" gives "noteText", so both can be found
    // apart.
    sentence->setObjectName(QString::fromLatin1(name) + QStringLiteral("Text"));
    row->addWidget(sentence, 1);
    return label;
}

QToolButton* revealButton(QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    // The keyboard can reach the button, but a click doesn't take the focus from the field being
    // typed in.
    button->setFocusPolicy(Qt::TabFocus);
    showRevealed(button, false);
    return button;
}

// Icon and tip tell what the next press will do, not how things stand: revealed text gets the
// struck-out eye and "Hide". The field itself isn't touched; the caller switches that.
void showRevealed(QToolButton* button, bool revealed) {
    button->setIcon(Symbols::icon(revealed ? "eye.slash" : "eye", secondaryColour()));
    const QString tip = fixedText(revealed ? "Hide what you typed" : "Show what you typed");
    button->setToolTip(tip);
    button->setAccessibleName(tip);
}

}  // namespace tandrel::views
