#include "app/ui/widgets/RedrawnColumn.hpp"

#include "app/ui/widgets/Layout.hpp"

#include <QMetaObject>
#include <QVBoxLayout>

#include <utility>

namespace tandrel::views {

RedrawnColumn::RedrawnColumn(int spacing, std::function<void(QVBoxLayout*)> draw, QWidget* parent)
    : QWidget(parent), draw_(std::move(draw)), column_(new QVBoxLayout(this)) {
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(spacing);
}

void RedrawnColumn::drawNow() {
    clearLayout(column_);
    draw_(column_);
}

void RedrawnColumn::redraw() {
    if (pending_) return;
    pending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            pending_ = false;
            drawNow();
        },
        Qt::QueuedConnection);
}

}  // namespace tandrel::views
