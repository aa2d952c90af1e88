/*
 * Keeps the whole text apart from the label's visible text and cuts it anew whenever the text or
 * the width changes.
 */
#include "app/ui/widgets/ElidedLine.hpp"

#include "app/ui/widgets/Text.hpp"

#include <QResizeEvent>

namespace tandrel::views {

ElidedLine::ElidedLine(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    // Ignored lets the layout go below the hint, down to nothing.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLine::setFullText(const QString& text) {
    full_ = text;
    setToolTip(plainToolTip(text));
    elide();
    updateGeometry();
}

QSize ElidedLine::minimumSizeHint() const {
    return {0, fontMetrics().height()};
}

// Measured on the whole text, not the cut one, so a shortened line still asks for its full width.
QSize ElidedLine::sizeHint() const {
    return {fontMetrics().horizontalAdvance(full_), fontMetrics().height()};
}

void ElidedLine::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLine::elide() {
    setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, width()));
}

}  // namespace tandrel::views
