/*
 * Checks the include lines of a source tree against a dependency table kept in Markdown. Parsing
 * turns the table into module folders, the folders each may use, and the folders open to Qt. The
 * check then walks the tree, assigns each source file and quoted header to a module by folder
 * prefix, and tests the pair against everything the table allows directly or through other
 * modules, with a looser rule for test code. Folder names end in a slash throughout, and paths are
 * relative to the root; the prefix matching depends on both.
 */
#include "tests/IncludeRules.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

namespace tandrel::IncludeRules {

namespace fs = std::filesystem;

namespace {

// Backticks are paired from left to right; a last one without a partner is dropped.
std::vector<std::string> backticked(std::string_view text) {
    std::vector<std::string> found;
    for (std::size_t open = text.find('`'); open != std::string_view::npos;) {
        const std::size_t close = text.find('`', open + 1);
        if (close == std::string_view::npos) break;
        found.emplace_back(text.substr(open + 1, close - open - 1));
        open = text.find('`', close + 1);
    }
    return found;
}

// A bar that closes one cell also opens the next, so "| a | b |" gives " a " and " b " with their
// spaces kept. Text after the last bar is ignored.
std::vector<std::string> cells(std::string_view row) {
    std::vector<std::string> result;
    std::size_t start = row.find('|');
    while (start != std::string_view::npos) {
        const std::size_t end = row.find('|', start + 1);
        if (end == std::string_view::npos) break;
        result.emplace_back(row.substr(start + 1, end - start - 1));
        start = end;
    }
    return result;
}

bool isFolder(const std::string& name) {
    return !name.empty() && name.back() == '/';
}

// The module folder a path lies in: the longest folder of the table it starts with.
const Module* owner(const Rules& rules, std::string_view path) {
    // The result points into rules.modules, so it is valid only while that vector stays unchanged.
    // Null means that no module folder matches.
    const Module* best = nullptr;
    for (const Module& module : rules.modules) {
        // With core/ and core/util/ both in the table, core/util/A.hpp belongs to core/util/. The
        // closing slash keeps core/ from matching corelib/A.hpp.
        if (path.starts_with(module.folder) &&
            (best == nullptr || module.folder.size() > best->folder.size()))
            best = &module;
    }
    return best;
}

// The folders a module may include, following the table through every folder named.
std::set<std::string> closure(const Rules& rules, const Module& module) {
    std::set<std::string> reached;
    std::vector<const Module*> pending{&module};
    while (!pending.empty()) {
        const Module* next = pending.back();
        pending.pop_back();
        // This right passes on: a module that reaches such a module may include every folder of
        // the table as well, so the search can stop.
        if (next->mayDependOnEverything) {
            for (const Module& any : rules.modules)
                reached.insert(any.folder);
            break;
        }
        for (const std::string& folder : next->mayDependOn) {
            // A folder already reached is not expanded again, which ends the loop when the table
            // contains a cycle. A folder without a row of its own is kept but leads no further.
            if (!reached.insert(folder).second) continue;
            for (const Module& named : rules.modules)
                if (named.folder == folder) pending.push_back(&named);
        }
    }
    return reached;
}

bool isSource(const fs::path& path) {
    static const std::set<std::string> extensions{".cpp", ".hpp", ".h", ".cc", ".in"};
    return extensions.contains(path.extension().string());
}

// Both patterns begin with a slash, so callers put one in front of a relative path; otherwise
// tests/A.cpp at the root would not match.
bool isTestCode(std::string_view path) {
    return path.find("/tests/") != std::string_view::npos ||
           path.find("/testing/") != std::string_view::npos;
}

// Folders never read: build output, version control, hidden folders.
bool skipped(const fs::path& relative) {
    // Only the first component counts: build-debug/x is skipped, core/build/x is not.
    const std::string first = relative.begin()->string();
    return first.starts_with("build") || first.starts_with('.');
}

// Whether a file in `folder` may include a header internal to `headerFolder`: its
// own folder, or that folder's tests.
bool isInternalTo(const fs::path& folder, const fs::path& headerFolder) {
    // Folders are compared as written, so an internal header has to be included by its path from
    // the root, even from its own folder.
    return folder == headerFolder || folder == headerFolder / "tests" ||
           folder == headerFolder / "testing";
}

struct Include {
    int line;
    bool quoted;
    std::string name;
};

std::vector<Include> includesOf(const fs::path& file) {
    // The first group captures the opening mark, which tells quotes from angle brackets, and the
    // second the name without its marks.
    static const std::regex directive(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::vector<Include> result;
    std::ifstream stream(file);
    std::string text;
    for (int number = 1; std::getline(stream, text); ++number) {
        // Most lines are no directive: the regular expression, slow under the
        // sanitizers, looks only at those that could be.
        std::smatch match;
        if (text.find("include") != std::string::npos && std::regex_search(text, match, directive))
            result.push_back({number, match[1] == "\"", match[2]});
    }
    return result;
}

bool isQt(const Include& include) {
    // Matches module paths such as QtCore/QString and plain class headers such as QString, but
    // only in angle brackets.
    static const std::regex qt(R"(^(Qt[A-Za-z]*/.*|Q[A-Z][A-Za-z]*(\.h)?)$)");
    return !include.quoted && std::regex_match(include.name, qt);
}

}  // namespace

Rules parse(std::string_view markdown) {
    Rules rules;
    std::istringstream lines{std::string(markdown)};
    std::string line;
    // Holds the column of the current table once its header has been seen. The first ordinary line
    // after the table clears it, so a later table needs a header of its own.
    std::optional<std::size_t> dependsColumn;
    while (std::getline(lines, line)) {
        if (line.starts_with("Qt may be included only in")) {
            for (std::string& folder : backticked(line))
                if (isFolder(folder)) rules.qtFolders.push_back(std::move(folder));
            continue;
        }
        if (!line.starts_with('|')) {
            dependsColumn.reset();
            continue;
        }
        const std::vector<std::string> row = cells(line);
        // Until a header with this column appears, rows are only searched for it, so tables
        // without the column add no modules.
        if (!dependsColumn) {
            for (std::size_t column = 0; column < row.size(); ++column)
                if (row[column].find("may depend on") != std::string::npos) dependsColumn = column;
            continue;
        }
        // The size test comes first because it also rules out an empty row, for which row[0] would
        // be invalid. A first cell of nothing but spaces and dashes is the separator under the
        // header.
        if (*dependsColumn >= row.size() || row[0].find_first_not_of(" -") == std::string::npos)
            continue;
        const std::string& depends = row[*dependsColumn];
        std::vector<std::string> named;
        for (std::string& folder : backticked(depends))
            if (isFolder(folder)) named.push_back(std::move(folder));
        // One row may name several folders; each becomes a module with the same rights.
        for (const std::string& folder : backticked(row[0])) {
            if (!isFolder(folder)) continue;
            rules.modules.push_back(
                {folder, depends.find("everything") != std::string::npos, named});
        }
    }
    return rules;
}

std::vector<Violation> check(const fs::path& root, const Rules& rules) {
    std::vector<Violation> violations;
    std::vector<fs::path> files;
    for (auto entry = fs::recursive_directory_iterator(root); entry != fs::end(entry); ++entry) {
        const fs::path relative = fs::relative(entry->path(), root);
        // Recursion has to be switched off before the loop advances, or the walk would enter the
        // folder.
        if (entry->is_directory() && skipped(relative)) {
            entry.disable_recursion_pending();
            continue;
        }
        if (!entry->is_regular_file()) continue;
        const std::string path = relative.generic_string();
        if (relative.filename() == "CMakeLists.txt" && relative.has_parent_path()) {
            const std::string folder = relative.parent_path().generic_string() + "/";
            if (!isTestCode("/" + folder) && !folder.starts_with("bench/") &&
                !folder.starts_with("tests/") && !folder.starts_with("fuzz/") &&
                std::none_of(rules.modules.begin(), rules.modules.end(),
                             [&](const Module& module) { return module.folder == folder; }))
                violations.push_back(
                    {path, 0, "", "this module folder has no row in the dependency table"});
        }
        if (isSource(relative)) files.push_back(relative);
    }
    // Directory order is unspecified; sorting gives the include violations a stable order.
    std::sort(files.begin(), files.end());

    // Each closure is worked out when first needed and then reused. Module addresses can serve as
    // keys because rules does not change here.
    std::map<const Module*, std::set<std::string>> allowed;
    for (const fs::path& relative : files) {
        const std::string path = relative.generic_string();
        const Module* module = owner(rules, path);
        const bool test = isTestCode("/" + path);
        if (module != nullptr && !allowed.contains(module))
            allowed[module] = closure(rules, *module);
        for (const Include& include : includesOf(root / relative)) {
            const auto fail = [&](std::string reason) {
                violations.push_back({path, include.line, include.name, std::move(reason)});
            };
            if (isQt(include)) {
                const bool permitted = std::any_of(
                    rules.qtFolders.begin(), rules.qtFolders.end(),
                    [&](const std::string& folder) { return path.starts_with(folder); });
                if (!permitted) fail("Qt is used only by the application's folders");
                continue;
            }
            if (!include.quoted) continue;
            const fs::path included(include.name);
            // This rule also covers files outside the modules, and it does not end the pass, so
            // one include can be reported twice.
            if (included.filename().string().ends_with("Detail.hpp") &&
                !isInternalTo(relative.parent_path(), included.parent_path()))
                fail("a header named ...Detail.hpp is internal to its folder");
            if (module == nullptr) continue;
            const Module* target = owner(rules, include.name);
            // A header outside the table, such as one named without a folder, has no target and is
            // accepted, as is one from the same module.
            if (target == nullptr || target == module) continue;
            if (allowed[module].contains(target->folder)) continue;
            if (test) {
                // A test may drive any module that does not itself depend on this one.
                if (!allowed.contains(target)) allowed[target] = closure(rules, *target);
                // A test in storage/ may include app/ as long as the closure of app/ lacks
                // storage/; otherwise it fails like ordinary code.
                if (!allowed[target].contains(module->folder)) continue;
            }
            fail(module->folder + " may not depend on " + target->folder);
        }
    }
    return violations;
}

// Gives one line per violation, and an empty text when there are none.
std::string describe(const std::vector<Violation>& violations) {
    std::string text;
    for (const Violation& violation : violations) {
        text += violation.file + ":" + std::to_string(violation.line) + ": " + violation.include +
                ": " + violation.reason + "\n";
    }
    return text;
}

}  // namespace tandrel::IncludeRules
