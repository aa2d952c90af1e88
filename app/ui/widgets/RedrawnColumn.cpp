/*
 * Merges redraw requests into one queued drawing: redraw() sets `pending_`, and the queued call
 * clears it and runs drawNow(), which empties the column and lets `draw_` refill it.
 */
#include "app/ui/widgets/RedrawnColumn.hpp"

#include "app/ui/widgets/Layout.hpp"

#include <QMetaObject>
#include <QVBoxLayout>

#include <utility>
#include <vector>

namespace tandrel::views {

RedrawnColumn::RedrawnColumn(int spacing, std::function<void(QVBoxLayout*)> draw, QWidget* parent)
    : QWidget(parent), draw_(std::move(draw)), column_(new QVBoxLayout(this)) {
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(spacing);
}

RedrawnColumn::~RedrawnColumn() {
    for (const auto& widget : released_)
        delete widget.data();
}

void RedrawnColumn::drawNow() {
    // Forgets widgets the event loop has already deleted; otherwise the list would grow with every
    // drawing.
    std::erase_if(released_, [](const auto& widget) { return widget.isNull(); });
    for (auto& widget : clearLayout(column_))
        released_.push_back(std::move(widget));
    draw_(column_);
}

void RedrawnColumn::redraw() {
    if (pending_) return;
    pending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared first, so a redraw() made from within `draw_` queues another drawing.
            pending_ = false;
            drawNow();
        },
        Qt::QueuedConnection);
}

}  // namespace tandrel::views
