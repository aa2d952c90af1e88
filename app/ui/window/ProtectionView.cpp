/*
 * Shows one page of a stack for the model's current phase and ties the model, the window state and
 * the dialogs together. Phase and work signals lead to refresh(), which fills and picks the page
 * and ends in applySize(). Changes of the window state go through one handler that stores the
 * pane, sizes the window and queues alerts and confirmations. Flags such as showingKey_ and
 * paneRestored_ remember what was already done, because the same signals can arrive repeatedly.
 */
#include "app/ui/window/ProtectionView.hpp"

#include "app/model/central/ProtectionModel.hpp"
#include "app/ui/setup/RecoveryKeyView.hpp"
#include "app/ui/setup/SetupDiskChecks.hpp"
#include "app/ui/setup/WelcomeScreen.hpp"
#include "app/ui/sheets/Sheets.hpp"
#include "app/ui/widgets/Text.hpp"
#include "app/ui/widgets/VerticalScroll.hpp"
#include "app/ui/window/OpenBackupView.hpp"
#include "app/ui/window/PaneFrame.hpp"
#include "app/ui/window/PhaseScreens.hpp"
#include "app/ui/window/WindowMemory.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace tandrel::views {

ProtectionView::ProtectionView(model::ProtectionModel& model, qtplatform::FileDialogs dialogs,
                               std::function<void(QSize)> resizeWindow, QWidget* parent,
                               Pane showing)
    : QWidget(parent),
      model_(model),
      dialogs_(std::move(dialogs)),
      resizeWindow_(std::move(resizeWindow)),
      pages_(new QStackedWidget(this)),
      welcomePage_(new VerticalScroll(this)),
      welcome_(new WelcomeScreen(model, state_, dialogs_)),
      busy_(new BusyScreen(this)),
      failure_(new FailureScreen(this)),
      keyPage_(new VerticalScroll(this)),
      openPage_(nullptr),
      sheets_(nullptr) {
    // Set before the open page is built, so that page finds the starting pane in the state it is
    // given.
    state_.pane = showing;
    openPage_ = new OpenBackupView(model_, state_, dialogs_, this);
    setObjectName(QStringLiteral("protectionView"));
    // Lets a click on an empty part move the focus here, out of a text field, so that
    // keyPressEvent() gets Return again.
    setFocusPolicy(Qt::ClickFocus);
    setAutoFillBackground(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(pages_);

    // The welcome screen: at most 560 wide, centred in the window's width.
    auto* centred = new QWidget;
    auto* row = new QHBoxLayout(centred);
    row->setContentsMargins(24, 0, 24, 0);
    row->addStretch(1);
    welcome_->setMaximumWidth(560);
    welcome_->setMinimumWidth(300);
    // The weight of 100 against 1 gives the welcome screen nearly all the width up to its maximum.
    // In a width of 800, margins take 48 and the screen 560, and the stretches share the other
    // 192, 96 on each side.
    row->addWidget(welcome_, 100);
    row->addStretch(1);
    welcomePage_->setObjectName(QStringLiteral("welcomePage"));
    welcomePage_->setContent(centred);
    keyPage_->setObjectName(QStringLiteral("recoveryKeyPage"));
    // The casts give the list one element type. The stack must hold the pages before refresh()
    // below selects one.
    for (QWidget* page : {static_cast<QWidget*>(welcomePage_), static_cast<QWidget*>(busy_),
                          static_cast<QWidget*>(failure_), static_cast<QWidget*>(keyPage_),
                          static_cast<QWidget*>(openPage_)})
        pages_->addWidget(page);

    connect(busy_, &BusyScreen::stopRequested, this, [this] {
        if (model_.work().hasTask()) model_.work().cancel();
    });
    connect(failure_, &FailureScreen::tryAgain, this,
            [this] { model_.setPhase(model::Phase::closed()); });
    connect(&model_, &model::ProtectionModel::phaseChanged, this, &ProtectionView::refresh);
    connect(&model_.work(), &model::CancellableWork::isCancellingChanged, this,
            &ProtectionView::refresh);
    connect(&model_.work(), &model::CancellableWork::taskChanged, this, &ProtectionView::refresh);
    connect(&model_, &model::ProtectionModel::keyWantedForChanged, this,
            &ProtectionView::applySize);
    connect(&model_, &model::ProtectionModel::repositoryPathChanged, this,
            &ProtectionView::checkChosenFolder);
    // The pane is stored only once paneRestored_ is set; before that, the starting pane would
    // overwrite the remembered one.
    connect(&state_, &WindowState::changed, this, [this] {
        // While a setup form, an opening sheet or a confirmation is up, what the person
        // is doing there stays on screen whatever background work meets.
        model_.setChoosingInWindow(state_.showingOpen || state_.addingNew || state_.openingRemote ||
                                   state_.forgetting.has_value());
        // The pane the person is on is the one the backup opens on next time.
        if (model_.phase().kind() == model::Phase::Kind::open && paneRestored_)
            WindowMemory::storePane(model_.environment().defaults, shownPane(state_.pane),
                                    model_.locations());
        applySize();
        // Waits for the event loop, so the question does not open while the state is still telling
        // its listeners.
        if (state_.forgetting) QTimer::singleShot(0, this, &ProtectionView::confirmForgetting);
        if (state_.findRefusal && dialogs_.alert) {
            const QString sentence = qt(*state_.findRefusal);
            // Cleared before the alert is queued, so the next change does not show it again; the
            // lambda keeps its own copy of the sentence.
            state_.findRefusal.reset();
            QTimer::singleShot(0, this, [this, sentence] { dialogs_.alert(this, sentence); });
        }
    });
    sheets_ = new SheetPresenter(model_, state_, dialogs_, this);
    // A request already due when the window opens does not count.
    askedForReview_ = model_.shouldAskForReview();
    connect(&model_, &model::ProtectionModel::shouldAskForReviewChanged, this,
            &ProtectionView::considerReview);
    checkChosenFolder();
    refresh();
    QTimer::singleShot(0, sheets_, &SheetPresenter::refresh);
    // Started when the window first shows its content.
    QTimer::singleShot(0, &model_, [&model = model_] { model.startUpdateChecks(); });
}

ProtectionView::~ProtectionView() = default;

// Acts on the change from false to true. The new value is stored before the request is reset,
// because resetting can bring the signal back here at once; that inner call then finds false and
// stores it, ready for the next request.
void ProtectionView::considerReview() {
    const bool asked = model_.shouldAskForReview();
    const bool turnedTrue = asked && !askedForReview_;
    askedForReview_ = asked;
    if (!turnedTrue) return;
    model_.setShouldAskForReview(false);
    // Only over a window the user is looking at; otherwise the request is dropped.
    if (QApplication::activeWindow() != nullptr) Q_EMIT reviewRequested();
}

void ProtectionView::keyPressEvent(QKeyEvent* event) {
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter on the keypad carries KeypadModifier, so that one is masked out, while Shift or Ctrl
    // with Return goes on to the base class.
    if (isReturn && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
        pages_->currentWidget() == openPage_ && openPage_->backUpBar() &&
        !returnBelongsTo(QApplication::focusWidget())) {
        openPage_->backUpBar()->press();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

WindowSizing::Inputs ProtectionView::sizingInputs() const {
    // Filled by position, and several neighbours are plain truth values, so a swapped pair would
    // still compile. Keep the order of the fields in WindowSizing::Inputs.
    return {model_.phase().kind(),
            state_.showingOpen,
            model_.keyWantedFor().has_value(),
            state_.addingNew,
            state_.showingMoreSuggestions,
            model_.remembered.count(),
            state_.wasSetupSized,
            WindowMemory::openSize(model_.environment().defaults)};
}

void ProtectionView::applySize() {
    const auto inputs = sizingInputs();
    const auto size = WindowSizing::windowSize(inputs);
    // The same size twice in a row is asked for once, which leaves a window resized by hand alone.
    // An answer of no size is remembered too: after 600 by 500, then none, then 600 by 500, the
    // window is asked twice.
    if (lastSize_ && *lastSize_ == size) return;
    lastSize_ = size;
    if (!size) return;
    if (resizeWindow_) resizeWindow_(*size);
    Q_EMIT sizeAsked(*size);
    // Feeds the next sizing decision. It is assigned without emitting changed, whose handler would
    // call applySize() again.
    state_.wasSetupSized = WindowSizing::setupWindowHeight(inputs).has_value();
}

void ProtectionView::checkChosenFolder() {
    const std::string& path = model_.repositoryPath();
    state_.sameDiskAsSource = SetupDiskChecks::isSameDisk(path, model_.environment().homeFolder);
    state_.chosenHoldsBackupsOf = SetupDiskChecks::otherBackupTool(path);
    Q_EMIT state_.changed();
}

void ProtectionView::confirmForgetting() {
    if (!state_.forgetting) return;
    const RememberedBackup backup = *state_.forgetting;
    // The key opens every place of the backup: Forget keeps it while another is listed.
    const bool keyKept = model_.remembered.containsElsewhere(backup.repositoryID, backup.path);
    const QString message =
        keyKept ? fixedText(
                      "Nothing in the backup is deleted. This computer stops listing it "
                      "at this place, and keeps the recovery key, because another place "
                      "of this backup is still listed.")
                : fixedText(
                      "Nothing in the backup is deleted. This computer stops listing it "
                      "and forgets the recovery key, so you will need your passphrase, or "
                      "the key you wrote down, to open it again.");
    // Without a confirm function the answer is no, and nothing is forgotten.
    const bool confirmed =
        dialogs_.confirm &&
        dialogs_.confirm(this, fixedText("Forget this backup?"), message, fixedText("Forget It"));
    if (confirmed) model_.forgetRemembered(backup);
    // Cleared after either answer; left set, the next state change would ask again.
    state_.set(&WindowState::forgetting, std::optional<RememberedBackup>());
    welcome_->refresh();
}

void ProtectionView::continueAfterNewBackup() {
    if (model_.phase().kind() != model::Phase::Kind::showingRecoveryKey) return;
    // Taken by value, because the calls below can move the model to another phase. Path, key and
    // source folder go in before open(), which gets no arguments of its own.
    const model::NewBackup made = model_.phase().newBackup();
    model_.setRepositoryPath(made.path);
    model_.setRecoveryKey(made.recoveryKey);
    model_.setSourceFolder(made.sourceFolder);
    model_.open();
}

void ProtectionView::restorePane() {
    using Kind = model::Phase::Kind;
    const Kind kind = model_.phase().kind();
    // Restoring happens once per opening. These three phases rearm it; a backup, check or restore
    // leaves the flag set, so coming back to open keeps the pane the person was on.
    if (kind == Kind::closed || kind == Kind::opening || kind == Kind::creating) {
        paneRestored_ = false;
        return;
    }
    if (kind != Kind::open || paneRestored_) return;
    // Set even when no pane is remembered, since it also allows panes to be stored from now on.
    paneRestored_ = true;
    if (const auto kept = WindowMemory::pane(model_.environment().defaults, model_.locations()))
        state_.set(&WindowState::pane, std::optional<Pane>(*kept));
}

void ProtectionView::refresh() {
    using Kind = model::Phase::Kind;
    const model::Phase& phase = model_.phase();
    if (phase.kind() != Kind::showingRecoveryKey && showingKey_) {
        // Its Continue may be what changed the phase: it goes once that has returned.
        if (QWidget* shown = keyPage_->takeWidget()) shown->deleteLater();
        showingKey_ = false;
    }
    restorePane();
    switch (phase.kind()) {
        case Kind::showingRecoveryKey:
            // Work signals also lead here, and building the view again would throw away the one on
            // screen.
            if (!showingKey_) {
                keyPage_->setContent(new RecoveryKeyView(phase.newBackup(), model_, dialogs_,
                                                         [this] { continueAfterNewBackup(); }));
                showingKey_ = true;
            }
            pages_->setCurrentWidget(keyPage_);
            break;
        case Kind::backingUp: {
            const bool cancelling = model_.work().isCancelling();
            const auto& report = phase.progress().report;
            const Date now = model_.environment().clock.now();
            std::optional<QString> detail;
            std::optional<QString> rate;
            std::optional<QString> path;
            // Before the first report the screen shows only the title and the Stop button. One
            // value of now serves both the sentence and the rate.
            if (report) {
                detail = qt(report->sentence(now));
                if (const auto speed = report->rate(now)) rate = qt(*speed);
                if (report->currentPath) path = qt(*report->currentPath);
            }
            busy_->present(
                fixedText(cancelling ? "Finishing the current file..." : "Backing up..."), detail,
                rate, path, !cancelling);
            pages_->setCurrentWidget(busy_);
            break;
        }
        case Kind::failed:
            failure_->present(qt(phase.failure()));
            pages_->setCurrentWidget(failure_);
            break;
        case Kind::closed:
            welcome_->refresh();
            pages_->setCurrentWidget(welcomePage_);
            break;
        case Kind::creating:
            busy_->present(fixedText("Creating your backup..."));
            pages_->setCurrentWidget(busy_);
            break;
        case Kind::opening:
            busy_->present(fixedText("Opening backup..."));
            pages_->setCurrentWidget(busy_);
            break;
        case Kind::open:
            // Focus on a child of this view is left alone; with focus elsewhere or nowhere, the
            // view takes it so that keyPressEvent() is reached.
            pages_->setCurrentWidget(openPage_);
            // Return reaches the open backup's default action from the start.
            if (!isAncestorOf(QApplication::focusWidget())) setFocus(Qt::OtherFocusReason);
            break;
        case Kind::verifying:
            busy_->present(fixedText("Checking every piece of this backup..."));
            pages_->setCurrentWidget(busy_);
            break;
        case Kind::restoring:
            busy_->present(fixedText("Putting your files back..."));
            pages_->setCurrentWidget(busy_);
            break;
    }
    applySize();
}

// Expects 0 to 23. Past noon, 12 is taken off: 13 gives 1pm and 23 gives 11pm, while 0 and 12 have
// words of their own.
QString ProtectionView::hourLabel(int hour) {
    if (hour == 0) return QStringLiteral("midnight");
    if (hour == 12) return QStringLiteral("midday");
    if (hour >= 1 && hour <= 11) return QString::number(hour) + QStringLiteral("am");
    return QString::number(hour - 12) + QStringLiteral("pm");
}

}  // namespace tandrel::views
