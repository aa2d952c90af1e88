#pragma once
// Puts a secret (a recovery key) on the clipboard marked so that clipboard managers
// leave it out of their history, and takes it off again after 120 seconds unless
// something else was copied since. The wait counts through suspend.

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

class QClipboard;

namespace tandrel::qtplatform::SecretClipboard {

// The marker types clipboard managers honour: the shared one, with empty data, and
// KDE's, with "secret".
inline constexpr char concealed[] = "org.nspasteboard.ConcealedType";
inline constexpr char passwordManagerHint[] = "x-kde-passwordManagerHint";
inline constexpr std::chrono::seconds clearAfter{120};

// Schedules `action` once after the interval, on `owner`'s thread; the real one waits
// on the boot-time clock.
using Scheduler =
    std::function<void(std::chrono::milliseconds, QObject* owner, std::function<void()> action)>;

void copy(const QString& secret, QClipboard* clipboard);
void copy(const QString& secret, QClipboard* clipboard, const Scheduler& schedule);

}  // namespace tandrel::qtplatform::SecretClipboard
