/*
 * Draws a small set of symbols with QPainter and bundles them into icons. Shapes are given as
 * fractions of the side length, so the same coordinates serve every size, while pen widths have a
 * floor that keeps lines from thinning out in small pictures. icon() calls pixmap() once for each
 * of its sizes, so each is drawn anew rather than scaled.
 */
#include "app/ui/widgets/SymbolIcon.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPen>

namespace tandrel::shell {
namespace {

QPainterPath shield(qreal s) {
    QPainterPath path;
    path.moveTo(0.5 * s, 0.06 * s);
    path.lineTo(0.88 * s, 0.2 * s);
    path.cubicTo(0.88 * s, 0.62 * s, 0.7 * s, 0.82 * s, 0.5 * s, 0.94 * s);
    path.cubicTo(0.3 * s, 0.82 * s, 0.12 * s, 0.62 * s, 0.12 * s, 0.2 * s);
    path.closeSubpath();
    return path;
}

}  // namespace

QPixmap SymbolIcon::pixmap(std::string_view symbol, int size, const QColor& colour) {
    QPixmap image(size, size);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // At 16 pixels, 0.09 of the side is 1.44, so the floor of 1.5 applies; at 32 the pen is 2.88
    // wide.
    QPen line(colour, std::max<qreal>(1.5, s * 0.09), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    QPen cutOut(Qt::white, std::max<qreal>(1.5, s * 0.1), Qt::SolidLine, Qt::RoundCap,
                Qt::RoundJoin);
    if (symbol == "checkmark.shield.fill" || symbol == "exclamationmark.shield.fill") {
        painter.fillPath(shield(s), colour);
        painter.setPen(cutOut);
        if (symbol == "checkmark.shield.fill") {
            painter.drawPolyline(
                QPolygonF{{0.32 * s, 0.5 * s}, {0.45 * s, 0.63 * s}, {0.68 * s, 0.36 * s}});
        } else {
            painter.drawLine(QPointF(0.5 * s, 0.28 * s), QPointF(0.5 * s, 0.56 * s));
            // The pen's round cap turns the point into a dot as wide as the stroke.
            painter.drawPoint(QPointF(0.5 * s, 0.72 * s));
        }
    } else if (symbol == "arrow.triangle.2.circlepath") {
        painter.setPen(line);
        const QRectF ring(0.18 * s, 0.18 * s, 0.64 * s, 0.64 * s);
        // Angles are in sixteenths of a degree, counter-clockwise from three o'clock: the arcs run
        // from 20 to 160 and from 200 to 340 degrees, leaving 40-degree gaps at the right and left
        // for the arrowheads.
        painter.drawArc(ring, 20 * 16, 140 * 16);
        painter.drawArc(ring, 200 * 16, 140 * 16);
        painter.setBrush(colour);
        painter.setPen(Qt::NoPen);
        painter.drawPolygon(
            QPolygonF{{0.06 * s, 0.42 * s}, {0.3 * s, 0.42 * s}, {0.18 * s, 0.58 * s}});
        painter.drawPolygon(
            QPolygonF{{0.94 * s, 0.58 * s}, {0.7 * s, 0.58 * s}, {0.82 * s, 0.42 * s}});
    } else if (symbol == "lock.fill") {
        painter.setPen(line);
        // The half ellipse ends at y = 0.1 + 0.5 / 2 = 0.35, where the straight sides take over
        // down to the body's top at 0.45.
        painter.drawArc(QRectF(0.3 * s, 0.1 * s, 0.4 * s, 0.5 * s), 0, 180 * 16);
        painter.drawLine(QPointF(0.3 * s, 0.35 * s), QPointF(0.3 * s, 0.45 * s));
        painter.drawLine(QPointF(0.7 * s, 0.35 * s), QPointF(0.7 * s, 0.45 * s));
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawRoundedRect(QRectF(0.2 * s, 0.45 * s, 0.6 * s, 0.45 * s), 0.08 * s, 0.08 * s);
    } else {  // "shield" and anything unknown: the outline
        painter.setPen(line);
        painter.drawPath(shield(s));
    }
    return image;
}

QIcon SymbolIcon::icon(std::string_view symbol, const QColor& colour) {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(pixmap(symbol, size, colour));
    return icon;
}

}  // namespace tandrel::shell
