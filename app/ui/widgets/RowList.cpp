/*
 * Shows long lists without a widget per row. The view asks RowsModel, which forwards to the
 * caller's functions and keeps no rows, so the caller must change its rows first and then call
 * reset() or restyle(). RowDelegate gives a fixed row height and painting helpers for a subclass
 * to compose. rowList() ties model and delegate to a view, and answerRowKeys() adds key handling
 * through an event filter.
 */
#include "app/ui/widgets/RowList.hpp"

#include "app/ui/widgets/Look.hpp"
#include "app/ui/widgets/Symbols.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

namespace tandrel::views {

RowsModel::RowsModel(Count count, Data data, QObject* parent)
    : QAbstractListModel(parent), count_(std::move(count)), data_(std::move(data)) {}

int RowsModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : count_();
}

QVariant RowsModel::data(const QModelIndex& index, int role) const {
    // The count is asked again here, so an index left from before the caller's rows shrank gives
    // an empty value and never reaches `data_`.
    if (!index.isValid() || index.row() >= count_()) return {};
    return data_(index.row(), role);
}

// Nothing happens between the two calls because the rows live with the caller. Views drop their
// current row and scroll state built on the old rows and read the count anew.
void RowsModel::reset() {
    beginResetModel();
    endResetModel();
}

void RowsModel::restyle() {
    const int rows = rowCount();
    // With no rows, index(0) and index(-1) would be invalid, so no signal is sent.
    if (rows > 0) Q_EMIT dataChanged(index(0), index(rows - 1));
}

RowDelegate::RowDelegate(int rowHeight, QObject* parent)
    : QStyledItemDelegate(parent), rowHeight_(rowHeight) {}

QSize RowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), rowHeight_};
}

void RowDelegate::markCurrent(QPainter* painter, const QStyleOptionViewItem& option) {
    // The list sets the focus state on its current row only, and only while it has the
    // focus.
    if (!(option.state & QStyle::State_HasFocus)) return;
    QColor shade = option.palette.color(QPalette::Active, QPalette::Highlight);
    // 56 of 255 is about 22 percent, so whatever was painted in the row before still shows
    // through.
    shade.setAlpha(56);
    painter->fillRect(option.rect, shade);
}

void RowDelegate::symbol(QPainter* painter, const QRect& area, std::string_view name, int size,
                         const QColor& colour) const {
    // Drawn for every visible row on every repaint: each tinted picture is made once.
    const std::string key = std::string(name) + '|' + colour.name(QColor::HexArgb).toStdString() +
                            '|' + std::to_string(size);
    // The key joins name, colour with alpha, and size, so a new tint or size makes a new picture.
    // Entries are never removed, so the map grows with the number of different combinations.
    auto found = pixmaps_.find(key);
    if (found == pixmaps_.end())
        found = pixmaps_.emplace(key, Symbols::pixmap(name, size, colour)).first;
    const QPixmap& picture = found->second;
    // On a dense screen the picture holds more pixels than it covers; centring needs the covered
    // size. A picture 14 wide in an area 20 wide at x 10 is drawn at 13.
    const QSize shown = picture.deviceIndependentSize().toSize();
    const QPoint at(area.x() + (area.width() - shown.width()) / 2,
                    area.y() + (area.height() - shown.height()) / 2);
    painter->drawPixmap(at, picture);
}

void RowDelegate::line(QPainter* painter, const QRect& area, const QString& text, const QFont& font,
                       const QColor& colour, Qt::Alignment alignment, Qt::TextElideMode elide) {
    // Saved and restored so that this font and pen do not carry over to the next part painted.
    painter->save();
    painter->setFont(font);
    painter->setPen(colour);
    const QString shown = painter->fontMetrics().elidedText(text, elide, area.width());
    painter->drawText(area, static_cast<int>(alignment | Qt::TextSingleLine), shown);
    painter->restore();
}

int RowDelegate::textWidth(const QString& text, const QFont& font) {
    // A little slack: the painter's device may round the advances differently.
    return QFontMetrics(font).horizontalAdvance(text) + 4;
}

QFont RowDelegate::smallFont() {
    return roleFont(FontRole::callout);
}

// Painting and hit testing should both take the place from here so that they agree. In a row 28
// high at y 0, with `right` at 300, a title 40 wide and a font 16 high, the button is 60 by 24 at
// x 240, y 2.
QRect RowDelegate::buttonRect(const QRect& row, int right, const QString& title) {
    const QFontMetrics metrics(smallFont());
    const int width = metrics.horizontalAdvance(title) + 20;
    const int height = std::min(row.height() - 4, metrics.height() + 8);
    return {right - width, row.y() + (row.height() - height) / 2, width, height};
}

void RowDelegate::button(QPainter* painter, const QRect& area, const QString& title,
                         const QWidget* widget, bool pressed) {
    QStyleOptionButton option;
    option.rect = area;
    option.text = title;
    option.state = QStyle::State_Enabled | QStyle::State_Raised;
    if (pressed) option.state |= QStyle::State_Sunken;
    option.fontMetrics = QFontMetrics(smallFont());
    painter->save();
    painter->setFont(smallFont());
    // Uses the list's own style where there is one, so the painted button matches the real ones
    // around it.
    const QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_PushButton, &option, painter, widget);
    painter->restore();
}

QListView* rowList(QAbstractItemModel* model, RowDelegate* delegate, int height, const char* name,
                   QWidget* parent) {
    auto* list = new QListView(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setModel(model);
    list->setItemDelegate(delegate);
    // The view does not take ownership of a delegate, so it is made a child here and dies with the
    // list; it should therefore serve one list. The model is not taken over, and the caller must
    // keep it alive.
    delegate->setParent(list);
    // Lets the view measure one row and use that height for all, which holds because sizeHint()
    // ignores the index.
    list->setUniformItemSizes(true);
    list->setLayoutMode(QListView::SinglePass);
    // The current row still moves with the arrow keys without a selection, and it is what
    // markCurrent() and RowKeys work from.
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Move events then arrive with no button held down.
    list->setMouseTracking(true);
    list->setFixedHeight(height);
    return list;
}

namespace {

// Sees the list's key presses before the list does. Returning true stops the event there;
// returning false lets the list handle it as usual, which is what happens for other keys and when
// no row is current. The answer of `pressed_` is passed on as that result.
class RowKeys final : public QObject {
public:
    RowKeys(QListView* list, std::function<bool(int, int)> pressed)
        : QObject(list), list_(list), pressed_(std::move(pressed)) {
        list->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Space && key != Qt::Key_Return && key != Qt::Key_Enter) return false;
        const QModelIndex current = list_->currentIndex();
        if (!current.isValid()) return false;
        return pressed_(current.row(), key);
    }

private:
    QListView* list_;
    std::function<bool(int, int)> pressed_;
};

}  // namespace

void answerRowKeys(QListView* list, std::function<bool(int row, int key)> pressed) {
    // Owned by the list, so the pointer need not be kept. A second call adds another filter, and
    // the one added last is asked first.
    new RowKeys(list, std::move(pressed));
}

// "Save & close" becomes "Save && close", which a button draws with a single "&". Apply it once,
// since a second pass would double the marks again.
QString literalTitle(const QString& text) {
    QString doubled = text;
    doubled.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return doubled;
}

}  // namespace tandrel::views
