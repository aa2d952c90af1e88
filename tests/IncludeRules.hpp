#pragma once
// Checks every #include of a source tree against the dependency rules that
// docs/architecture.md states: the "may depend on" table of the module folders,
// the folders where Qt may appear, and headers internal to their folder.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::IncludeRules {

// One row of the table: a module folder ("engine/fs/") and the folders it may
// include, or every module folder at all.
struct Module {
    std::string folder;
    bool mayDependOnEverything = false;
    std::vector<std::string> mayDependOn;
};

struct Rules {
    std::vector<Module> modules;
    std::vector<std::string> qtFolders;  // the only folders where Qt may be included
};

// The rules as the architecture document states them: the rows of the table whose
// header has a "may depend on" column (folders in backticks, "everything", or
// neither for none), and the folders named on the line "Qt may be included only in".
Rules parse(std::string_view markdown);

struct Violation {
    std::string file;  // relative to the tree's root
    int line = 0;
    std::string include;
    std::string reason;
};

// Every include of every C++ source under `root` that the rules forbid, and every
// folder with a CMakeLists.txt that the table does not name. Build folders (build*),
// hidden folders, bench/ and fuzz/ are not read for modules; bench/ is read for Qt.
// A module's own tests (tests/, testing/) may also include any module that does not
// itself depend on theirs.
std::vector<Violation> check(const std::filesystem::path& root, const Rules& rules);

// "file:line: include: reason", one per line.
std::string describe(const std::vector<Violation>& violations);

}  // namespace tandrel::IncludeRules
