#include "app/ui/widgets/DisclosureButton.hpp"

#include <QAccessible>
#include <QAccessibleWidget>

namespace tandrel::views {
namespace {

// What the accessibility bus is told of a disclosure button: a button, expandable, and
// expanded while what it folds is shown; its name is its text unless it was given one.
class DisclosureAccessible final : public QAccessibleWidget {
public:
    explicit DisclosureAccessible(DisclosureButton* button)
        : QAccessibleWidget(button, QAccessible::Button) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = false;
        state.checked = false;
        state.expandable = true;
        state.expanded = button()->isExpanded();
        state.collapsed = !button()->isExpanded();
        return state;
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && button()->accessibleName().isEmpty())
            return button()->text();
        return QAccessibleWidget::text(kind);
    }
    QStringList actionNames() const override {
        return QStringList(pressAction()) + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == pressAction())
            button()->click();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    DisclosureButton* button() const { return static_cast<DisclosureButton*>(widget()); }
};

QAccessibleInterface* disclosureAccessible(const QString&, QObject* object) {
    if (auto* button = qobject_cast<DisclosureButton*>(object))
        return new DisclosureAccessible(button);
    return nullptr;
}

}  // namespace

DisclosureButton::DisclosureButton(QWidget* parent) : QToolButton(parent) {
    // Once for the whole program: Qt asks every factory installed for each widget.
    static const bool installed = [] {
        QAccessible::installFactory(disclosureAccessible);
        return true;
    }();
    (void)installed;
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setArrowType(Qt::RightArrow);
    connect(this, &QToolButton::clicked, this, [this] { setExpanded(!expanded_); });
}

void DisclosureButton::setExpanded(bool expanded) {
    if (expanded == expanded_) return;
    expanded_ = expanded;
    setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    QAccessible::State changed;
    changed.expanded = true;
    changed.collapsed = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
    Q_EMIT expandedChanged(expanded);
}

}  // namespace tandrel::views
