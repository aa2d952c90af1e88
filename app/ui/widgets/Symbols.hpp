#pragma once
// The symbols the windows draw, by the names the views use ("exclamationmark.triangle",
// "externaldrive.fill", "eye", ...), each mapped to an icon of the freedesktop icon
// theme the install script provides (Adwaita) and tinted in the colour asked for.
// A name without an icon, or an icon the theme lacks, draws a plain dot: a symbol
// never goes missing, and no text depends on one.

#include <QColor>
#include <QIcon>
#include <QPixmap>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::views::Symbols {

// The theme icon standing for the symbol; nothing for a name the table lacks.
std::optional<std::string> themeName(std::string_view symbol);
// Every symbol name of the table.
const std::vector<std::string>& names();
// Whether the theme gave a picture for the symbol (rather than the plain dot).
bool hasThemeIcon(std::string_view symbol);
QPixmap pixmap(std::string_view symbol, int size, const QColor& colour);
QIcon icon(std::string_view symbol, const QColor& colour);
// The same, drawn in `selectedColour` where its row is selected, so that it stands out
// against the selection's highlight.
QIcon icon(std::string_view symbol, const QColor& colour, const QColor& selectedColour);

}  // namespace tandrel::views::Symbols
