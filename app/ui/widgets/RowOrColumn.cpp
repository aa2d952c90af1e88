/*
 * Lays out child widgets at their size hints, side by side when they fit and stacked otherwise.
 * arrange() serves both measuring and placing: the size hints and heightForWidth() call it without
 * moving anything, and resizeEvent() calls it to set the geometry, so the height reported for a
 * width follows the same row-or-column choice as the placement.
 */
#include "app/ui/widgets/RowOrColumn.hpp"

#include <QResizeEvent>

#include <algorithm>

namespace tandrel::views {

RowOrColumn::RowOrColumn(int spacing, QWidget* parent) : QWidget(parent), spacing_(spacing) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void RowOrColumn::add(QWidget* control) {
    control->setParent(this);
    controls_.push_back(control);
    updateGeometry();
}

bool RowOrColumn::isRow() const {
    return rowWidth() <= width();
}

int RowOrColumn::rowWidth() const {
    int total = 0;
    for (const QWidget* control : controls_)
        total += control->sizeHint().width();
    // The cast comes before the subtraction because size() is unsigned; with no controls the gap
    // count is -1, raised to 0. Widths 80 and 60 with spacing 10 give 150.
    return total + std::max(0, static_cast<int>(controls_.size()) - 1) * spacing_;
}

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
            if (place) control->setGeometry(0, y, std::min(size.width(), width), size.height());
            y += size.height() + spacing_;
            // y already includes the gap for a next control: heights 20 and 30 with spacing 10
            // leave y at 70, and the height is 60.
            height = y - spacing_;
        }
    }
    return height;
}

QSize RowOrColumn::sizeHint() const {
    return {rowWidth(), arrange(rowWidth(), false)};
}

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

}  // namespace tandrel::views
