#pragma once
// For view tests: widgets by name, the event loop let catch up with what the views
// queued, and a sheet's picture at its own size in the build's "screens" folder.

#include "app/tests/support/Pictures.hpp"

#include <QCoreApplication>
#include <QTest>
#include <QWidget>

namespace tandrel::testing {

template <class T = QWidget>
T* named(const QWidget* within, const char* name) {
    return within->findChild<T*>(QString::fromLatin1(name));
}

// Lets queued redraws, and what they queue in turn (a widget added to a shown layout
// shows on a later turn), happen, even when one turn takes longer than the wait on a
// loaded machine.
inline void settleEvents() {
    QTest::qWait(20);
    for (int turn = 0; turn < 3; ++turn) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

inline void sheetPicture(QWidget* sheet, const QString& name) {
    sheet->adjustSize();
    savePicture(sheet, name, 50);
}

}  // namespace tandrel::testing
