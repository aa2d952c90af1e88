#pragma once
// Where a window goes on its screen, in screen coordinates (y grows downwards). Pure
// rules, so they are tested without a window manager.

#include <QRect>
#include <QSize>

#include <optional>

namespace tandrel::shell::WindowGeometry {

// The main window's content is never smaller than this; it has no maximum.
inline constexpr QSize minimumContent{560, 240};

// A window wholly inside the available area stays; otherwise it shrinks to fit the
// area and moves onto it, its top edge kept within the area first.
QRect fitted(const QRect& frame, const QRect& available);

// The content size a resize to `asked` gives: the height is kept within the available
// height less the window's chrome (when the screen is known); nothing when both sides
// are within 1 point of the present content, which then stays.
std::optional<QSize> resizedContent(const QSize& content, const QSize& asked, int chromeHeight,
                                    std::optional<int> availableHeight);

// A visible window whose bottom edge lies below the available area moves up until it
// meets it, keeping its left edge; nothing when it need not move.
std::optional<QPoint> liftedOrigin(const QRect& frame, const QRect& available, bool visible);

}  // namespace tandrel::shell::WindowGeometry
