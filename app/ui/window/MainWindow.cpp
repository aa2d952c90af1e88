#include "app/ui/window/MainWindow.hpp"

#include "app/ui/status/StatusSignals.hpp"
#include "app/ui/tray/TrayPanel.hpp"
#include "app/ui/widgets/SymbolIcon.hpp"
#include "app/ui/window/LockedView.hpp"
#include "app/ui/window/ProtectionView.hpp"
#include "app/ui/window/WindowGeometry.hpp"
#include "app/ui/window/WindowMemory.hpp"
#include "app/ui/window/WindowSizing.hpp"
#include "core/wording/LocalizedText.hpp"

#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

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

MainWindow::MainWindow(model::ProtectionModel& model, QWidget* parent,
                       qtplatform::FileDialogs dialogs)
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
    // No "Check for Updates": the package manager updates Tandrel, as the settings say.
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
        // An open backup's size is the person's; a setup screen's is the window's own.
        if (!views::WindowSizing::setupWindowHeight(content_->sizingInputs()))
            views::WindowMemory::storeOpenSize(model_.environment().defaults, pages_->size());
    } catch (const std::exception&) {
        // Not kept: the next start places the window afresh.
    }
}

void MainWindow::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    rememberFrame();
}

void MainWindow::showEvent(QShowEvent* event) {
    // Placed before the window manager maps it, so it appears where it stays.
    if (!placed_) placeFirst();
    QMainWindow::showEvent(event);
    if (!hasFitted_) QTimer::singleShot(0, this, [this] { fitOntoScreen(chromeWaits); });
}

QMargins MainWindow::chrome() const {
    const QMargins known = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    if (!known.isNull() || chromeKnown_) return known;
    return WindowGeometry::chromeAllowance;
}

QSize MainWindow::around() const {
    // The menu bar above the panes, and the window manager's frame around both.
    const QMargins frame = chrome();
    return size() - pages_->size() +
           QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
}

const QScreen* MainWindow::placeScreen() const {
    const QScreen* where = screen();
    return where ? where : QGuiApplication::primaryScreen();
}

void MainWindow::placeFirst() {
    placed_ = true;
    std::optional<QRect> remembered;
    if (const auto value = model_.environment().defaults.value(std::string(frameKey)))
        remembered = WindowGeometry::storedFrame(*value);
    const QScreen* onRemembered =
        remembered ? QGuiApplication::screenAt(remembered->center()) : nullptr;
    const QScreen* where = onRemembered ? onRemembered : placeScreen();
    if (!where) return;
    if (remembered) {
        // Back where it was: the frame it had then fitted the area, so only the content
        // is fitted now, and the frame once the manager has drawn it (an allowance
        // guessed larger than the real frame would shrink the window at every start).
        setGeometry(WindowGeometry::fitted(*remembered, where->availableGeometry()));
        return;
    }
    const QMargins frame = chrome();
    // The size the present screen asked for, centred with room around it.
    const QSize content = firstContent_.value_or(pages_->size());
    const QRect first = WindowGeometry::firstFrame(content + around(), where->availableGeometry());
    setGeometry(first.marginsRemoved(frame));
}

void MainWindow::fitOntoScreen(int waitsLeft) {
    if (hasFitted_ || !windowHandle()) return;  // a later showing tries again
    // The manager says how large its frame is a moment after mapping the window; until
    // then the frame is not known and the fitting waits (a manager that draws no frame
    // never says, and the window is fitted without one).
    if (windowHandle()->frameMargins().isNull() && waitsLeft > 0) {
        QTimer::singleShot(chromeWait, this, [this, waitsLeft] { fitOntoScreen(waitsLeft - 1); });
        return;
    }
    const QScreen* where = placeScreen();
    if (!where) return;
    hasFitted_ = true;
    chromeKnown_ = true;
    const QRect frame = frameGeometry();
    const QRect fitted = WindowGeometry::fitted(frame, where->availableGeometry());
    if (fitted != frame) setFrame(fitted);
}

void MainWindow::setFrame(const QRect& frame) {
    // The frame's chrome (title bar, borders) stays around the content. A top-level
    // window's position is its frame's, so the window manager's decorations stay on the
    // screen even before their size is known; it moves only when it must.
    const QSize chrome = frameGeometry().size() - size();
    resize(frame.size() - chrome);
    if (frame.topLeft() != frameGeometry().topLeft()) move(frame.topLeft());
}

void MainWindow::resizeContent(QSize asked) {
    if (!placed_) {
        // The window lays itself out when first shown, and is sized and placed then.
        firstContent_ = asked;
        return;
    }
    const QScreen* where = placeScreen();
    const QSize besides = around();
    const auto size = WindowGeometry::resizedContent(
        pages_->size(), asked, besides.height(),
        where ? std::optional<int>(where->availableGeometry().height()) : std::nullopt);
    if (!size) return;
    if (!isVisible() || !where) {
        resize(*size + (this->size() - pages_->size()));
        return;
    }
    // Grown in one step to a frame wholly inside the available area, so the bottom
    // (and the back-up bar there) never runs off the screen.
    setFrame(WindowGeometry::grown(frameGeometry(), *size + besides, where->availableGeometry()));
}

}  // namespace tandrel::shell
