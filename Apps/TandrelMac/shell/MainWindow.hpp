#pragma once
// The main window: the screen for the model's present phase (views::ProtectionView), covered by the
// locked screen while the application lock holds. Its content is never smaller than 560 by 240 and
// has no maximum; the first time it shows it takes the frame it had when last closed (or its own),
// fitted onto its screen's available area once, and each resize keeps it inside that area.

#include "Apps/TandrelMac/model/ProtectionModel.hpp"
#include "Apps/TandrelMac/views/FileDialogs.hpp"

#include <QMainWindow>
#include <QSize>

#include <string_view>

class QAction;
class QStackedWidget;

namespace tandrel::views {
class ProtectionView;
}

namespace tandrel::shell {

class LockedView;

class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    // `dialogs` answers the views' panels; the system's by default.
    explicit MainWindow(model::ProtectionModel& model, QWidget* parent = nullptr,
                        views::FileDialogs dialogs = views::FileDialogs::system());
    // Remembers the frame for the next start.
    ~MainWindow() override;

    // Where the window's last place is kept in the settings: its content's rectangle.
    static constexpr std::string_view frameKey = "mainWindowFrame";

    // Brings the window to the front, restoring it when minimised.
    void showInFront();
    // Sizes the content for what the present screen asks; a difference of at most
    // 1 point on both sides changes nothing. Retried on later turns of the event loop
    // (`attemptsLeft` times) while the window has no native window yet.
    void resizeContent(QSize asked, int attemptsLeft = 10);
    bool hasFitted() const { return hasFitted_; }
    bool showsLockedView() const;
    views::ProtectionView& content() { return *content_; }

Q_SIGNALS:
    void settingsRequested();
    void updatesRequested();
    void helpRequested();
    void quitRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The remembered frame, else the present one, fitted onto its screen's available
    // area, once.
    void fitOntoScreen();
    // Places the frame (chrome included) at `frame`.
    void setFrame(const QRect& frame);
    void rememberFrame();
    void refresh();
    void buildMenus();

    model::ProtectionModel& model_;
    QStackedWidget* pages_;
    views::ProtectionView* content_;
    LockedView* locked_;
    // What the lock covers: offered only while unlocked.
    QAction* settingsAction_ = nullptr;
    QAction* helpAction_ = nullptr;
    bool hasFitted_ = false;
};

}  // namespace tandrel::shell
