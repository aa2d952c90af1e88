/*
 * Tries the system-call checker on the real tree with the program's rules, then on one-file trees
 * with small rules of their own. Each case writes its file, runs check on the folder and compares
 * whether the result is empty with the verdict expected. The last test pins the line number and
 * the wording of the report.
 */
#include "tests/SystemCallRules.hpp"

#include "platform/testing/BuildPaths.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tandrel::systemCallRulesTests {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// The program reaches the file system only through its one layer (and capture).
TEST(SystemCallRules, TheTreeMakesNoRawFileSystemCallOutsideTheLayer) {
    const auto violations =
        SystemCallRules::check(TANDREL_SOURCE_DIR, SystemCallRules::programRules());
    EXPECT_TRUE(violations.empty()) << SystemCallRules::describe(violations);
}

TEST(SystemCallRules, FindsEveryRawCallOfASmallTree) {
    // One call that should be reported is enough to make allowed false. The digit separator case
    // shows why 1'000 must open no literal: its quote would pair with the first quote of '(', and
    // the second would then open a literal reaching the newline and hide ::open.
    const struct {
        const char* file;
        const char* text;
        bool allowed;
    } cases[] = {
        {"restore/A.cpp", "void f(int d) { ::unlinkat(d, \"x\", 0); }\n", false},
        {"restore/A.cpp", "int f(int fd) {\n  return ::fsync(fd);\n}\n", false},
        {"restore/A.cpp", "int f(int fd) { return fsync(fd); }\n", false},
        {"core/B.cpp", "bool f() { int e[2]; return pipe2(e, 0) == 0; }\n", false},
        {"core/B.cpp", "void f(int fd) { char c; (void)::read(fd, &c, 1); }\n", false},
        {"Apps/M/C.cpp", "bool f(const char* p) { return ::mkdir(p, 0777) == 0; }\n", false},
        {"restore/A.cpp", "void f(int d) { SystemCalls::removeAt(d, \"x\"); }\n", true},
        {"restore/A.cpp", "void f(File& f, File* g) { f.open(); g->read(); f.close(); }\n", true},
        {"restore/A.cpp", "Read read(); void f() { read(); open(); }\n", true},
        {"restore/A.cpp", "void f() { std::vector<int>::size(); }\n", true},
        {"restore/A.cpp", "// ::open(path) once stood here\n/* fsync(fd) */\n", true},
        {"restore/A.cpp", "auto t = \"::open( and fsync(\"; auto r = R\"x(::rename()\")x\";\n",
         true},
        {"restore/A.cpp", "int n = 1'000; char c = '('; void f() { ::open(\"\", 0); }\n", false},
        {"engine/fs/Raw.cpp", "int f(const char* p) { return ::open(p, 0); }\n", true},
        {"restore/tests/ATests.cpp", "void f(int d) { ::unlinkat(d, \"x\", 0); }\n", true},
        {"build/test/Gen.cpp", "void f(int fd) { ::fsync(fd); }\n", true},
        {"helper/H.cpp", "void f(int fd) { ::close(fd); }\n", true},   // allowed here
        {"helper/H.cpp", "void f(int fd) { ::fsync(fd); }\n", false},  // but not this
    };
    // One exempt folder and one allowed pair, kept apart from the program's own rules so that
    // changes there leave these verdicts alone. The two helper/H.cpp cases show that the pair
    // frees close but not fsync.
    SystemCallRules::Rules rules{{"engine/fs/"}, {{"helper/H.cpp", "close", "a socket"}}};
    for (const auto& one : cases) {
        // Made anew for each case, so a file written by one cannot add a violation to the next.
        TemporaryFolder folder;
        write(fs::path(folder.path()) / one.file, one.text);
        const auto violations = SystemCallRules::check(folder.path(), rules);
        EXPECT_EQ(violations.empty(), one.allowed)
            << one.file << ": " << one.text << SystemCallRules::describe(violations);
        if (!violations.empty()) {
            EXPECT_EQ(violations.front().file, one.file);
        }
    }
}

TEST(SystemCallRules, SaysWhereTheCallIs) {
    TemporaryFolder folder;
    write(fs::path(folder.path()) / "storage/S.cpp",
          "// a comment\nint f(int fd) {\n    return ::ftruncate(fd, 0);\n}\n");
    const auto violations = SystemCallRules::check(folder.path(), SystemCallRules::programRules());
    // Must hold before the text is compared, which expects exactly one report line.
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_EQ(SystemCallRules::describe(violations), "storage/S.cpp:3: ftruncate\n");
}

}  // namespace
}  // namespace tandrel::systemCallRulesTests
