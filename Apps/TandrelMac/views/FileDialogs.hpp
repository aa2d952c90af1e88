#pragma once
// The folder and save panels and the two dialogs the views ask through, so tests can answer them:
// each panel returns the chosen path, or nothing when the user cancelled.

#include <QString>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLineEdit;
class QWidget;

namespace tandrel::model {
class ProtectionModel;
}

namespace tandrel::views {

struct FileDialogs {
    // A modal panel that chooses one folder, with an optional message.
    std::function<std::optional<QString>(QWidget* parent, const QString& message)> chooseFolder;
    // A modal save panel with a suggested file name and a message.
    std::function<std::optional<QString>(QWidget* parent, const QString& suggestedName,
                                         const QString& message)>
        saveFile;
    // A confirmation with a destructive button; true when the user confirmed.
    std::function<bool(QWidget* parent, const QString& title, const QString& message,
                       const QString& confirm)>
        confirm;
    // An alert whose title is the sentence, with one "OK".
    std::function<void(QWidget* parent, const QString& sentence)> alert;

    // The system's panels.
    static FileDialogs system();
};

// The setup forms' folder row: the field (named `fieldName`) bound to the model's
// backup folder text, and "Choose..." (named `buttonName`), whose panel replaces the
// text with the chosen folder; a cancelled panel changes nothing.
QHBoxLayout* backupFolderRow(model::ProtectionModel& model, const FileDialogs& dialogs,
                             QLineEdit* field, const QString& placeholder, const char* fieldName,
                             const char* buttonName, QWidget* parent);

}  // namespace tandrel::views
