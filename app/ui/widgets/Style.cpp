/*
 * Picks the accent colour and the colour drawn on it from the lightness of a palette's window and
 * text; the overloads without an argument read the application's palette on each call, so nothing
 * is cached.
 */
#include "app/ui/widgets/Style.hpp"

#include <QGuiApplication>

namespace tandrel::ui {

Style::Appearance Style::appearanceOf(const QPalette& palette) {
    // Equal lightness counts as light.
    return palette.color(QPalette::Window).lightness() <
                   palette.color(QPalette::WindowText).lightness()
               ? Appearance::dark
               : Appearance::light;
}

QColor Style::accent(Appearance appearance) {
    return appearance == Appearance::dark ? QColor(0x79, 0xB2, 0xFF) : QColor(0x12, 0x67, 0xD9);
}

QColor Style::onAccent(Appearance appearance) {
    return appearance == Appearance::dark ? QColor(0x0B, 0x1B, 0x33) : QColor(Qt::white);
}

QColor Style::accent() {
    return accent(appearanceOf(QGuiApplication::palette()));
}

QColor Style::onAccent() {
    return onAccent(appearanceOf(QGuiApplication::palette()));
}

}  // namespace tandrel::ui
