/*
 * Styles and builds the screens' buttons and the rows they stand in. The two style functions
 * restyle a button the caller already has, while the others hand back a new button or row. Much of
 * the care goes into which button may answer Return in a dialog. revealButton takes its first look
 * from showRevealed, the same function that later switches it.
 */
#include "app/ui/widgets/Buttons.hpp"

#include "app/ui/widgets/Look.hpp"
#include "app/ui/widgets/Style.hpp"
#include "app/ui/widgets/Symbols.hpp"
#include "app/ui/widgets/Text.hpp"

#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>

namespace tandrel::views {
namespace {

// A button of the small control size: as wide as its title needs, not the style's
// wider minimum for push buttons.
class SmallButton final : public QPushButton {
public:
    using QPushButton::QPushButton;
    QSize sizeHint() const override {
        const QSize standard = QPushButton::sizeHint();
        // A button given a style sheet (the prominent ones) brings its own padding, which
        // the standard hint already holds; trimming it would cut the title.
        if (!styleSheet().isEmpty()) return standard;
        // The smaller width wins: a 40-pixel title against a standard hint of 80 gives 60, while a
        // 70-pixel title stays at 80 rather than growing to 90.
        return {std::min(standard.width(), fontMetrics().horizontalAdvance(text()) + 20),
                standard.height()};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }
};

}  // namespace

// The colours are written into the style sheet as they are at the call, so a later change of
// accent shows only after another call. Having a style sheet also exempts a SmallButton from its
// width trimming.
void prominent(QPushButton* button) {
    const QString accent = ui::Style::accent().name();
    const QString onAccent = ui::Style::onAccent().name();
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %1; "
                       "border-radius: 5px; padding: 4px 14px; }"
                       "QPushButton:disabled { background: %3; color: %4; border-color: %3; }")
            .arg(accent, onAccent, separatorColour().name(), tertiaryColour().name()));
}

void linkStyle(QPushButton* button, int padding) {
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: %2px; }")
                              .arg(ui::Style::accent().name())
                              .arg(padding));
}

QPushButton* smallButton(const QString& title, const char* name, QWidget* parent) {
    auto* button = new SmallButton(title, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFont(roleFont(FontRole::callout));
    button->setAutoDefault(false);
    // Fixed both ways, so a layout neither stretches nor squeezes the button away from its own
    // size hint.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

QPushButton* closingButton(const QString& title, const char* name, QWidget* sheet,
                           const std::function<void()>& dismiss, ReturnKey returnKey) {
    auto* button = new QPushButton(title);
    button->setObjectName(QString::fromLatin1(name));
    // A push button inside a dialog is auto-default from the start and would answer Return once
    // focused, so ignoring the key means switching that off, not merely leaving the default unset.
    if (returnKey == ReturnKey::presses)
        button->setDefault(true);
    else
        button->setAutoDefault(false);
    QObject::connect(button, &QPushButton::clicked, sheet, [&dismiss] {
        if (dismiss) dismiss();
    });
    return button;
}

QHBoxLayout* trailingButtons(std::initializer_list<QPushButton*> buttons) {
    auto* row = new QHBoxLayout;
    // The stretch comes first and takes all the spare width, which pushes the buttons to the
    // trailing edge.
    row->addStretch(1);
    for (QPushButton* button : buttons)
        row->addWidget(button);
    return row;
}

QHBoxLayout* cancelAndPrimaryRow(QPushButton* cancel, QPushButton* primary) {
    // Both flags matter: auto-default would let focus promote a button, and default may have been
    // set before the button came here.
    for (QPushButton* button : {cancel, primary}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    prominent(primary);
    auto* row = new QHBoxLayout;
    row->addWidget(cancel);
    row->addStretch(1);
    row->addWidget(primary);
    return row;
}

QToolButton* revealButton(QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    // Reached by Tab but not focused by a click, so a click leaves the typing focus in the field.
    button->setFocusPolicy(Qt::TabFocus);
    showRevealed(button, false);
    return button;
}

// Changes only the button's look; showing or hiding the text itself is up to the caller. Icon and
// tip name what the next press does, not the present state.
void showRevealed(QToolButton* button, bool revealed) {
    button->setIcon(Symbols::icon(revealed ? "eye.slash" : "eye", secondaryColour()));
    const QString tip = fixedText(revealed ? "Hide what you typed" : "Show what you typed");
    button->setToolTip(tip);
    button->setAccessibleName(tip);
}

}  // namespace tandrel::views
