#include "app/ui/widgets/Sentence.hpp"

#include <QPalette>

namespace tandrel::views {

Sentence::Sentence(const QString& text, FontRole role, QColor colour, QWidget* parent)
    : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setFont(roleFont(role));
    setText(text);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Its height follows its width, so the layouts around it give it the lines it needs.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    if (colour.isValid()) setColour(colour);
}

void Sentence::setColour(const QColor& colour) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, colour);
    setPalette(palette);
}

}  // namespace tandrel::views
