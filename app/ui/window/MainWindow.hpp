#pragma once
// The main window: the screen for the model's present phase (views::ProtectionView), covered by the
// locked screen while the application lock holds. Its content is never smaller than 560 by 240 (nor
// than its pages need) and has no maximum. The first time it shows it takes the frame it had when
// last closed, else the size its first screen asks for, centred on the available area with room to
// spare; once the window manager has framed it, the frame is fitted onto that area, and each resize
// keeps it inside.

#include "app/model/central/ProtectionModel.hpp"
#include "app/platform/FileDialogs.hpp"

#include <QMainWindow>
#include <QMargins>
#include <QSize>

#include <optional>
#include <string_view>

class QAction;
class QScreen;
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
                        qtplatform::FileDialogs dialogs = qtplatform::FileDialogs::system());
    // Remembers the frame for the next start.
    ~MainWindow() override;

    // Where the window's last place is kept in the settings: its content's rectangle.
    static constexpr std::string_view frameKey = "mainWindowFrame";

    // Brings the window to the front, restoring it when minimised.
    void showInFront();
    // Sizes the content for what the present screen asks; content at most 1 point
    // larger on both sides is left alone. Before the window first shows only its size
    // changes: it is placed when shown.
    void resizeContent(QSize asked);
    bool hasFitted() const { return hasFitted_; }
    bool showsLockedView() const;
    views::ProtectionView& content() { return *content_; }

Q_SIGNALS:
    void settingsRequested();
    void helpRequested();
    void quitRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // How often, and how many milliseconds apart, the first fitting waits for the
    // window manager to say how large its frame is.
    static constexpr int chromeWaits = 20;
    static constexpr int chromeWait = 50;

    // Before the first showing: the remembered frame fitted onto its screen, else the
    // size the present screen asked for centred on the available area.
    void placeFirst();
    // Once the window manager has framed the window: the frame, chrome included,
    // fitted onto its screen's available area, once.
    void fitOntoScreen(int waitsLeft);
    // The window manager's frame: as it says once known, else a generous allowance.
    QMargins chrome() const;
    // What the window adds around the panes: the menu bar and the frame.
    QSize around() const;
    const QScreen* placeScreen() const;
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
    bool placed_ = false;
    // What the screen shown first asked for, before the window was placed.
    std::optional<QSize> firstContent_;
    bool hasFitted_ = false;
    // The frame was measured (or the manager draws none): the allowance no longer holds.
    bool chromeKnown_ = false;
};

}  // namespace tandrel::shell
