#include "app/shell/QuitOnClose.hpp"

#include "app/model/central/CancellableWork.hpp"
#include "core/wording/LocalizedText.hpp"

#include <QCloseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

namespace tandrel::shell {

QuitOnClose::QuitOnClose(model::ProtectionModel& model, QWidget& window, Confirm confirm,
                         std::function<void()> quit, QObject* parent, NoWayBack noWayBack)
    : QObject(parent),
      model_(model),
      window_(window),
      confirm_(std::move(confirm)),
      quit_(std::move(quit)),
      noWayBack_(std::move(noWayBack)) {
    window_.installEventFilter(this);
    connect(&model_, &model::ProtectionModel::phaseChanged, this, &QuitOnClose::quitWhenIdle);
}

bool QuitOnClose::isBusy(const model::ProtectionModel& model) {
    using Kind = model::Phase::Kind;
    const Kind kind = model.phase().kind();
    return kind == Kind::backingUp || kind == Kind::verifying || kind == Kind::restoring;
}

bool QuitOnClose::askToStop(QWidget* window) {
    QMessageBox box(QMessageBox::Question,
                    QString::fromStdString(localized("Quit while Tandrel is working?")),
                    QString::fromStdString(localized(
                        "Tandrel is still working on your backup. Stop it and quit? Nothing "
                        "already saved is lost, and the next backup picks up where this one "
                        "stopped.")),
                    QMessageBox::NoButton, window);
    QPushButton* stop = box.addButton(QString::fromStdString(localized("Stop and Quit")),
                                      QMessageBox::DestructiveRole);
    QPushButton* keep =
        box.addButton(QString::fromStdString(localized("Keep Working")), QMessageBox::RejectRole);
    box.setDefaultButton(keep);
    box.setWindowModality(Qt::WindowModal);
    box.exec();
    return box.clickedButton() == stop;
}

bool QuitOnClose::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &window_ || event->type() != QEvent::Close)
        return QObject::eventFilter(watched, event);
    // With a way back (the tray), closing only hides the window.
    if (!quitting_ && noWayBack_ && !noWayBack_()) return QObject::eventFilter(watched, event);
    if (!isBusy(model_)) {
        quitSoon();
        return false;
    }
    // The window stays, showing the work finishing, until it has stopped.
    event->ignore();
    if (!quitting_ && confirm_ && confirm_(&window_)) {
        quitting_ = true;
        if (model_.work().hasTask()) model_.work().cancel();
        // The work may have ended while the question was open: nothing is left to wait for.
        quitWhenIdle();
    }
    return true;
}

void QuitOnClose::quitWhenIdle() {
    if (quitting_ && !isBusy(model_)) quitSoon();
}

void QuitOnClose::quitSoon() {
    // Not from inside the close: quitting closes every window again, and the one still
    // closing would refuse, which cancels the quit.
    QMetaObject::invokeMethod(
        this, [this] { quit_(); }, Qt::QueuedConnection);
}

}  // namespace tandrel::shell
