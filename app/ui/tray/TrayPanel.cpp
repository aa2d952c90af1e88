/*
 * Shows the model's standing in a small popup, in two steps: TrayPanelState::of reads the model
 * into plain values, and refresh() puts them on the widgets the constructor laid out. refresh()
 * runs at the end of construction, from the callback given to onStatusChange, and before popUpAt
 * places the panel, so its size fits what it shows. The buttons start no work themselves: they
 * hide the panel and emit a signal for its owner.
 */
#include "app/ui/tray/TrayPanel.hpp"

#include "app/model/status/ModelStatus.hpp"
#include "app/ui/status/StatusSignals.hpp"
#include "app/ui/widgets/SymbolIcon.hpp"
#include "app/ui/widgets/Text.hpp"
#include "core/wording/LocalizedText.hpp"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace tandrel::shell {

TrayPanelState TrayPanelState::of(const model::ProtectionModel& model) {
    TrayPanelState state;
    state.summary = model::ModelStatus::menuBar(model);
    state.openIsProminent = state.summary.icon == MenuBarSummary::Icon::needsAttention;
    state.backupOpen = model.phase().kind() == model::Phase::Kind::open;
    // Outside the open phase the rest keeps its defaults: an empty status line, no warning and no
    // backup allowed. The summary and openIsProminent are already set, as the panel shows them in
    // any phase.
    if (!state.backupOpen) return state;
    // A warning takes the place of the schedule's detail; the two are not shown together.
    if (const auto warning = model::ModelStatus::mostUrgentWarning(model)) {
        state.statusLine = *warning;
        state.statusIsWarning = true;
    } else {
        const auto files = model.filesInNewestBackup();
        state.statusLine =
            model.timing().schedule().standing(model.tick()).detail(files, model.tick());
    }
    state.canBackUp = model::ModelStatus::canBackUp(model);
    return state;
}

QColor summaryColour(MenuBarSummary::Icon icon, const QPalette& palette) {
    switch (icon) {
        case MenuBarSummary::Icon::protected_:
            return QColor(0x2e, 0x9d, 0x4a);
        case MenuBarSummary::Icon::needsAttention:
            return QColor(0xe0, 0x7a, 0x10);
        default:
            return palette.color(QPalette::PlaceholderText);
    }
}

// Qt::Popup makes the panel close when the user clicks outside it. The model is held by reference
// and must outlive the panel.
TrayPanel::TrayPanel(model::ProtectionModel& model, QWidget* parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint),
      model_(model),
      icon_(new QLabel(this)),
      line_(new QLabel(this)),
      status_(new QLabel(this)),
      divider_(new QFrame(this)),
      backUp_(new QPushButton(QString::fromStdString(localized("Back Up Now")), this)),
      open_(new QPushButton(QString::fromStdString(localized("Open Tandrel")), this)) {
    setObjectName(QStringLiteral("trayPanel"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(width);

    auto* column = new QVBoxLayout(this);
    // 14 points from the panel's edge to its content, its border included.
    const int inset = 14 - frameWidth();
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(12);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    icon_->setFixedSize(20, 20);
    QFont bold = line_->font();
    bold.setBold(true);
    line_->setFont(bold);
    line_->setWordWrap(true);
    header->addWidget(icon_, 0, Qt::AlignVCenter);
    header->addWidget(line_, 1, Qt::AlignVCenter);
    column->addLayout(header);
    status_->setWordWrap(true);
    // 260 less 14 on both sides is 232. With the width fixed, the wrapped text's height is known
    // before the panel is shown.
    status_->setFixedWidth(width - 28);
    column->addWidget(status_);
    divider_->setFrameShape(QFrame::HLine);
    divider_->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider_);
    // Side by side, the two buttons leave the status line room for a warning of five or
    // six lines, whole, in a panel the height of a short menu.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(backUp_, 1);
    buttons->addWidget(open_, 1);
    column->addLayout(buttons);
    // 260 less 28 for the insets, then 28 for the icon's 20 and the gap of 8, leaves 204.
    line_->setFixedWidth(width - 28 - 28);

    connect(backUp_, &QPushButton::clicked, this, [this] {
        // Hidden first, so the popup is gone before a directly connected receiver opens a window
        // or a dialog.
        hide();
        Q_EMIT backUpRequested();
    });
    connect(open_, &QPushButton::clicked, this, [this] {
        hide();
        Q_EMIT openRequested();
    });
    onStatusChange(model_, this, [this] { refresh(); });
    refresh();
}

void TrayPanel::refresh() {
    state_ = TrayPanelState::of(model_);
    const QColor colour = summaryColour(state_.summary.icon, palette());
    icon_->setPixmap(SymbolIcon::pixmap(MenuBarSummary::symbol(state_.summary.icon), 20, colour));
    line_->setText(views::bounded(state_.summary.line));
    // A layout gives hidden widgets no room, so outside the open phase adjustSize() below shrinks
    // the panel to its header and the open button.
    status_->setVisible(state_.backupOpen);
    divider_->setVisible(state_.backupOpen);
    backUp_->setVisible(state_.backupOpen);
    backUp_->setEnabled(state_.canBackUp);
    status_->setText(views::bounded(state_.statusLine));
    // Starts from the panel's own font. Starting from the label's would shrink it at each refresh:
    // 10, then 9, then 8.1.
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    status_->setFont(small);
    QPalette statusColours = status_->palette();
    // Set in both cases, so the warning colour goes away once the warning has.
    statusColours.setColor(QPalette::WindowText, state_.statusIsWarning
                                                     ? QColor(0xe0, 0x7a, 0x10)
                                                     : palette().color(QPalette::PlaceholderText));
    status_->setPalette(statusColours);
    open_->setDefault(state_.openIsProminent);
    open_->setAutoDefault(state_.openIsProminent);
    adjustSize();
}

void TrayPanel::popUpAt(const QPoint& anchor) {
    refresh();
    // The anchor becomes the top left corner, with the larger of the wanted and the current size.
    QRect frame(anchor, sizeHint().expandedTo(size()));
    const QScreen* screen = QGuiApplication::screenAt(anchor);
    // screenAt gives null for a point that lies on no screen.
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        // Flips the panel above the anchor. On an area ending at 1079, an anchor at 1060 and a
        // height of 200 would reach 1259; the bottom moves to 1060 and the top to 861.
        if (frame.bottom() > area.bottom()) frame.moveBottom(anchor.y());
        if (frame.right() > area.right()) frame.moveRight(area.right());
        // The top and left limits come last, so a panel larger than the area keeps its upper left
        // corner in view.
        frame.moveTop(std::max(frame.top(), area.top()));
        frame.moveLeft(std::max(frame.left(), area.left()));
    }
    move(frame.topLeft());
    show();
    raise();
    activateWindow();
}

}  // namespace tandrel::shell
