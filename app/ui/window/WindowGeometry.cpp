/*
 * Works out window frames and content sizes by plain arithmetic on rectangles, with no state kept
 * between calls. Content sizes and frame sizes are handled apart: resizedContent deals with the
 * content alone and subtracts the chrome height itself, while the other rules take whole frames.
 * grown only swaps the size and leaves the clamping to fitted. A frame travels to the settings and
 * back as four JSON integers, and one bad field discards the whole frame.
 */
#include "app/ui/window/WindowGeometry.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace tandrel::shell {

QRect WindowGeometry::fitted(const QRect& frame, const QRect& available) {
    if (available.contains(frame)) return frame;
    // The size is cut before the position, so that subtracting it from the far edges can't give a
    // point before the area's start. For an area of 1000 by 800 at 0,0, a 400 by 300 frame at
    // 900,700 keeps its size and moves to 600,500.
    const int width = std::min(frame.width(), available.width());
    const int height = std::min(frame.height(), available.height());
    // The bottom edge is raised onto the area, then the top edge brought within it.
    const int bottomLimit = available.y() + available.height();
    int top = std::min(frame.y(), bottomLimit - height);
    top = std::max(top, available.y());
    const int rightLimit = available.x() + available.width();
    int left = std::max(frame.x(), available.x());
    left = std::min(left, rightLimit - width);
    return {left, top, width, height};
}

QRect WindowGeometry::firstFrame(const QSize& frameSize, const QRect& available) {
    const QRect room = available.adjusted(firstSpare, firstSpare, -firstSpare, -firstSpare);
    // An area under 48 points across leaves no room after the spare, so the size is raised to at
    // least 1 by 1.
    const QSize size = frameSize.boundedTo(room.size()).expandedTo(QSize(1, 1));
    QRect frame(QPoint(), size);
    frame.moveCenter(room.center());
    return frame;
}

std::optional<QSize> WindowGeometry::resizedContent(const QSize& content, const QSize& asked,
                                                    int chromeHeight,
                                                    std::optional<int> availableHeight) {
    const int targetHeight = availableHeight
                                 ? std::min(asked.height(), *availableHeight - chromeHeight)
                                 : asked.height();
    // Larger by a point is left alone (no resizing back and forth); smaller never is.
    const auto isClose = [](int present, int wanted) {
        // For a wanted 660, a present 660 or 661 counts as close, but 659 and 662 don't.
        return present >= wanted && present - wanted <= 1;
    };
    if (isClose(content.height(), targetHeight) && isClose(content.width(), asked.width()))
        return std::nullopt;
    return QSize(asked.width(), targetHeight);
}

QRect WindowGeometry::grown(const QRect& frame, const QSize& frameSize, const QRect& available) {
    return fitted(QRect(frame.topLeft(), frameSize), available);
}

nlohmann::json WindowGeometry::stored(const QRect& frame) {
    return {
        {"x", frame.x()}, {"y", frame.y()}, {"width", frame.width()}, {"height", frame.height()}};
}

std::optional<QRect> WindowGeometry::storedFrame(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    int sides[4] = {};
    int index = 0;
    for (const char* name : {"x", "y", "width", "height"}) {
        const auto found = value.find(name);
        if (found == value.end() || !found->is_number_integer()) return std::nullopt;
        const auto number = found->get<std::int64_t>();
        // Checked while still 64 bits wide, so the cast to int below can't alter the number.
        if (number < -100000 || number > 100000) return std::nullopt;
        sides[index++] = static_cast<int>(number);
    }
    // Only the sides must be positive; x and y may be negative.
    if (sides[2] <= 0 || sides[3] <= 0) return std::nullopt;
    return QRect(sides[0], sides[1], sides[2], sides[3]);
}

}  // namespace tandrel::shell
