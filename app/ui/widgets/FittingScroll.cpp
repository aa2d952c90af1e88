#include "app/ui/widgets/FittingScroll.hpp"

#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace tandrel::views {

FittingScroll::FittingScroll(int innerWidth, int besides, int minimumHeight, QWidget* parent)
    : VerticalScroll(parent),
      innerWidth_(innerWidth),
      besides_(besides),
      minimumHeight_(minimumHeight) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QSize FittingScroll::sizeHint() const {
    return {innerWidth_, heightForWidth(innerWidth_ + 2 * frameWidth())};
}

int FittingScroll::heightForWidth(int width) const {
    if (!widget()) return minimumHeight_;
    int wanted = neededHeight(width - 2 * frameWidth()) + 2 * frameWidth();
    if (const QScreen* shown = screen())
        wanted = std::min(wanted,
                          std::max(shown->availableGeometry().height() - besides_, minimumHeight_));
    return wanted;
}

QSize FittingScroll::minimumSizeHint() const {
    return {innerWidth_, minimumHeight_};
}

QVBoxLayout* FittingScroll::column(int spacing, const char* name) {
    auto* content = new QWidget;
    content->setObjectName(QString::fromLatin1(name));
    auto* column = new QVBoxLayout(content);
    // Clear of the scroll bar when there is one. Kept without one too: a margin that came
    // and went with the bar would change the height the content needs.
    column->setContentsMargins(0, 0, 4, 0);
    column->setSpacing(spacing);
    setContent(content);
    return column;
}

}  // namespace tandrel::views
