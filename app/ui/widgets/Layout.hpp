#pragma once
// Helpers for laying screens out: dividers, emptying a layout that is drawn afresh, and
// fitting a sheet's window to what it shows now.

#include <QPointer>
#include <QWidget>

#include <vector>

class QFrame;
class QLayout;

namespace tandrel::views {

// A thin horizontal line in the separator colour.
QFrame* divider(QWidget* parent = nullptr);
// The line between the rows of a list: one pixel high, in the separator colour,
// named `name`.
QFrame* rowDivider(const char* name);
// A thin horizontal line in the style's mid tone, named `name` when given.
QFrame* midToneDivider(const char* name = nullptr);

// Empties a layout that is drawn afresh: its widgets leave the screen at once and are
// deleted once control returns to the event loop. Returns them, for an owner that may
// go before that turn comes (a run without an event loop never reaches it).
std::vector<QPointer<QWidget>> clearLayout(QLayout* layout);
// Once control returns to the event loop, fits the window holding `content` (a sheet's
// dialog) to what it shows now; nothing for a widget that is its own window.
void fitWindowLater(QWidget* content);

}  // namespace tandrel::views
