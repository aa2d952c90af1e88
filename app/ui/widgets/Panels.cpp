/*
 * Assembles the boxes of a screen from panels, sentences and plain box layouts. Each function
 * returns the outer widget, which owns the parts laid out in it, so a caller has just that one to
 * place or delete. Margins are set to zero on the plain rows and sections, leaving the padding to
 * whatever box holds them.
 */
#include "app/ui/widgets/Panels.hpp"

#include "app/ui/widgets/Labels.hpp"
#include "app/ui/widgets/Look.hpp"
#include "app/ui/widgets/RoundedPanel.hpp"
#include "app/ui/widgets/Sentence.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tandrel::views {

RoundedPanel* card(QVBoxLayout*& layout, QWidget* parent) {
    auto* panel = new RoundedPanel(controlBackground(), separatorColour(), 10, parent);
    // Built on the panel, so the layout is already installed and owned by it; the caller adds
    // content and must not delete it or set it again.
    layout = new QVBoxLayout(panel);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    return panel;
}

RoundedPanel* warningPanel(const QString& title, const QString& text, QWidget* parent) {
    QColor fill = attentionColour();
    // At 12 percent the orange is a tint that lets the background through, keeping the text
    // readable.
    fill.setAlphaF(0.12f);
    // The empty colour is invalid, which RoundedPanel takes as no outline.
    auto* panel = new RoundedPanel(fill, {}, 8, parent);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(6);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    head->addWidget(symbolLabel("exclamationmark.triangle.fill", 16, attentionColour()));
    auto* heading = new Sentence(title, FontRole::headline);
    heading->setObjectName(QStringLiteral("warningTitle"));
    head->addWidget(heading, 1);
    // `head` had no widget until now; joining the column makes the panel the parent of its symbol
    // and heading.
    column->addLayout(head);
    auto* body = new Sentence(text, FontRole::callout, secondaryColour());
    body->setObjectName(QStringLiteral("warningText"));
    column->addWidget(body);
    return panel;
}

QWidget* factRow(const QString& label, const QString& value, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* name = new Sentence(label, FontRole::callout, secondaryColour());
    // The label stays on one line, so in a narrow row the value is the side that wraps.
    name->setWordWrap(false);
    line->addWidget(name, 0, Qt::AlignTop);
    line->addSpacing(20);
    // Takes the width left over once the value has reached its maximum, which keeps the value at
    // the trailing edge.
    line->addStretch(1);
    auto* shown = new Sentence(value, FontRole::callout);
    shown->setObjectName(QStringLiteral("factValue"));
    shown->setAlignment(Qt::AlignRight | Qt::AlignTop);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    shown->setMaximumWidth(420);
    // The value takes the width it needs, up to 420, before the space between: one line
    // when it fits, wrapping only when it does not.
    line->addWidget(shown, 100, Qt::AlignTop);
    return row;
}

QWidget* field(const QString& title, QLayout* content, QWidget* parent) {
    auto* section = new QWidget(parent);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(new Sentence(title, FontRole::headline));
    // The section takes over `content` and the widgets in it, so the layout must not already
    // belong to another widget or layout.
    column->addLayout(content);
    return section;
}

}  // namespace tandrel::views
