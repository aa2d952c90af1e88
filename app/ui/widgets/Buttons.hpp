#pragma once
// The buttons the screens share: the accent-filled main action, the link, the small
// button of a panel or row, the button that closes a sheet and the rows they stand in,
// and the button that shows or hides a typed secret.

#include <QString>

#include <functional>
#include <initializer_list>

class QHBoxLayout;
class QPushButton;
class QToolButton;
class QWidget;

namespace tandrel::views {

// The accent-filled style of a screen's one main action.
void prominent(QPushButton* button);
// The borderless, accent-coloured style of an action that reads as a link, `padding`
// around its title.
void linkStyle(QPushButton* button, int padding = 4);
// A small action button of a panel or row.
QPushButton* smallButton(const QString& title, const char* name, QWidget* parent = nullptr);

// Whether Return presses a sheet's closing button: a sheet that only shows something
// closes on it, one that acts leaves Return to what is typed or chosen in it.
enum class ReturnKey { ignored, presses };
// A button that closes a sheet ("Done", "Cancel"): titled `title`, named `name`, it
// calls `dismiss` (when the sheet was given one) for as long as `sheet` lives.
QPushButton* closingButton(const QString& title, const char* name, QWidget* sheet,
                           const std::function<void()>& dismiss,
                           ReturnKey returnKey = ReturnKey::ignored);
// A sheet's last row: `buttons` at the trailing edge, in their order.
QHBoxLayout* trailingButtons(std::initializer_list<QPushButton*> buttons);
// A form sheet's last row: `cancel` at the leading edge and the prominent `primary` at
// the trailing one. Neither answers Return, so that a form filled in by habit is not
// sent by the key that ends a field.
QHBoxLayout* cancelAndPrimaryRow(QPushButton* cancel, QPushButton* primary);

// The borderless button that shows or hides a typed secret.
QToolButton* revealButton(QWidget* parent = nullptr);
void showRevealed(QToolButton* button, bool revealed);

}  // namespace tandrel::views
