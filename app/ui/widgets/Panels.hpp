#pragma once
// The boxes the screens are laid out in: the card, the orange notice, the
// label-and-value row and the titled section of the setup forms.

#include <QString>

class QLayout;
class QVBoxLayout;
class QWidget;

namespace tandrel::views {

class RoundedPanel;

// A card: content stacked 12 apart, padded 16, on the control background with a
// separator-coloured outline, corner radius 10. `layout` receives its content.
RoundedPanel* card(QVBoxLayout*& layout, QWidget* parent = nullptr);
// The orange notice panel: symbol and title, then the text.
RoundedPanel* warningPanel(const QString& title, const QString& text, QWidget* parent = nullptr);
// The label-and-value row: the label in the secondary colour, the value at the
// trailing edge, selectable, wrapping within 420 points when it does not fit.
QWidget* factRow(const QString& label, const QString& value, QWidget* parent = nullptr);
// A titled section of the setup forms: the title in the headline font over the
// content, 6 apart.
QWidget* field(const QString& title, QLayout* content, QWidget* parent = nullptr);

}  // namespace tandrel::views
