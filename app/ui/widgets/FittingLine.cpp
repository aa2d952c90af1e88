/*
 * Lays out a leading widget and its controls on one line when they fit, else the controls in a row
 * beneath it, else in a column beneath it. The item at index 0 is the lead and the later ones are
 * the controls. Size hints, height for width and actual placement all go through arrange, so the
 * height promised for a width is the height used. Hidden controls are left out of every
 * measurement.
 */
#include "app/ui/widgets/FittingLine.hpp"

#include <QWidget>

#include <algorithm>

namespace tandrel::views {

FittingLine::FittingLine(QWidget* lead, QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
    addWidget(lead);
}

// Deletes the layout items, which the layout owns; the widgets belong to their parent widget.
FittingLine::~FittingLine() {
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FittingLine::addItem(QLayoutItem* item) {
    items_.push_back(item);
}

int FittingLine::count() const {
    return static_cast<int>(items_.size());
}

QLayoutItem* FittingLine::itemAt(int index) const {
    if (index < 0 || index >= count()) return nullptr;
    return items_[static_cast<std::size_t>(index)];
}

// Hands the item over to the caller and moves later items down by one, so taking index 0 makes the
// first control the new lead.
QLayoutItem* FittingLine::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    return item;
}

std::vector<QLayoutItem*> FittingLine::shownControls() const {
    std::vector<QLayoutItem*> shown;
    // Starts at 1 to skip the lead. An item counts as empty while its widget is hidden, so it
    // takes neither width nor spacing.
    for (std::size_t i = 1; i < items_.size(); ++i)
        if (!items_[i]->isEmpty()) shown.push_back(items_[i]);
    return shown;
}

int FittingLine::rowWidth() const {
    const auto controls = shownControls();
    int width = 0;
    for (const QLayoutItem* item : controls)
        width += item->sizeHint().width();
    // Spacing stands only between controls: widths 60 and 80 give 140 plus one controlSpacing.
    // Without the check, no controls would give a negative width.
    if (!controls.empty()) width += controlSpacing * static_cast<int>(controls.size() - 1);
    return width;
}

int FittingLine::oneLineWidth() const {
    const int lead = items_.empty() ? 0 : items_.front()->sizeHint().width();
    return lead + leastGap + rowWidth();
}

// Tries the flattest arrangement first. With a lead of 300 and a row of 180, one line needs 480
// plus leastGap; a width of 350 puts the row under the lead, and 250 gives the column, because the
// lead no longer fits even though the row would.
FittingLine::Arrangement FittingLine::arrangementFor(int width) const {
    if (oneLineWidth() <= width) return Arrangement::oneLine;
    const int lead = items_.empty() ? 0 : items_.front()->sizeHint().width();
    if (std::max(lead, rowWidth()) <= width) return Arrangement::rowUnder;
    return Arrangement::columnUnder;
}

QSize FittingLine::sizeHint() const {
    return {oneLineWidth(), heightForWidth(oneLineWidth())};
}

// The narrowest case is the column, so the widest single item decides: the lead at its minimum
// width, each control at its full hint.
QSize FittingLine::minimumSize() const {
    int width = items_.empty() ? 0 : items_.front()->minimumSize().width();
    for (const QLayoutItem* item : shownControls())
        width = std::max(width, item->sizeHint().width());
    return {width, heightForWidth(width)};
}

int FittingLine::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

void FittingLine::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// With `apply` false it only measures and moves nothing; the result is the height used either way.
int FittingLine::arrange(const QRect& rect, bool apply) const {
    if (items_.empty()) return 0;
    QLayoutItem* lead = items_.front();
    const auto controls = shownControls();
    const QSize leadSize = lead->sizeHint();
    int controlsHeight = 0;
    for (const QLayoutItem* item : controls)
        controlsHeight = std::max(controlsHeight, item->sizeHint().height());

    switch (arrangementFor(rect.width())) {
        case Arrangement::oneLine: {
            const int height = std::max(leadSize.height(), controlsHeight);
            if (apply) {
                const int centre = rect.top() + height / 2;
                // The lead takes all the width the row and the gap leave, not just its hint. Items
                // are centred on a common line: at a height of 30, a lead 20 high starts 5 down.
                lead->setGeometry(QRect(rect.left(), centre - leadSize.height() / 2,
                                        rect.width() - rowWidth() - leastGap, leadSize.height()));
                // QRect's right() is the last pixel inside, hence the 1: a rect from 0 of width
                // 400 with a row of 150 starts the controls at 250.
                int x = rect.right() + 1 - rowWidth();
                for (QLayoutItem* item : controls) {
                    const QSize size = item->sizeHint();
                    item->setGeometry(
                        QRect(x, centre - size.height() / 2, size.width(), size.height()));
                    x += size.width() + controlSpacing;
                }
            }
            return height;
        }
        case Arrangement::rowUnder: {
            if (apply) {
                lead->setGeometry(QRect(rect.left(), rect.top(), rect.width(), leadSize.height()));
                const int centre =
                    rect.top() + leadSize.height() + underSpacing + controlsHeight / 2;
                int x = rect.left();
                for (QLayoutItem* item : controls) {
                    const QSize size = item->sizeHint();
                    item->setGeometry(
                        QRect(x, centre - size.height() / 2, size.width(), size.height()));
                    x += size.width() + controlSpacing;
                }
            }
            // Without shown controls the spacing is dropped too, so a lone lead takes just its own
            // height.
            return leadSize.height() + (controls.empty() ? 0 : underSpacing + controlsHeight);
        }
        case Arrangement::columnUnder: {
            int y = rect.top();
            if (apply) lead->setGeometry(QRect(rect.left(), y, rect.width(), leadSize.height()));
            y += leadSize.height();
            bool first = true;
            for (QLayoutItem* item : controls) {
                // The first control keeps underSpacing from the lead, later ones columnSpacing
                // from each other. y advances even when only measuring, since the height comes
                // from it.
                y += first ? underSpacing : columnSpacing;
                first = false;
                const QSize size = item->sizeHint();
                // A control wider than the line is narrowed to it instead of running past the
                // edge.
                const int width = std::min(size.width(), rect.width());
                if (apply) item->setGeometry(QRect(rect.left(), y, width, size.height()));
                y += size.height();
            }
            return y - rect.top();
        }
    }
    return 0;
}

}  // namespace tandrel::views
