#include "app/platform/SecretClipboard.hpp"

#include "app/platform/BoottimeTimer.hpp"
#include "core/util/Hex.hpp"
#include "platform/random/SecureRandom.hpp"

#include <QClipboard>
#include <QMimeData>
#include <QPointer>

#include <array>

namespace tandrel::qtplatform {
namespace {

// Marks our own item, so the clearing knows whether the clipboard still holds it.
constexpr char copyMarker[] = "application/x-tandrel-copy";

}  // namespace

void SecretClipboard::copy(const QString& secret, QClipboard* clipboard) {
    copy(secret, clipboard, &BoottimeTimer::singleShot);
}

void SecretClipboard::copy(const QString& secret, QClipboard* clipboard,
                           const Scheduler& schedule) {
    std::array<std::uint8_t, 16> token{};
    SecureRandom::fill(token);
    const QByteArray marker = QByteArray::fromStdString(Hex::encode(token));

    clipboard->clear();
    auto* item = new QMimeData;
    item->setText(secret);
    item->setData(QString::fromLatin1(concealed), QByteArray());
    item->setData(QString::fromLatin1(passwordManagerHint), QByteArrayLiteral("secret"));
    item->setData(QString::fromLatin1(copyMarker), marker);
    clipboard->setMimeData(item);

    schedule(clearAfter, clipboard, [clipboard = QPointer<QClipboard>(clipboard), marker] {
        if (!clipboard) return;
        const QMimeData* now = clipboard->mimeData();
        // Anything copied since, here or in another program, no longer carries our marker.
        if (now && now->data(QString::fromLatin1(copyMarker)) == marker) clipboard->clear();
    });
}

}  // namespace tandrel::qtplatform
