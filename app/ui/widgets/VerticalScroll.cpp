#include "app/ui/widgets/VerticalScroll.hpp"

#include <QEvent>
#include <QLayout>
#include <QScrollBar>

#include <algorithm>

namespace tandrel::views {

VerticalScroll::VerticalScroll(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    // The content is sized here, never by the area's own rules.
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void VerticalScroll::setContent(QWidget* content) {
    // A layout would otherwise raise the content to its minimum (the narrowest
    // wrapping's height) each time it is laid out.
    if (QLayout* layout = content->layout()) layout->setSizeConstraint(QLayout::SetNoConstraint);
    setWidget(content);
    fitContent();
}

int VerticalScroll::neededHeight(int width) const {
    const QWidget* content = widget();
    if (!content) return 0;
    if (content->hasHeightForWidth()) return content->heightForWidth(width);
    return content->minimumSizeHint().height();
}

QSize VerticalScroll::fullSize() const {
    // Not maximumViewportSize(), which takes off a bar that is switched on.
    return contentsRect().size();
}

int VerticalScroll::contentWidth(int width) const {
    const QWidget* content = widget();
    return content ? std::max(width, content->minimumSizeHint().width()) : width;
}

bool VerticalScroll::fits() const {
    const QSize full = fullSize();
    return neededHeight(contentWidth(full.width())) <= full.height();
}

QSize VerticalScroll::minimumSizeHint() const {
    // Never narrower than the content with a bar beside it, so nothing is cut off at
    // the right however the window is sized.
    QSize least = QScrollArea::minimumSizeHint();
    if (const QWidget* content = widget()) {
        const int frame = 2 * frameWidth();
        least.setWidth(content->minimumSizeHint().width() +
                       verticalScrollBar()->sizeHint().width() + frame);
    }
    return least;
}

void VerticalScroll::fitContent() {
    QWidget* content = widget();
    if (!content || fitting_) return;
    fitting_ = true;
    const QSize full = fullSize();
    const bool fitsWhole = fits();
    setVerticalScrollBarPolicy(fitsWhole ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
    // While hidden the viewport keeps its old size: the bar's width is taken off here.
    int width = full.width();
    if (!fitsWhole) {
        width = isVisible() ? viewport()->width()
                            : full.width() - verticalScrollBar()->sizeHint().width();
    }
    width = contentWidth(width);
    content->resize(width, std::max(full.height(), neededHeight(width)));
    fitting_ = false;
}

void VerticalScroll::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    fitContent();
}

bool VerticalScroll::eventFilter(QObject* watched, QEvent* event) {
    const bool handled = QScrollArea::eventFilter(watched, event);
    // Lines that change (a text, a row added or hidden) change the height needed.
    if (watched == widget() &&
        (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)) {
        fitContent();
        // Its minimum width may have changed with them.
        updateGeometry();
    }
    return handled;
}

}  // namespace tandrel::views
