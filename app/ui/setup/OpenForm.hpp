#pragma once
// The form that opens a backup that already exists: its folder (or the bucket or
// server chosen for it), the passphrase or recovery key, and "Open Backup".

#include "app/platform/FileDialogs.hpp"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace tandrel::model {
class ProtectionModel;
}

namespace tandrel::views {

class Sentence;
class WindowState;

class OpenForm final : public QWidget {
    Q_OBJECT
public:
    OpenForm(model::ProtectionModel& model, WindowState& state, qtplatform::FileDialogs dialogs,
             QWidget* parent = nullptr);

private:
    void refresh();
    // Opens the backup, or the server sheet for an address typed as the folder.
    void openIt();
    bool typedServerAddress() const;

    model::ProtectionModel& model_;
    WindowState& state_;
    qtplatform::FileDialogs dialogs_;
    QWidget* remoteRow_;
    QLabel* remoteSummary_;
    QWidget* folderRows_;
    QLineEdit* folder_;
    Sentence* keyWanted_;
    QLineEdit* key_;
    Sentence* keyHint_;
    QToolButton* reveal_;
    QPushButton* openButton_;
    QPushButton* cancel_;
};

}  // namespace tandrel::views
