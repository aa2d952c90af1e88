#pragma once
// Opens a folder in the desktop's file manager through the freedesktop file manager
// interface on the session bus. Tells whether a file manager answered, so the caller can
// say where the folder is when none did: the desktop's default opener is not asked, as
// it reports only that it started, not that anything opened the folder.

#include <QDBusConnection>
#include <QString>

namespace tandrel::qtplatform::FileManager {

inline constexpr int answerMilliseconds = 3000;

// The folder itself (not its parent with it selected); true once a file manager on
// `bus` has taken it.
bool openFolder(const QString& path, const QDBusConnection& bus);

// The file or folder selected in its folder; true once a file manager on `bus` has
// taken it.
bool showItem(const QString& path, const QDBusConnection& bus);

}  // namespace tandrel::qtplatform::FileManager
