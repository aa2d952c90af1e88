// The application's tests run Qt without a display, in English and in UTC.
#include <QApplication>

#include <gtest/gtest.h>

#include "platform/testing/RuntimeFolder.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <cstdlib>

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("LANG", "en_US.UTF-8", 1);
    ::setenv("TZ", "UTC", 1);
    // Each test process gets a runtime folder of its own: the per-device writer lock and
    // the single-instance socket live there, and test processes run side by side. Held
    // past main, so that a test's child that ends by exit() removes its own as well.
    static const tandrel::TemporaryFolder scratch;
    const std::string runtime = tandrel::testing::runtimeFolderIn(scratch, "runtime");
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // And a home of its own, where the writer exclusions keep their locks too.
    ::setenv("HOME", tandrel::testing::homeFolderOf(runtime).c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
