#pragma once
// The folder and save panels, the two dialogs and the file manager the views ask
// through, so tests can answer them: each panel returns the chosen path, or nothing
// when the user cancelled.

#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace tandrel::qtplatform {

struct FileDialogs {
    // A modal panel that chooses one folder, with an optional message.
    std::function<std::optional<QString>(QWidget* parent, const QString& message)> chooseFolder;
    // A modal save panel with a suggested file name and a message, starting in the
    // home folder.
    std::function<std::optional<QString>(QWidget* parent, const QString& suggestedName,
                                         const QString& message)>
        saveFile;
    // A confirmation with a destructive button; true when the user confirmed.
    std::function<bool(QWidget* parent, const QString& title, const QString& message,
                       const QString& confirm)>
        confirm;
    // An alert whose title is the sentence, with one "OK".
    std::function<void(QWidget* parent, const QString& sentence)> alert;
    // A modal panel that chooses folders only, its confirming button titled `prompt`;
    // one folder unless `several`. Empty when the user cancelled. A web address typed
    // into it comes back as typed, alone (see isWebAddress).
    std::function<std::vector<QString>(QWidget* parent, const QString& prompt, bool several)>
        pickFolders;
    // A modal panel that chooses one folder and can make a new one, its confirming
    // button titled `prompt`, with a message; nothing when the user cancelled.
    std::function<std::optional<QString>(QWidget* parent, const QString& prompt,
                                         const QString& message)>
        chooseFolderTo;
    // Shows the file or folder selected in its folder in a file-manager window; false
    // when no file manager took it.
    std::function<bool(const QString& path)> reveal;
    // Opens the folder itself in a file-manager window; false when no file manager took
    // it.
    std::function<bool(const QString& path)> openFolder;
    // Opens a settings page by its address; false when nothing could open it.
    std::function<bool(const QString& address)> openAddress;

    // Whether a text typed where a folder is asked for is a server's address:
    // "https://", "http://", "davs://", "dav://", "webdavs://" or "webdav://".
    static bool isWebAddress(const QString& text);

    // The system's panels.
    static FileDialogs system();
};

}  // namespace tandrel::qtplatform
