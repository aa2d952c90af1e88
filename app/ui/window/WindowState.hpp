#pragma once
// What the main window keeps of its own while it lives: which setup form shows, which
// secrets show in clear, the advice about the chosen backup folder, the backup the
// user asked to forget, which sheet shows, the sidebar's selection. Every fact about
// the backups stays in the model.

#include "app/ui/window/Pane.hpp"
#include "storage/RememberedBackups.hpp"

#include <QObject>

#include <optional>
#include <string>

namespace tandrel::views {

class WindowState final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool showingRestore = false;
    bool showingOpen = false;
    bool addingNew = false;
    std::optional<RememberedBackup> forgetting;
    // The remembered backup on a server a new login is being typed for.
    std::optional<RememberedBackup> givingLogin;
    std::optional<std::string> findRefusal;
    bool showingSearch = false;
    bool showingRecovery = false;
    bool showingObjectStore = false;
    // The server sheet: a folder on a WebDAV server, its address as typed so far.
    bool showingServer = false;
    std::string serverAddress;
    bool showingAnotherComputer = false;
    bool openingRemote = false;
    std::string patternBeingTyped;
    bool showingComparison = false;
    // The sidebar's selection; nothing shows the overview.
    std::optional<Pane> pane;
    bool wasSetupSized = false;
    bool revealingSecret = false;
    bool revealingChosenPassphrase = false;
    bool showingMoreSuggestions = false;
    // The other backup tool whose backups the chosen folder's disk holds, if any.
    std::optional<std::string> chosenHoldsBackupsOf;
    bool sameDiskAsSource = false;

    // Changes one field and tells the views.
    template <class T, class V>
    void set(T WindowState::*field, V value) {
        this->*field = std::move(value);
        Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();
};

}  // namespace tandrel::views
