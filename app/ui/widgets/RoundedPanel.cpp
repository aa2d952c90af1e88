/*
 * Paints its own background as an antialiased rounded rectangle, with colours and radius fixed at
 * construction.
 */
#include "app/ui/widgets/RoundedPanel.hpp"

#include <QPainter>
#include <QPainterPath>

#include <utility>

namespace tandrel::views {

RoundedPanel::RoundedPanel(QColor fill, QColor outline, qreal radius, QWidget* parent)
    : QWidget(parent), fill_(std::move(fill)), outline_(std::move(outline)), radius_(radius) {}

void RoundedPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset centres the one-pixel outline on whole pixels, so it stays sharp and is
    // not clipped.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
    painter.fillPath(shape, fill_);
    if (outline_.isValid()) painter.strokePath(shape, QPen(outline_, 1));
}

}  // namespace tandrel::views
