#pragma once
// The content of the main window: the screen of the model's phase (the welcome screen
// centred in a scrolling column, the busy and failure screens, the recovery key, the
// open backup), the window size each phase asks for, the advice about the chosen
// backup folder, the sheets, the review request, and the dialogs that forget a
// remembered backup or say why a moved one was not found.

#include "app/platform/FileDialogs.hpp"
#include "app/ui/window/Pane.hpp"
#include "app/ui/window/WindowSizing.hpp"
#include "app/ui/window/WindowState.hpp"

#include <QSize>
#include <QWidget>

#include <functional>
#include <optional>

class QStackedWidget;

namespace tandrel::model {
class ProtectionModel;
}

namespace tandrel::views {

class BusyScreen;
class FailureScreen;
class OpenBackupView;
class SheetPresenter;
class VerticalScroll;
class WelcomeScreen;

class ProtectionView final : public QWidget {
    Q_OBJECT
public:
    // `resizeWindow` is asked to give the content a size; it may be empty. `showing`
    // is the pane of an open backup selected first.
    ProtectionView(model::ProtectionModel& model, qtplatform::FileDialogs dialogs,
                   std::function<void(QSize)> resizeWindow, QWidget* parent = nullptr,
                   Pane showing = Pane::overview());
    ~ProtectionView() override;

    WindowState& state() { return state_; }
    // The size wanted now, from the phase and the view state.
    WindowSizing::Inputs sizingInputs() const;
    // The continue action of the recovery-key screen.
    void continueAfterNewBackup();
    SheetPresenter& sheets() { return *sheets_; }
    OpenBackupView& openBackup() { return *openPage_; }

    // The name of an hour of the day (0 to 23) for the hour pickers: "midnight",
    // "1am" to "11am", "midday", "1pm" to "11pm".
    static QString hourLabel(int hour);

Q_SIGNALS:
    // A size was asked of the window.
    void sizeAsked(QSize size);
    // The system was asked for a review of the application (a request the desktop has
    // no store for, so nothing more happens).
    void reviewRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();
    void applySize();
    void checkChosenFolder();
    void confirmForgetting();
    void considerReview();
    // Once per opening: the pane the backup was left on, when it was kept.
    void restorePane();

    model::ProtectionModel& model_;
    qtplatform::FileDialogs dialogs_;
    std::function<void(QSize)> resizeWindow_;
    WindowState state_;
    QStackedWidget* pages_;
    VerticalScroll* welcomePage_;
    WelcomeScreen* welcome_;
    BusyScreen* busy_;
    FailureScreen* failure_;
    VerticalScroll* keyPage_;
    OpenBackupView* openPage_;
    SheetPresenter* sheets_;
    std::optional<std::optional<QSize>> lastSize_;
    bool showingKey_ = false;
    bool askedForReview_ = false;
    bool paneRestored_ = false;
};

}  // namespace tandrel::views
