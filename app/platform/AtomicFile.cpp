/*
 * Writes the bytes through QSaveFile, where only a successful commit() replaces the old file; a
 * short write counts as a failure and is cancelled.
 */
#include "app/platform/AtomicFile.hpp"

#include <QSaveFile>
#include <QString>

namespace tandrel::qtplatform {

bool AtomicFile::write(const std::string& path, std::string_view bytes) {
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) return false;
    const auto size = static_cast<qint64>(bytes.size());
    if (file.write(bytes.data(), size) != size) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

}  // namespace tandrel::qtplatform
