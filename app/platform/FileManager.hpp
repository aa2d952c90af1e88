#pragma once
// Opens a folder in the desktop's file manager: through the freedesktop file manager
// interface on the session bus first, then through the desktop's default handler for
// folders. Tells whether anything answered, so the caller can say so when nothing did.

#include <QDBusConnection>
#include <QString>
#include <QUrl>

#include <functional>

namespace tandrel::qtplatform::FileManager {

inline constexpr int answerMilliseconds = 3000;

// The folder itself (not its parent with it selected). `openWithDefault` opens an
// address with the desktop's default handler and tells whether one took it.
bool openFolder(const QString& path, const QDBusConnection& bus,
                const std::function<bool(const QUrl&)>& openWithDefault);

}  // namespace tandrel::qtplatform::FileManager
