#pragma once
// Pictures that view tests save into the build's "screens" folder, for a person to look
// at after a run.

#include "app/ui/widgets/Settling.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>

namespace tandrel::testing {

// Where the picture `name` (without ".png") goes; the folder is made when missing.
inline QString picturePath(const QString& name) {
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screens");
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name + QStringLiteral(".png");
}

// Saves what `widget` draws once it has settled, as layouts that wrap text settle over
// a few turns of the event loop.
inline void savePicture(QWidget* widget, const QString& name) {
    if (const auto busy = views::settle(widget, {}, std::chrono::minutes(1)))
        ADD_FAILURE() << "The picture " << name.toStdString() << " was not saved: after a minute "
                      << *busy << ".";
    EXPECT_TRUE(widget->grab().save(picturePath(name)));
}

}  // namespace tandrel::testing
