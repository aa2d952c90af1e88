// The application's tests run Qt without a display, in English and in UTC.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("LANG", "en_US.UTF-8", 1);
    ::setenv("TZ", "UTC", 1);
    // Each test process gets a runtime folder of its own: the per-device writer lock and
    // the single-instance socket live there, and test processes run side by side.
    std::string runtime =
        (std::filesystem::temp_directory_path() / "tandrel-app-tests-XXXXXX").string();
    if (::mkdtemp(runtime.data()) == nullptr) return 2;
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(runtime, ignored);
    return result;
}
