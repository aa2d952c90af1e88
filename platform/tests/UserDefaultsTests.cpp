#include "platform/defaults/FileUserDefaults.hpp"
#include "platform/defaults/InMemoryUserDefaults.hpp"
#include "platform/testing/ScopedEnvironment.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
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

// The processor time this process has used.
std::chrono::duration<double> processorTime() {
    timespec used{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

// Settings of some 50 MB beside one small key: once the file has settled, reading the
// small key costs what it reads, not the file; a read of the large one costs that one.
TEST_F(UserDefaultsFolder, AReadCostsWhatItReadsNotTheWholeFile) {
    std::string text = R"({"small":7,"large":[)";
    for (int entry = 0; entry < 150; ++entry) {
        if (entry > 0) text += ',';
        text += R"({"entry":)" + std::to_string(entry) + R"(,"note":")";
        text.append(350'000, 'x');
        text += R"("})";
    }
    text += "]}";
    writeFileText(text);
    ASSERT_GT(fs::file_size(folder + "/defaults.json"), 50'000'000u);
    // Looked at as a start finds it: changed well before.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    const FileUserDefaults defaults(folder, report);
    const auto began = processorTime();
    ASSERT_EQ(defaults.value("small"), json(7));
    const auto parsing = processorTime() - began;
    for (int read = 0; read < 20; ++read)
        ASSERT_EQ(defaults.value("small"), json(7));
    // Twenty more reads together cost less than the one that parsed the file, where each
    // parsed it again.
    const auto reads = processorTime() - began - parsing;
    EXPECT_LT(reads, parsing) << reads.count() << " s after " << parsing.count() << " s";
    EXPECT_EQ(defaults.value("large")->size(), 150u);
    EXPECT_TRUE(problems.empty());
}

// A change of one key, by this store or another, parses the file at most once: what this
// store writes is kept as its parsing, and a file just written, which is read again at
// each read, is parsed again only when its bytes differ from those parsed last. A large
// value read before and after is then the very same parsing.
TEST_F(UserDefaultsFolder, AChangeOfOneKeyParsesTheFileAtMostOnce) {
    FileUserDefaults store(folder, report);
    store.set("large", json::array({std::string(100'000, 'x'), std::string(100'000, 'y')}));
    store.set("small", 1);
    const auto written = store.sharedValue("large");
    ASSERT_TRUE(written);
    EXPECT_EQ(store.sharedValue("large"), written);  // just written: read, not parsed
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(store.sharedValue("large"), written);  // settled: not even read
    EXPECT_EQ(store.value("small"), json(1));

    FileUserDefaults other(folder, report);
    other.set("small", 2);
    const auto parsed = store.sharedValue("large");
    EXPECT_NE(parsed, written);
    EXPECT_EQ(*parsed, *written);
    EXPECT_EQ(store.sharedValue("large"), parsed);
    EXPECT_EQ(store.value("small"), json(2));
    // Rewritten whole with the same bytes: still that parsing.
    std::ifstream file(folder + "/defaults.json");
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    writeFileText(text);
    EXPECT_EQ(store.sharedValue("large"), parsed);
    EXPECT_EQ(store.sharedValue("absent"), nullptr);
    EXPECT_TRUE(problems.empty());
}

// What another store or another program does to the file is read at once, however it
// is done: replaced, rewritten in place at the same size, its time put back, damaged,
// removed; whether or not the store had read the file before.
TEST_F(UserDefaultsFolder, EveryChangeOfTheFileIsReadAtOnce) {
    struct Case {
        const char* name;
        bool settled;  // the file older than the store's look at it
    };
    for (const Case& c : {Case{"settled", true}, Case{"just written", false}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        problems.clear();
        const auto settle = [&] {
            if (!c.settled) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        };
        FileUserDefaults reader(folder, report);
        FileUserDefaults other(folder, report);
        other.set("a", 1);
        settle();
        EXPECT_EQ(reader.value("a"), json(1));
        other.set("a", 2);  // replaced whole, by another store
        EXPECT_EQ(reader.value("a"), json(2));
        settle();
        EXPECT_EQ(reader.value("a"), json(2));

        // Rewritten in place at the same size by another program, also with its time put
        // back as it was; the stamp a reader keeps what it made of the values by changes
        // with it, or is none.
        writeFileText(R"({"a":3})");
        settle();
        EXPECT_EQ(reader.value("a"), json(3));
        const auto stamped = reader.stamp();
        EXPECT_EQ(stamped.has_value(), c.settled);
        const auto written = fs::last_write_time(folder + "/defaults.json");
        writeFileText(R"({"a":4})");
        fs::last_write_time(folder + "/defaults.json", written);
        const auto restamped = reader.stamp();
        EXPECT_TRUE(!restamped || restamped != stamped);
        EXPECT_EQ(reader.value("a"), json(4));
        settle();
        writeFileText(R"({"a":5})");
        fs::last_write_time(folder + "/defaults.json", written);
        EXPECT_EQ(reader.value("a"), json(5));

        // Damaged, then removed.
        settle();
        writeFileText(R"({"a":5)");
        EXPECT_EQ(reader.value("a"), std::nullopt);
        EXPECT_EQ(problems.size(), 1u);
        fs::remove(folder + "/defaults.json");
        EXPECT_EQ(reader.value("a"), std::nullopt);
        reader.set("b", 6);
        EXPECT_EQ(other.value("b"), json(6));
        EXPECT_EQ(reader.value("a"), std::nullopt);
    }
}

// Stores of one folder writing and reading at once, in threads of their own: each reads
// what it wrote last, and every key written is there in the end.
TEST_F(UserDefaultsFolder, StoresReadingWhileOthersWriteReadTheirLatest) {
    std::vector<std::thread> writers;
    std::atomic<int> wrong = 0;
    for (int writer = 0; writer < 4; ++writer) {
        writers.emplace_back([this, writer, &wrong] {
            FileUserDefaults defaults(folder);
            const std::string key = "key" + std::to_string(writer);
            for (int i = 0; i < 25; ++i) {
                defaults.set(key, i);
                if (defaults.value(key) != json(i)) ++wrong;
            }
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_EQ(wrong, 0);
    const FileUserDefaults defaults(folder);
    for (int key = 0; key < 4; ++key)
        EXPECT_EQ(defaults.value("key" + std::to_string(key)), json(24));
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
