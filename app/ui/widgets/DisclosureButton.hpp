#pragma once
// The control that shows or hides what lies under it: an arrow and a line of text, which
// may count what is inside ("3 of 4 on"). It tells the accessibility bus what it shows:
// a button that expands, and whether it is expanded. A check box would read its tick as
// "on", though what it names may all be off.

#include <QToolButton>

namespace tandrel::views {

class DisclosureButton final : public QToolButton {
    Q_OBJECT
public:
    explicit DisclosureButton(QWidget* parent = nullptr);

    bool isExpanded() const { return expanded_; }
    // Turns the arrow and tells the accessibility bus; expandedChanged only on a change.
    void setExpanded(bool expanded);

Q_SIGNALS:
    void expandedChanged(bool expanded);

private:
    bool expanded_ = false;
};

}  // namespace tandrel::views
