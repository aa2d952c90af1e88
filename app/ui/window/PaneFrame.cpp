/*
 * Builds the frame and the bar, and keeps the bar's button in step with the model. The sections
 * sit inside the scroll area and the primary view outside it, so that view stays in place while
 * the sections scroll. The button is enabled or disabled on each of five model signals and checked
 * once more when a key press asks for it. The focus check at the end lets a key handler decide
 * whether Return may go to the bar at all.
 */
#include "app/ui/window/PaneFrame.hpp"

#include "app/model/central/ProtectionModel.hpp"
#include "app/model/status/ModelStatus.hpp"
#include "app/ui/widgets/Buttons.hpp"
#include "app/ui/widgets/Look.hpp"
#include "app/ui/widgets/Text.hpp"
#include "app/ui/widgets/VerticalScroll.hpp"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

namespace tandrel::views {

PaneBody::PaneBody(QWidget* primary, QWidget* parent)
    : QWidget(parent), scroll_(new VerticalScroll(this)), sections_(nullptr), primary_(primary) {
    setObjectName(QStringLiteral("paneBody"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    scroll_->setObjectName(QStringLiteral("paneScroll"));
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("paneColumn"));
    auto* outer = new QVBoxLayout(column);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->setSpacing(0);
    // A layout of its own, so that sections added later still land above the stretch that ends the
    // outer column.
    sections_ = new QVBoxLayout;
    sections_->setSpacing(20);
    outer->addLayout(sections_);
    // Short panes keep their sections at the top.
    outer->addStretch(1);
    scroll_->setContent(column);
    stack->addWidget(scroll_, 1);
    if (primary_) stack->addWidget(primary_);
}

void PaneBody::addSection(QWidget* section) {
    sections_->addWidget(section);
}

PaneBody* paneBody(QWidget* primary, std::initializer_list<QWidget*> sections, QWidget* parent) {
    auto* body = new PaneBody(primary, parent);
    for (QWidget* section : sections)
        body->addSection(section);
    return body;
}

BarSurface::BarSurface(QWidget* parent) : QWidget(parent) {}

void BarSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor window = QApplication::palette().color(QPalette::Window);
    // A dark window colour (lightness under 128) is made lighter and a light one slightly darker,
    // so the bar stands apart in both.
    painter.fillRect(rect(), window.lightness() < 128 ? window.lighter(115) : window.darker(104));
    painter.setPen(separatorColour());
    painter.drawLine(rect().topLeft(), rect().topRight());
}

BackUpBar::BackUpBar(model::ProtectionModel& model, QWidget* parent)
    : BarSurface(parent), model_(model), button_(new QPushButton(fixedText("Back Up Now"), this)) {
    setObjectName(QStringLiteral("backUpBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 12, 20, 12);
    row->addStretch(1);
    button_->setObjectName(QStringLiteral("backUpNowButton"));
    button_->setDefault(true);
    prominent(button_);
    row->addWidget(button_);
    connect(button_, &QPushButton::clicked, &model_, [this] { model_.startBackup(); });
    using M = model::ProtectionModel;
    // The five signals share one type, which the braced list needs for `auto`; a signal with other
    // arguments needs its own connect.
    for (auto signal : {&M::phaseChanged, &M::sourcesChanged, &M::sourceFolderChanged,
                        &M::protectsWholeComputerChanged, &M::summaryChanged})
        connect(&model_, signal, this, &BackUpBar::refresh);
    refresh();
}

void BackUpBar::refresh() {
    button_->setEnabled(model::ModelStatus::canBackUp(model_));
}

bool BackUpBar::press() {
    // Asks the model again, so the answer rests on its present state rather than on the last
    // signal.
    refresh();
    if (!button_->isEnabled()) return false;
    button_->click();
    return true;
}

bool returnBelongsTo(const QWidget* focus) {
    // Climbs the parents because focus can sit on a part inside an editor. The window itself is
    // still tested, but nothing above it, so a field that merely owns a dialog does not count.
    // Null focus gives false.
    for (const QWidget* widget = focus; widget; widget = widget->parentWidget()) {
        if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
            qobject_cast<const QPlainTextEdit*>(widget) ||
            qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QComboBox*>(widget))
            return true;
        if (widget->isWindow()) break;
    }
    return false;
}

}  // namespace tandrel::views
