/*
 * Fills the status views' look by position, so the values must stay in the order ui::WidgetLook
 * takes them; swapping two neighbours of the same type would still compile.
 */
#include "app/ui/widgets/WidgetLook.hpp"

#include "app/ui/widgets/Look.hpp"
#include "app/ui/widgets/Symbols.hpp"

#include <QApplication>

namespace tandrel::views {

ui::WidgetLook widgetLook() {
    return {[](std::string_view symbol, int size, const QColor& colour) {
                // An invalid colour, such as a default QColor(), falls back to the palette's
                // window text, read at each call.
                return Symbols::pixmap(symbol, size,
                                       colour.isValid()
                                           ? colour
                                           : QApplication::palette().color(QPalette::WindowText));
            },
            goodColour(),
            secondaryColour(),
            attentionColour(),
            roleFont(FontRole::title2),
            roleFont(FontRole::headline),
            roleFont(FontRole::caption),
            roleFont(FontRole::caption2)};
}

}  // namespace tandrel::views
