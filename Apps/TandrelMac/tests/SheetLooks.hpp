#pragma once
// For tests of a sheet built on its own: its widgets by name, and a picture of it at
// its own size in the build's "screens" folder, for a look.

#include "Apps/TandrelMac/tests/Pictures.hpp"

#include <QWidget>

namespace tandrel::testing {

template <class T = QWidget>
T* named(const QWidget* within, const char* name) {
    return within->findChild<T*>(QString::fromLatin1(name));
}

inline void sheetPicture(QWidget* sheet, const QString& name) {
    sheet->adjustSize();
    savePicture(sheet, name, 50);
}

}  // namespace tandrel::testing
