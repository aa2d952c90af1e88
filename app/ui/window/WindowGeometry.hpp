#pragma once
// Where a window goes on its screen, in screen coordinates (y grows downwards). Pure
// rules, so they are tested without a window manager.

#include <QMargins>
#include <QRect>
#include <QSize>
#include <nlohmann/json.hpp>

#include <optional>

namespace tandrel::shell::WindowGeometry {

// The main window's content is never smaller than this; it has no maximum.
inline constexpr QSize minimumContent{560, 240};

// Room a window opening where nothing was remembered leaves on every side of its frame.
inline constexpr int firstSpare = 24;

// The frame a window's manager adds around the content before it says how much it
// adds (a title bar above, thin borders elsewhere): generous, so the first frame is
// inside the area whatever the manager draws.
inline constexpr QMargins chromeAllowance{4, 40, 4, 4};

// Where a window opens when nothing was remembered: its frame of `frameSize` (chrome
// included), no larger than the available area less `firstSpare` on every side,
// centred on that area.
QRect firstFrame(const QSize& frameSize, const QRect& available);

// A window wholly inside the available area stays; otherwise it shrinks to fit the
// area and moves onto it, its top edge kept within the area first.
QRect fitted(const QRect& frame, const QRect& available);

// The content size a resize to `asked` gives: the height is kept within the available
// height less the window's chrome (when the screen is known); nothing when the present
// content is already as large, or at most 1 point larger, on both sides. Content
// smaller than asked always grows, so a pane never scrolls for a point or two.
std::optional<QSize> resizedContent(const QSize& content, const QSize& asked, int chromeHeight,
                                    std::optional<int> availableHeight);

// Where a window grown (or shrunk) to `frameSize` from `frame` goes: it keeps its top
// left corner where the area allows, and moves up and left, or shrinks, to stay wholly
// inside the available area.
QRect grown(const QRect& frame, const QSize& frameSize, const QRect& available);

// A remembered frame as stored in the settings, and back; nothing for a stored value
// that is not one.
nlohmann::json stored(const QRect& frame);
std::optional<QRect> storedFrame(const nlohmann::json& value);

}  // namespace tandrel::shell::WindowGeometry
