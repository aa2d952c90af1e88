#include "platform/defaults/FileUserDefaults.hpp"
#include "platform/defaults/InMemoryUserDefaults.hpp"
#include "platform/testing/ScopedEnvironment.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tandrel::userDefaultsTests {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class UserDefaultsFolder : public ::testing::Test {
protected:
    std::string fileText(const std::string& name) const {
        std::ifstream stream(folder + "/" + name);
        std::ostringstream text;
        text << stream.rdbuf();
        return text.str();
    }
    void writeFileText(const std::string& text) const {
        fs::create_directories(folder);
        std::ofstream(folder + "/defaults.json") << text;
    }

    TemporaryFolder base;
    const std::string folder = base / "config/tandrel";
    std::vector<std::string> problems;
    FileUserDefaults::ProblemReport report = [this](const std::string& sentence) {
        problems.push_back(sentence);
    };
};

TEST_F(UserDefaultsFolder, KeepsValuesAcrossStoresAndKeys) {
    FileUserDefaults first(folder, report);
    EXPECT_EQ(first.value("a"), std::nullopt);
    first.set("a", json::array({1, 2}));
    first.set("b", json{{"x", 700000000.5}});
    first.set("a", "replaced");

    const FileUserDefaults second(folder, report);
    EXPECT_EQ(second.value("a"), json("replaced"));
    EXPECT_EQ(second.value("b"), json({{"x", 700000000.5}}));
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(first.filePath()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Nothing but the file remains in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    EXPECT_TRUE(problems.empty());
}

TEST_F(UserDefaultsFolder, SetsADamagedFileAsideAndSaysSo) {
    writeFileText("{\"a\": 1, \"b\": tru");
    FileUserDefaults defaults(folder, report);
    EXPECT_EQ(defaults.value("a"), std::nullopt);
    ASSERT_EQ(problems.size(), 1U);

    defaults.set("c", 3);
    EXPECT_EQ(fileText("defaults.json.damaged"), "{\"a\": 1, \"b\": tru");
    EXPECT_EQ(defaults.value("c"), json(3));
    EXPECT_EQ(defaults.value("a"), std::nullopt);
    ASSERT_EQ(problems.size(), 2U);
    EXPECT_NE(problems[1].find("defaults.json.damaged"), std::string::npos) << problems[1];

    // A second damaged file does not replace the first one set aside.
    writeFileText("[]");
    defaults.set("d", 4);
    EXPECT_EQ(fileText("defaults.json.damaged"), "{\"a\": 1, \"b\": tru");
    EXPECT_EQ(fileText("defaults.json.damaged-2"), "[]");
}

TEST_F(UserDefaultsFolder, NeverReplacesAFileItCannotRead) {
    fs::create_directories(folder + "/defaults.json");
    FileUserDefaults defaults(folder, report);
    EXPECT_EQ(defaults.value("a"), std::nullopt);
    EXPECT_EQ(problems.size(), 1U);
    try {
        defaults.set("a", 1);
        FAIL() << "replaced a file it could not read";
    } catch (const UserDefaultsError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Tandrel could not save its settings in ", 0), 0U)
            << error.what();
    }
    EXPECT_TRUE(fs::is_directory(folder + "/defaults.json"));
    EXPECT_THROW(FileUserDefaults("relative/folder").set("a", 1), UserDefaultsError);
}

TEST_F(UserDefaultsFolder, StoresWritingAtOnceKeepEachOthersKeys) {
    std::vector<std::thread> writers;
    for (int writer = 0; writer < 4; ++writer) {
        writers.emplace_back([this, writer] {
            FileUserDefaults defaults(folder);
            for (int i = 0; i < 10; ++i)
                defaults.set("key" + std::to_string(writer * 10 + i), i);
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    const FileUserDefaults defaults(folder);
    for (int key = 0; key < 40; ++key)
        EXPECT_EQ(defaults.value("key" + std::to_string(key)), json(key % 10));
}

TEST(FileUserDefaults, StandardFolderFollowsTheXDGRules) {
    const testing::ScopedEnvironment home("HOME", "/home/ann");
    testing::ScopedEnvironment config("XDG_CONFIG_HOME", "/etc/ann-config");
    EXPECT_EQ(FileUserDefaults::standardFolder(), "/etc/ann-config/tandrel");
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    EXPECT_EQ(FileUserDefaults::standardFolder(), "/home/ann/.config/tandrel");
    ::unsetenv("XDG_CONFIG_HOME");  // the guard puts back what was there before
    EXPECT_EQ(FileUserDefaults::standardFolder(), "/home/ann/.config/tandrel");
}

TEST(InMemoryUserDefaults, KeepsValuesByKey) {
    InMemoryUserDefaults defaults;
    EXPECT_EQ(defaults.value("a"), std::nullopt);
    defaults.set("a", 1);
    defaults.set("a", 2);
    defaults.set("b", "x");
    EXPECT_EQ(defaults.value("a"), json(2));
    EXPECT_EQ(defaults.value("b"), json("x"));
}

}  // namespace
}  // namespace tandrel::userDefaultsTests
