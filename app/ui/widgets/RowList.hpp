#pragma once
// Long lists drawn row by row: a list view over an item model that reads the rows
// from wherever the caller keeps them, and a delegate that paints only the rows in
// sight. A folder of 100,000 entries or 200,000 changes costs no more to show than
// ten rows: nothing is measured or built for a row that is not on the screen.
//
// A row is painted from parts (symbols, one-line texts, small push buttons) laid out
// by the delegate; a press on one of its buttons reaches the delegate's `press`.

#include <QAbstractListModel>
#include <QListView>
#include <QPixmap>
#include <QStyledItemDelegate>

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace tandrel::views {

// The rows' count and contents come from the caller; the model only passes them on.
class RowsModel final : public QAbstractListModel {
    Q_OBJECT
public:
    using Count = std::function<int()>;
    using Data = std::function<QVariant(int row, int role)>;
    RowsModel(Count count, Data data, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // The rows were replaced.
    void reset();
    // Every row may draw differently (the count is unchanged).
    void restyle();

private:
    Count count_;
    Data data_;
};

// Painting helpers for one row's parts, and the place of its trailing buttons.
class RowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    RowDelegate(int rowHeight, QObject* parent = nullptr);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // A symbol of the table, tinted, centred in `area` at `size` points.
    void symbol(QPainter* painter, const QRect& area, std::string_view name, int size,
                const QColor& colour) const;
    // One line of text in `area`, cut at the end (or in the middle) when it does not fit.
    static void line(QPainter* painter, const QRect& area, const QString& text, const QFont& font,
                     const QColor& colour,
                     Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter,
                     Qt::TextElideMode elide = Qt::ElideRight);
    // The width a one-line text needs in `font`.
    static int textWidth(const QString& text, const QFont& font);
    // A small push button titled `title`, its trailing edge at `right`.
    static QRect buttonRect(const QRect& row, int right, const QString& title);
    static void button(QPainter* painter, const QRect& area, const QString& title,
                       const QWidget* widget, bool pressed = false);
    static QFont smallFont();
    // The row the keyboard acts on, shaded while the list has the focus: a person moving
    // through the rows with the arrow keys sees where Return or Space would act.
    static void markCurrent(QPainter* painter, const QStyleOptionViewItem& option);

protected:
    int rowHeight_;

private:
    mutable std::map<std::string, QPixmap> pixmaps_;
};

// A list view fit for long lists: rows of one height, nothing measured ahead, a fixed
// height, scrolling up and down only.
QListView* rowList(QAbstractItemModel* model, RowDelegate* delegate, int height, const char* name,
                   QWidget* parent = nullptr);

// The keyboard's way to a list's row actions: Return, Enter and Space on the current
// row reach `pressed` with the row and the key, which says whether it took the key.
void answerRowKeys(QListView* list, std::function<bool(int row, int key)> pressed);

// A button title shown as written: an "&" is not taken for a shortcut mark.
QString literalTitle(const QString& text);

}  // namespace tandrel::views
