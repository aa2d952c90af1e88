/*
 * Derives the shared fonts and colours from the application's font and palette, read afresh on
 * each call. Sizes go through points(), and the secondary, tertiary and separator colours through
 * mixed(), which fades the text colour towards the window's. The attention and good colours are
 * fixed and do not follow the palette.
 */
#include "app/ui/widgets/Look.hpp"

#include <QApplication>
#include <QPalette>

#include <algorithm>

namespace tandrel::views {

double points(double specified) {
    // The sizes are given for a 13-point body text; they keep their proportions to the
    // desktop's own text size, so labels match the buttons and fields beside them.
    const double body = std::max(QApplication::font().pointSizeF(), 10.0);
    // With an 11-point desktop font, 13 gives 11 and 10 gives about 8.5. A font sized in pixels
    // reports -1 points, which the lower limit of 10 above absorbs.
    return std::max(specified * body / 13.0, 7.5);
}

QFont roleFont(FontRole role) {
    QFont font = QApplication::font();
    switch (role) {
        case FontRole::largeTitle:
            font.setPointSizeF(points(22));
            break;
        case FontRole::title2:
            font.setPointSizeF(points(17));
            break;
        case FontRole::title3:
            font.setPointSizeF(points(15));
            break;
        case FontRole::headline:
            font.setPointSizeF(points(13));
            font.setBold(true);
            break;
        case FontRole::body:
            font.setPointSizeF(points(13));
            break;
        case FontRole::callout:
            font.setPointSizeF(points(12));
            break;
        // Both captions share one size; the roles differ in name alone.
        case FontRole::caption:
        case FontRole::caption2:
            font.setPointSizeF(points(10));
            break;
    }
    return font;
}

namespace {
QColor textColour() {
    return QApplication::palette().color(QPalette::WindowText);
}
QColor mixed(const QColor& colour, float share) {
    const QColor back = QApplication::palette().color(QPalette::Window);
    return QColor::fromRgbF(colour.redF() * share + back.redF() * (1 - share),
                            colour.greenF() * share + back.greenF() * (1 - share),
                            colour.blueF() * share + back.blueF() * (1 - share));
}
}  // namespace

QColor secondaryColour() {
    return mixed(textColour(), 0.62f);
}
QColor tertiaryColour() {
    return mixed(textColour(), 0.45f);
}
QColor attentionColour() {
    return {0xC9, 0x5F, 0x00};
}
QColor goodColour() {
    return {0x1E, 0x8E, 0x3E};
}
QColor controlBackground() {
    return QApplication::palette().color(QPalette::Base);
}
QColor separatorColour() {
    return mixed(textColour(), 0.18f);
}

}  // namespace tandrel::views
