#pragma once
// The application's own icon, the one the package installs for the desktop, built
// into the program so that a window (and the screenshot run) has it wherever it runs.

#include <QIcon>

namespace tandrel::views {

// Empty where the system cannot draw it (no SVG image plugin).
QIcon applicationIcon();

}  // namespace tandrel::views
