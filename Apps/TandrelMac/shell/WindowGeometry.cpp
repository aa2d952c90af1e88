/*
 * Pure arithmetic on rectangles and sizes for keeping windows on a screen. Edges are computed as
 * position plus size, because QRect's own bottom() and right() lie one less than that.
 */
#include "Apps/TandrelMac/shell/WindowGeometry.hpp"

#include <algorithm>
#include <cstdlib>

namespace tandrel::shell {

QRect WindowGeometry::fitted(const QRect& frame, const QRect& available) {
    if (available.contains(frame)) return frame;
    const int width = std::min(frame.width(), available.width());
    const int height = std::min(frame.height(), available.height());
    // The bottom edge is raised onto the area, then the top edge brought within it.
    const int bottomLimit = available.y() + available.height();
    // With an area from y 25 to 725, a frame at y 500 and 400 high goes to 325. One 900 high is
    // first cut to 700, so its top lands on 25.
    int top = std::min(frame.y(), bottomLimit - height);
    top = std::max(top, available.y());
    const int rightLimit = available.x() + available.width();
    int left = std::max(frame.x(), available.x());
    left = std::min(left, rightLimit - width);
    return {left, top, width, height};
}

std::optional<QSize> WindowGeometry::resizedContent(const QSize& content, const QSize& asked,
                                                    int chromeHeight,
                                                    std::optional<int> availableHeight) {
    // With 700 available and 50 of chrome, an asked height of 800 becomes 650; the width is not
    // limited here.
    const int targetHeight = availableHeight
                                 ? std::min(asked.height(), *availableHeight - chromeHeight)
                                 : asked.height();
    // Compared with the limited height, so content already at 650 stays put however much more is
    // asked, if its width matches.
    if (std::abs(content.height() - targetHeight) > 1 ||
        std::abs(content.width() - asked.width()) > 1)
        return QSize(asked.width(), targetHeight);
    return std::nullopt;
}

std::optional<QPoint> WindowGeometry::liftedOrigin(const QRect& frame, const QRect& available,
                                                   bool visible) {
    const int bottom = frame.y() + frame.height();
    const int availableBottom = available.y() + available.height();
    // A bottom edge exactly on the limit counts as inside and needs no move.
    if (!visible || bottom <= availableBottom) return std::nullopt;
    return QPoint(frame.x(), availableBottom - frame.height());
}

}  // namespace tandrel::shell
