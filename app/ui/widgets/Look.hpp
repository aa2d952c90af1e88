#pragma once
// The look every screen of the main window shares: fonts by role, sized in the
// desktop's proportion, and colours by role, mixed from the present palette.

#include <QColor>
#include <QFont>

namespace tandrel::views {

enum class FontRole { largeTitle, title2, title3, headline, body, callout, caption, caption2 };
QFont roleFont(FontRole role);
// A size given for a 13-point body text, in the desktop's proportion.
double points(double specified);

// Colours by role.
QColor secondaryColour();
QColor tertiaryColour();
QColor attentionColour();  // orange: what needs the user's attention
QColor goodColour();       // green: a confirmed, reassuring state
QColor controlBackground();
QColor separatorColour();

}  // namespace tandrel::views
