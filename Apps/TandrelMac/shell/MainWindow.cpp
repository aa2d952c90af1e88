#include "Apps/TandrelMac/shell/MainWindow.hpp"

#include "Apps/TandrelMac/shell/LockedView.hpp"
#include "Apps/TandrelMac/shell/StatusSignals.hpp"
#include "Apps/TandrelMac/shell/SymbolIcon.hpp"
#include "Apps/TandrelMac/shell/TrayPanel.hpp"
#include "Apps/TandrelMac/shell/WindowGeometry.hpp"
#include "Apps/TandrelMac/views/ProtectionView.hpp"
#include "core/wording/LocalizedText.hpp"

#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace tandrel::shell {

MainWindow::MainWindow(model::ProtectionModel& model, QWidget* parent, views::FileDialogs dialogs)
    : QMainWindow(parent),
      model_(model),
      pages_(new QStackedWidget(this)),
      content_(nullptr),
      locked_(new LockedView(this)) {
    setWindowTitle(QStringLiteral("Tandrel"));
    setObjectName(QStringLiteral("mainWindow"));
    resize(720, 480);
    content_ = new views::ProtectionView(
        model_, std::move(dialogs), [this](QSize size) { resizeContent(size); }, this);
    pages_->addWidget(content_);
    pages_->addWidget(locked_);
    pages_->setMinimumSize(WindowGeometry::minimumContent);
    setCentralWidget(pages_);
    buildMenus();

    connect(locked_, &LockedView::unlockRequested, this,
            [this] { QTimer::singleShot(0, &model_, [this] { model_.appLock().unlock(); }); });
    connect(&model_.appLock(), &model::AppLock::stateChanged, this, &MainWindow::refresh);
    refresh();
}

void MainWindow::buildMenus() {
    QMenu* application = menuBar()->addMenu(QStringLiteral("&Tandrel"));
    application
        ->addAction(QString::fromStdString(localized("About Tandrel")), this,
                    [this] { Q_EMIT helpRequested(); })
        ->setVisible(false);
    application->addAction(QString::fromStdString(localized("Check for Updates")), this,
                           &MainWindow::updatesRequested);
    QAction* settings = application->addAction(QString::fromStdString(localized("Settings...")),
                                               this, &MainWindow::settingsRequested);
    settings->setShortcut(QKeySequence::Preferences);
    application->addSeparator();
    QAction* quit = application->addAction(QString::fromStdString(localized("Quit Tandrel")), this,
                                           &MainWindow::quitRequested);
    quit->setShortcut(QKeySequence::Quit);
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(QString::fromStdString(localized("What to Send for Help")), this,
                    &MainWindow::helpRequested);
}

bool MainWindow::showsLockedView() const {
    return pages_->currentWidget() == locked_;
}

void MainWindow::refresh() {
    pages_->setCurrentWidget(model_.appLock().state() == model::AppLock::State::locked
                                 ? static_cast<QWidget*>(locked_)
                                 : static_cast<QWidget*>(content_));
}

void MainWindow::showInFront() {
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!hasFitted_) QTimer::singleShot(0, this, &MainWindow::fitOntoScreen);
}

void MainWindow::fitOntoScreen() {
    if (hasFitted_ || !windowHandle()) return;  // a later showing tries again
    const QScreen* where = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!where) return;
    hasFitted_ = true;
    const QRect frame = frameGeometry();
    const QRect fitted = WindowGeometry::fitted(frame, where->availableGeometry());
    if (fitted == frame) return;
    // The frame's chrome (title bar, borders) stays around the content.
    const QRect content = geometry();
    const QMargins chrome(content.left() - frame.left(), content.top() - frame.top(),
                          frame.right() - content.right(), frame.bottom() - content.bottom());
    setGeometry(fitted.marginsRemoved(chrome));
}

void MainWindow::resizeContent(QSize asked, int attemptsLeft) {
    if (!windowHandle()) {
        if (attemptsLeft > 0)
            QTimer::singleShot(
                0, this, [this, asked, attemptsLeft] { resizeContent(asked, attemptsLeft - 1); });
        return;
    }
    const QScreen* where = screen() ? screen() : QGuiApplication::primaryScreen();
    const int chrome =
        frameGeometry().height() - geometry().height() + (geometry().height() - pages_->height());
    const auto size = WindowGeometry::resizedContent(
        pages_->size(), asked, chrome,
        where ? std::optional<int>(where->availableGeometry().height()) : std::nullopt);
    if (size)
        resize(size->width() + (width() - pages_->width()),
               size->height() + (height() - pages_->height()));
    if (!where) return;
    if (const auto origin =
            WindowGeometry::liftedOrigin(frameGeometry(), where->availableGeometry(), isVisible()))
        move(*origin);
}

}  // namespace tandrel::shell
