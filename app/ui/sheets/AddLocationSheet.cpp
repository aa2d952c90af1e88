/*
 * Gives sheets their common frame: a padded column, a button row, and one way of ending. A sheet
 * ends through close or by being hidden with its window, and closed_ makes sure that leaving runs
 * once whichever comes first.
 */
#include "app/ui/sheets/AddLocationSheet.hpp"

#include "app/ui/widgets/Buttons.hpp"
#include "app/ui/widgets/Layout.hpp"
#include "app/ui/widgets/Text.hpp"

#include <QHideEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace tandrel::views {

AddLocationSheet::AddLocationSheet(std::function<void()> dismiss, const char* name, int width,
                                   QWidget* parent)
    : QWidget(parent), dismiss_(std::move(dismiss)), primary_(new QPushButton) {
    setObjectName(QString::fromLatin1(name));
    setFixedWidth(width);
}

QVBoxLayout* AddLocationSheet::formColumn(int padding) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(14);
    return column;
}

// primary_ has no parent until the row made here joins the column.
void AddLocationSheet::addButtons(QVBoxLayout* column, const char* cancelName,
                                  const char* primaryName) {
    auto* cancel = new QPushButton(fixedText("Cancel"));
    cancel->setObjectName(QString::fromLatin1(cancelName));
    primary_->setObjectName(QString::fromLatin1(primaryName));
    // Neither answers Return: a form confirmed by habit must not add or pair.
    column->addLayout(cancelAndPrimaryRow(cancel, primary_));
    connect(cancel, &QPushButton::clicked, this, [this] {
        stopShowing();
        close();
    });
}

void AddLocationSheet::showPrimary(const QString& idle, const QString& whileBusy, bool complete) {
    primary_->setText(busy_ ? whileBusy : idle);
    primary_->setEnabled(!busy_ && complete);
}

// Packs the flags into bits, first flag highest: {true, false} gives 2 and {false, true} gives 1.
// Callers must keep their order, or an unchanged form would count as a new shape.
void AddLocationSheet::fitWhenShapeChanges(std::initializer_list<bool> shown) {
    unsigned shape = 0;
    for (const bool each : shown)
        shape = (shape << 1) | (each ? 1U : 0U);
    if (shape == shape_) return;
    shape_ = shape;
    fitWindowLater(this);
}

void AddLocationSheet::close() {
    if (closed_) return;
    // Set before the calls below, since dismissing can hide the sheet and bring hideEvent back
    // here.
    closed_ = true;
    leaving();
    if (dismiss_) dismiss_();
}

void AddLocationSheet::hideEvent(QHideEvent* event) {
    // Hidden by its window closing, not by the window being minimised: whatever comes
    // later belongs to no sheet.
    if (!event->spontaneous() && !closed_) {
        // dismiss_ is not called on this path: the sheet is already going away.
        stopShowing();
        closed_ = true;
        leaving();
    }
    QWidget::hideEvent(event);
}

}  // namespace tandrel::views
