#pragma once
// Pictures that view tests save into the build's "screens" folder, for a person to look
// at after a run.

#include <QCoreApplication>
#include <QDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace tandrel::testing {

// Where the picture `name` (without ".png") goes; the folder is made when missing.
inline QString picturePath(const QString& name) {
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screens");
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name + QStringLiteral(".png");
}

// Saves what `widget` draws after `settling` ms, as layouts that wrap text settle over a
// few turns of the event loop.
inline void savePicture(QWidget* widget, const QString& name, int settling = 100) {
    if (settling > 0) QTest::qWait(settling);
    EXPECT_TRUE(widget->grab().save(picturePath(name)));
}

}  // namespace tandrel::testing
