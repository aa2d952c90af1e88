/*
 * Runs the include checker against the real source tree and against small trees written for the
 * purpose, where each case carries its expected verdict. Data takes one path: a markdown document
 * goes through parse to become rules, check applies them to a folder, and an empty list of
 * violations means allowed. The fixture document serves both the small-tree test and the parsing
 * test, so a change to its rows must be carried into the case list and into the indexed
 * expectations.
 */
#include "tests/IncludeRules.hpp"

#include "platform/testing/BuildPaths.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tandrel::includeRulesTests {
namespace {

namespace fs = std::filesystem;

// An unreadable or absent file gives an empty string and no error, because the stream's state is
// not looked at. The size checks on the parsed rules are what show a wrong document path.
std::string contentsOf(const fs::path& file) {
    std::ifstream stream(file);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

// Parent folders come first, since an ofstream creates none. The temporary stream closes at the
// end of its statement, so the text is complete before check reads it; an existing file is
// replaced.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// The real tree keeps the rules its architecture document states.
TEST(IncludeRules, TheTreeKeepsTheDocumentedRules) {
    const fs::path root = TANDREL_SOURCE_DIR;
    const auto rules = IncludeRules::parse(contentsOf(root / "docs/architecture.md"));
    // Assertions, not expectations: if the table or the Qt line was not found, the test stops
    // before it judges the tree by nearly empty rules.
    ASSERT_GE(rules.modules.size(), 10u);
    ASSERT_FALSE(rules.qtFolders.empty());
    const auto violations = IncludeRules::check(root, rules);
    EXPECT_TRUE(violations.empty()) << IncludeRules::describe(violations);
}

// A small tree with a low and a high module, an application folder and a program
// outside every module; each case adds one file to it.
const char* const fixtureDocument = R"(# Architecture

| folder | target | what it holds | may depend on |
|---|---|---|---|
| `low/` | Low | the base | system libraries only |
| `low/inner/` | LowInner | a module inside another's folder | `low/` |
| `high/` | High | built on the base | `low/inner/` |
| `side/` | Side | beside the high module | `low/` |
| `app/` | App | the application | everything |

Qt may be included only in `app/`.
)";

// The file is relative to the tree's root, and allowed means that the whole tree yields no
// violation once that file holds the text.
struct Case {
    const char* file;
    const char* text;
    bool allowed;
};

TEST(IncludeRules, FindsEveryForbiddenIncludeOfASmallTree) {
    // An included header need not exist, so the verdict rests on the path as written:
    // app/Window.hpp is never created, yet including it from low/ must be reported.
    const Case cases[] = {
        {"high/A.cpp", "#include \"low/inner/B.hpp\"\n", true},
        {"high/A.cpp", "#include \"low/B.hpp\"\n", true},  // through low/inner/
        {"low/B.cpp", "#include \"high/A.hpp\"\n", false},
        {"low/B.cpp", "  #  include \"app/Window.hpp\" // late\n", false},
        {"low/inner/C.cpp", "#include \"high/A.hpp\"\n", false},
        {"low/C.cpp", "#include \"low/inner/C.hpp\"\n", false},  // the inner row stands alone
        {"app/Main.cpp", "#include \"high/A.hpp\"\n#include <QWidget>\n", true},
        {"high/A.cpp", "#include <QtCore/QObject>\n", false},
        {"tools/Probe.cpp", "#include <QString>\n", false},
        {"tools/Probe.cpp", "#include \"high/A.hpp\"\n", true},
        {"high/A.cpp", "#include \"side/S.hpp\"\n", false},
        {"high/tests/ATests.cpp", "#include \"side/S.hpp\"\n", true},       // side needs no high
        {"high/tests/ATests.cpp", "#include \"app/Window.hpp\"\n", false},  // app needs all
        {"low/tests/BTests.cpp", "#include \"high/A.hpp\"\n", false},       // high needs low
        {"low/testing/Fake.cpp", "#include \"high/A.hpp\"\n", false},
        {"high/A.cpp", "#include \"high/ADetail.hpp\"\n", true},
        {"high/tests/ATests.cpp", "#include \"high/ADetail.hpp\"\n", true},
        {"high/B/A.cpp", "#include \"high/ADetail.hpp\"\n", false},
        {"high/A.cpp", "#include \"low/BDetail.hpp\"\n", false},
        {"high/A.cpp", "#include <vector>\n#include \"Local.hpp\"\n", true},
        {"build/test/Generated.cpp", "#include \"high/A.hpp\"\n#include <QWidget>\n", true},
        {"other/CMakeLists.txt", "add_library(Other)\n", false},
        {"low/tests/helper/CMakeLists.txt", "add_executable(Helper)\n", true},
    };
    for (const Case& one : cases) {
        TemporaryFolder folder;
        const fs::path root = folder.path();
        write(root / "docs/architecture.md", fixtureDocument);
        write(root / "low/CMakeLists.txt", "");
        write(root / "low/B.hpp", "#pragma once\n#include <string>\n");
        write(root / "high/A.hpp", "#pragma once\n#include \"low/B.hpp\"\n");
        const auto rules = IncludeRules::parse(contentsOf(root / "docs/architecture.md"));
        // The tree must pass before the case's file is added; otherwise a violation found
        // afterwards could come from the fixture and not from the case.
        EXPECT_TRUE(IncludeRules::check(root, rules).empty()) << "the tree before " << one.file;

        write(root / one.file, one.text);
        const auto violations = IncludeRules::check(root, rules);
        EXPECT_EQ(violations.empty(), one.allowed)
            << one.file << ": " << one.text << IncludeRules::describe(violations);
        if (!violations.empty()) {
            // A violation is reported against the file that includes, not the one included. For a
            // folder the table does not name, that is its CMakeLists.txt.
            EXPECT_EQ(violations.front().file, one.file);
        }
    }
}

// The application's layers as the real document states them: each includes only the
// layers below it (the build checks the same before it compiles a layer).
TEST(IncludeRules, TheApplicationsLayersIncludeOnlyDownhill) {
    // The rules come from the real document, so a change to its rows for the application's layers
    // can turn these verdicts round and must be matched here.
    const auto rules =
        IncludeRules::parse(contentsOf(fs::path(TANDREL_SOURCE_DIR) / "docs/architecture.md"));
    const Case cases[] = {
        {"app/ui/panes/overview/Pane.cpp", "#include \"app/shell/Shell.hpp\"\n", false},
        {"app/model/copies/Copies.cpp", "#include \"app/ui/widgets/RowList.hpp\"\n", false},
        {"app/platform/Reader.cpp", "#include \"app/model/central/ProtectionModel.hpp\"\n", false},
        {"app/screenshots/Scenes.cpp", "#include \"app/shell/Shell.hpp\"\n", false},
        {"app/ui/window/Window.cpp", "#include \"app/screenshots/Scenes.hpp\"\n", false},
        {"app/model/copies/Copies.cpp", "#include \"app/platform/Reader.hpp\"\n", true},
        {"app/ui/panes/overview/Pane.cpp", "#include \"app/model/central/ProtectionModel.hpp\"\n",
         true},
        {"app/ui/panes/overview/Pane.cpp", "#include \"app/platform/FileDialogs.hpp\"\n", true},
        {"app/screenshots/Scenes.cpp", "#include \"app/ui/window/Window.hpp\"\n", true},
        {"app/shell/Shell.cpp", "#include \"app/ui/window/Window.hpp\"\n", true},
        {"app/main.cpp",
         "#include \"app/shell/Shell.hpp\"\n#include \"app/screenshots/Scenes.hpp\"\n", true},
        {"app/tests/ui/PaneTests.cpp", "#include \"app/shell/Shell.hpp\"\n", true},
    };
    for (const Case& one : cases) {
        TemporaryFolder folder;
        // The case's file is the only one in the tree. Table rows whose folders are absent must
        // therefore cause no violation, or the allowed cases would fail.
        write(fs::path(folder.path()) / one.file, one.text);
        const auto violations = IncludeRules::check(folder.path(), rules);
        EXPECT_EQ(violations.empty(), one.allowed)
            << one.file << ": " << one.text << IncludeRules::describe(violations);
    }
}

TEST(IncludeRules, ReadsTheTableAndTheQtFolders) {
    const auto rules = IncludeRules::parse(fixtureDocument);
    // The header and separator lines of the table are not modules, which leaves five rows. This
    // asserts because the lines below index up to 4, in the order of the rows.
    ASSERT_EQ(rules.modules.size(), 5u);
    EXPECT_EQ(rules.modules[0].folder, "low/");
    // The cell "system libraries only" has no folder in backticks, so it reads as no dependency,
    // and the next line checks that it is not taken for "everything".
    EXPECT_TRUE(rules.modules[0].mayDependOn.empty());
    EXPECT_FALSE(rules.modules[0].mayDependOnEverything);
    EXPECT_EQ(rules.modules[2].mayDependOn, std::vector<std::string>{"low/inner/"});
    EXPECT_FALSE(rules.modules[3].mayDependOnEverything);
    EXPECT_TRUE(rules.modules[4].mayDependOnEverything);
    EXPECT_EQ(rules.qtFolders, std::vector<std::string>{"app/"});
}

}  // namespace
}  // namespace tandrel::includeRulesTests
