#pragma once
// The application's own accent colour and the colour drawn on it, for a light and a
// dark appearance. The appearance is read from a palette: a dark window background is
// the dark appearance; anything else takes the light values.

#include <QColor>
#include <QPalette>

namespace tandrel::ui::Style {

enum class Appearance { light, dark, other };

// Dark when the palette's window colour is darker than its text colour.
Appearance appearanceOf(const QPalette& palette);

QColor accent(Appearance appearance);
QColor onAccent(Appearance appearance);
// For the application's present palette.
QColor accent();
QColor onAccent();

}  // namespace tandrel::ui::Style
