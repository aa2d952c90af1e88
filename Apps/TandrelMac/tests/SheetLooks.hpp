#pragma once
// For tests of a sheet built on its own: its widgets by name, and a picture of it at
// its own size in the build's "screens" folder, for a look.

#include <QCoreApplication>
#include <QDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace tandrel::testing {

template <class T = QWidget>
T* named(const QWidget* within, const char* name) {
    return within->findChild<T*>(QString::fromLatin1(name));
}

inline void sheetPicture(QWidget* sheet, const QString& name) {
    sheet->adjustSize();
    QTest::qWait(50);
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screens");
    QDir().mkpath(folder);
    EXPECT_TRUE(sheet->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
}

}  // namespace tandrel::testing
