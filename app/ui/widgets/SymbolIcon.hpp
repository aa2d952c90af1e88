#pragma once
// The few symbol images the shell draws itself (a shield with a tick, with an
// exclamation mark, or plain; two turning arrows; a padlock), so they never go
// missing from a desktop's icon theme.

#include <QColor>
#include <QIcon>
#include <QPixmap>

#include <string_view>

namespace tandrel::shell::SymbolIcon {

// The symbol by its name ("checkmark.shield.fill", "arrow.triangle.2.circlepath",
// "exclamationmark.shield.fill", "shield", "lock.fill"), `size` pixels square.
QPixmap pixmap(std::string_view symbol, int size, const QColor& colour);
QIcon icon(std::string_view symbol, const QColor& colour);

}  // namespace tandrel::shell::SymbolIcon
