/*
 * Builds the button and its menu, and turns each choice into a request that is carried out
 * elsewhere. The folder entry runs the callback from the context, while the other entries set a
 * flag on the window state to ask for their sheet. No location is added here.
 */
#include "app/ui/panes/locations/AddLocationMenu.hpp"

#include "app/ui/widgets/Look.hpp"
#include "app/ui/widgets/Style.hpp"
#include "app/ui/widgets/Text.hpp"
#include "app/ui/window/PaneRoutes.hpp"
#include "app/ui/window/WindowState.hpp"

#include <QMenu>
#include <QToolButton>

namespace tandrel::views {

QToolButton* addLocationMenu(const PaneContext& context) {
    auto* button = new QToolButton;
    button->setObjectName(QStringLiteral("addLocationMenu"));
    button->setText(fixedText("Add Location..."));
    // The button has no action of its own, so a press opens the menu at once.
    button->setPopupMode(QToolButton::InstantPopup);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setFont(roleFont(FontRole::callout));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The places %1 and %2 take the background and text colour of the enabled button, %3 and %4
    // those of the disabled one, so the order of the arguments matters.
    button->setStyleSheet(QStringLiteral("QToolButton { background: %1; color: %2; border: none; "
                                         "border-radius: 5px; padding: 3px 10px; }"
                                         "QToolButton::menu-indicator { image: none; }"
                                         // Quiet while work runs, as the buttons beside it.
                                         "QToolButton:disabled { background: %3; color: %4; }")
                              .arg(ui::Style::accent().name(), ui::Style::onAccent().name(),
                                   separatorColour().name(), secondaryColour().name()));
    // setMenu() does not take ownership, so the button is made the parent and the menu goes when
    // it goes.
    auto* menu = new QMenu(button);
    // The handlers below keep this reference after the function has returned, so the window state
    // must outlive the button.
    WindowState& state = context.state;
    QAction* folder = menu->addAction(fixedText("A Folder or Drive..."));
    folder->setObjectName(QStringLiteral("addFolderLocation"));
    // The callback is copied into the handler, so the context need not live on for it. An empty
    // one makes the entry do nothing.
    QObject::connect(folder, &QAction::triggered, button, [add = context.addLocation] {
        if (add) add();
    });
    QAction* bucket = menu->addAction(fixedText("A Bucket (S3, B2, R2)..."));
    bucket->setObjectName(QStringLiteral("addBucketLocation"));
    QObject::connect(bucket, &QAction::triggered, button,
                     [&state] { state.set(&WindowState::showingObjectStore, true); });
    QAction* server = menu->addAction(fixedText("A Server (WebDAV, Nextcloud)..."));
    server->setObjectName(QStringLiteral("addServerLocation"));
    QObject::connect(server, &QAction::triggered, button, [&state] {
        // Emptied before the flag is set, so that whatever reacts to the flag does not find an
        // address left from earlier.
        state.serverAddress.clear();
        state.set(&WindowState::showingServer, true);
    });
    QAction* mac = menu->addAction(fixedText("Another Computer..."));
    mac->setObjectName(QStringLiteral("addComputerLocation"));
    QObject::connect(mac, &QAction::triggered, button,
                     [&state] { state.set(&WindowState::showingAnotherComputer, true); });
    button->setMenu(menu);
    return button;
}

}  // namespace tandrel::views
