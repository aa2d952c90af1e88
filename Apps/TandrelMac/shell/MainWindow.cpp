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
namespace {

// The window's pages: never smaller than the window's least content, nor than what
// the pages themselves need (a fixed minimum would let the window cut them off).
class WindowPages final : public QStackedWidget {
public:
    using QStackedWidget::QStackedWidget;
    QSize minimumSizeHint() const override {
        return QStackedWidget::minimumSizeHint().expandedTo(WindowGeometry::minimumContent);
    }
};

}  // namespace

MainWindow::MainWindow(model::ProtectionModel& model, QWidget* parent, views::FileDialogs dialogs)
    : QMainWindow(parent),
      model_(model),
      pages_(new WindowPages(this)),
      content_(nullptr),
      locked_(new LockedView(this)) {
    setWindowTitle(QStringLiteral("Tandrel"));
    setObjectName(QStringLiteral("mainWindow"));
    resize(720, 480);
    content_ = new views::ProtectionView(
        model_, std::move(dialogs), [this](QSize size) { resizeContent(size); }, this);
    pages_->addWidget(content_);
    pages_->addWidget(locked_);
    setCentralWidget(pages_);
    buildMenus();

    connect(locked_, &LockedView::unlockRequested, this,
            [this] { QTimer::singleShot(0, &model_, [this] { model_.appLock().unlock(); }); });
    connect(&model_.appLock(), &model::AppLock::stateChanged, this, &MainWindow::refresh);
    connect(&model_.appLock(), &model::AppLock::refusalChanged, this, &MainWindow::refresh);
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
    settingsAction_ = application->addAction(QString::fromStdString(localized("Settings...")), this,
                                             &MainWindow::settingsRequested);
    settingsAction_->setShortcut(QKeySequence::Preferences);
    application->addSeparator();
    QAction* quit = application->addAction(QString::fromStdString(localized("Quit Tandrel")), this,
                                           &MainWindow::quitRequested);
    quit->setShortcut(QKeySequence::Quit);
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    helpAction_ = help->addAction(QString::fromStdString(localized("What to Send for Help")), this,
                                  &MainWindow::helpRequested);
}

bool MainWindow::showsLockedView() const {
    return pages_->currentWidget() == locked_;
}

void MainWindow::refresh() {
    const model::AppLock& lock = model_.appLock();
    const bool isLocked = lock.state() == model::AppLock::State::locked;
    pages_->setCurrentWidget(isLocked ? static_cast<QWidget*>(locked_)
                                      : static_cast<QWidget*>(content_));
    settingsAction_->setEnabled(!isLocked);
    helpAction_->setEnabled(!isLocked);
    locked_->setRefusal(lock.refusal() ? QString::fromStdString(*lock.refusal()) : QString());
}

void MainWindow::showInFront() {
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

MainWindow::~MainWindow() {
    rememberFrame();
}

void MainWindow::rememberFrame() {
    // Only a frame the person has seen: a window never shown keeps what was stored.
    if (!hasFitted_) return;
    try {
        // The content's own rectangle: the chrome around it is the window manager's, and
        // not known reliably when the next start places the window.
        model_.environment().defaults.set(std::string(frameKey),
                                          WindowGeometry::stored(geometry()));
    } catch (const std::exception&) {
        // Not kept: the next start places the window afresh.
    }
}

void MainWindow::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    rememberFrame();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!hasFitted_) QTimer::singleShot(0, this, &MainWindow::fitOntoScreen);
}

void MainWindow::fitOntoScreen() {
    if (hasFitted_ || !windowHandle()) return;  // a later showing tries again
    std::optional<QRect> remembered;
    if (const auto value = model_.environment().defaults.value(std::string(frameKey)))
        remembered = WindowGeometry::storedFrame(*value);
    const QScreen* where = remembered ? QGuiApplication::screenAt(remembered->center()) : nullptr;
    if (!where) where = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!where) return;
    hasFitted_ = true;
    const QRect frame = frameGeometry();
    if (remembered) {
        // Back where it was, the chrome around it kept on the screen where it is known.
        const QRect content = geometry();
        const QMargins chrome(content.left() - frame.left(), content.top() - frame.top(),
                              frame.right() - content.right(), frame.bottom() - content.bottom());
        const QRect fitted =
            WindowGeometry::fitted(remembered->marginsAdded(chrome), where->availableGeometry());
        setGeometry(fitted.marginsRemoved(chrome));
        return;
    }
    const QRect fitted = WindowGeometry::fitted(frame, where->availableGeometry());
    if (fitted == frame) return;
    setFrame(fitted);
}

void MainWindow::setFrame(const QRect& frame) {
    // The frame's chrome (title bar, borders) stays around the content. A top-level
    // window's position is its frame's, so the window manager's decorations stay on the
    // screen even before their size is known; it moves only when it must.
    const QSize chrome = frameGeometry().size() - size();
    resize(frame.size() - chrome);
    if (frame.topLeft() != frameGeometry().topLeft()) move(frame.topLeft());
}

void MainWindow::resizeContent(QSize asked, int attemptsLeft) {
    if (!windowHandle()) {
        if (attemptsLeft > 0)
            QTimer::singleShot(
                0, this, [this, asked, attemptsLeft] { resizeContent(asked, attemptsLeft - 1); });
        return;
    }
    const QScreen* where = screen() ? screen() : QGuiApplication::primaryScreen();
    // Everything around the panes: the frame's chrome and the menu bar.
    const QSize around = frameGeometry().size() - pages_->size();
    const auto size = WindowGeometry::resizedContent(
        pages_->size(), asked, around.height(),
        where ? std::optional<int>(where->availableGeometry().height()) : std::nullopt);
    if (!size) return;
    if (!isVisible() || !where) {
        resize(size->width() + (width() - pages_->width()),
               size->height() + (height() - pages_->height()));
        return;
    }
    // Grown in one step to a frame wholly inside the available area, so the bottom
    // (and the back-up bar there) never runs off the screen.
    setFrame(WindowGeometry::grown(frameGeometry(), *size + around, where->availableGeometry()));
}

}  // namespace tandrel::shell
