#include "app/ui/widgets/FittedSheet.hpp"

#include <QLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace tandrel::views {

FittedSheet::FittedSheet(int width, QWidget* parent) : QWidget(parent) {
    setFixedWidth(width);
}

QSize FittedSheet::sizeHint() const {
    return minimumSizeHint();
}

QSize FittedSheet::minimumSizeHint() const {
    const QLayout* column = layout();
    if (!column) return QWidget::minimumSizeHint();
    return {width(), column->totalHeightForWidth(width())};
}

QVBoxLayout* FittedSheet::makeColumn(int padding, int spacing) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(spacing);
    // Left to itself, the layout would set a minimum on the sheet worked out for
    // wrapping at a narrower width; the sheet states its own.
    column->setSizeConstraint(QLayout::SetNoConstraint);
    return column;
}

void FittedSheet::fitWindowSoon() {
    QTimer::singleShot(0, this, [this] {
        updateGeometry();
        QWidget* shown = window();
        if (QLayout* outer = shown->layout(); outer && shown != this) {
            outer->activate();
            shown->resize(shown->width(), outer->totalHeightForWidth(shown->width()));
        }
    });
}

}  // namespace tandrel::views
