#pragma once
// For view tests: widgets by name, the event loop let catch up with what the views
// queued, and a sheet's picture at its own size in the build's "screens" folder.

#include "app/tests/support/Pictures.hpp"
#include "app/ui/widgets/Settling.hpp"

#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>

namespace tandrel::testing {

template <class T = QWidget>
T* named(const QWidget* within, const char* name) {
    return within->findChild<T*>(QString::fromLatin1(name));
}

// Lets queued redraws, and what they queue in turn (a widget added to a shown layout
// shows on a later turn), happen: returns once nothing more is queued and every view
// that says it is drawing has finished, however long a turn takes on a loaded machine.
inline void settleEvents() {
    if (const auto busy = views::settle(nullptr, {}, std::chrono::minutes(1)))
        ADD_FAILURE() << "The views did not settle within a minute: " << *busy << ".";
}

inline void sheetPicture(QWidget* sheet, const QString& name) {
    sheet->adjustSize();
    savePicture(sheet, name);
}

}  // namespace tandrel::testing
