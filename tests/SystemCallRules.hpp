#pragma once
// Checks that raw file-system calls stay in the one layer that makes them: outside
// platform/files/ and capture (engine/fs/), no source of the program calls open,
// fstatat, unlinkat, fsync and their kind directly.

#include <filesystem>
#include <string>
#include <vector>

namespace tandrel::SystemCallRules {

// A call that stays where it is, with the reason: the file (relative to the tree's
// root) and the function it may call.
struct Allowed {
    std::string file;
    std::string function;
    std::string reason;
};

struct Rules {
    std::vector<std::string> exemptFolders;  // "engine/fs/": may call the system directly
    std::vector<Allowed> allowed;
};

// The program's rules: the layer, capture and the peer link's network code are
// exempt; the helper's socket code is allowed its few calls.
Rules programRules();

struct Violation {
    std::string file;
    int line = 0;
    std::string function;
};

// Every direct call of a listed function in a C++ source under `root`, comments and
// string literals left out. Tests (tests/, testing/), bench/, fuzz/, build folders and hidden
// folders are not read. A call counts when it names the function from the global
// namespace (`::open(`), or, for a name no class of ours uses for a method, bare
// (`openat(`); a member call (`file.open(`) or a qualified one (`SystemCalls::open(`)
// does not.
std::vector<Violation> check(const std::filesystem::path& root, const Rules& rules);

// "file:line: function", one per line.
std::string describe(const std::vector<Violation>& violations);

}  // namespace tandrel::SystemCallRules
