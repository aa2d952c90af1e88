#pragma once
// What the main window keeps of its own while it lives: which setup form shows, which
// secrets show in clear, the advice about the chosen backup folder, the backup the
// user asked to forget. Every fact about the backups stays in the model.

#include "storage/RememberedBackups.hpp"

#include <QObject>

#include <optional>
#include <string>

namespace tandrel::views {

class WindowState final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool showingOpen = false;
    bool addingNew = false;
    std::optional<RememberedBackup> forgetting;
    std::optional<std::string> findRefusal;
    bool openingRemote = false;
    bool wasSetupSized = false;
    bool revealingSecret = false;
    bool revealingChosenPassphrase = false;
    bool showingMoreSuggestions = false;
    bool chosenIsTimeMachineDrive = false;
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
