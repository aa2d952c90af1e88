/*
 * Sizes a sheet from its column's height at the sheet's fixed width, and fits the surrounding
 * window to it. A derived sheet calls makeColumn first, since the hints read that layout; after
 * adding or removing lines it calls fitWindowSoon.
 */
#include "app/ui/widgets/FittedSheet.hpp"

#include <QLayout>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tandrel::views {

void keepOnScreen(QWidget& window) {
    const QScreen* screen = window.screen();
    if (!screen) return;
    const QRect room = screen->availableGeometry();
    const QRect frame = window.frameGeometry();
    const int over = frame.bottom() - room.bottom();
    if (over <= 0) return;
    // Never moves the top above the screen's: a window 61 too low with 40 free above it moves up
    // by 40 only.
    const int up = std::min(over, std::max(frame.top() - room.top(), 0));
    if (up > 0) window.move(frame.left(), frame.top() - up);
}

FittedSheet::FittedSheet(int width, QWidget* parent) : QWidget(parent) {
    setFixedWidth(width);
}

QSize FittedSheet::sizeHint() const {
    return minimumSizeHint();
}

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

void FittedSheet::fitWindowSoon() {
    // The zero timer waits for the event loop, and is dropped if the sheet is destroyed first.
    QTimer::singleShot(0, this, [this] {
        updateGeometry();
        QWidget* shown = window();
        // A sheet that is its own window has no outer layout to measure. Otherwise the outer
        // layout is activated before it is asked for a height, and the width stays as it is.
        if (QLayout* outer = shown->layout(); outer && shown != this) {
            outer->activate();
            shown->resize(shown->width(), outer->totalHeightForWidth(shown->width()));
            keepOnScreen(*shown);
        }
    });
}

}  // namespace tandrel::views
