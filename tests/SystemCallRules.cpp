/*
 * Finds direct system calls by scanning source text, without a parser. check collects and sorts
 * the source paths, then puts each file through code, which blanks comments and literals, and
 * callsIn, which lists names followed by a parenthesis. Two name sets decide which of these
 * matter, and the characters before a name tell a call from a member, a qualified name or a
 * declaration. The steps share offsets into one text: blanking keeps its length and newlines, so a
 * call's position still gives its line.
 */
#include "tests/SystemCallRules.hpp"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace tandrel::SystemCallRules {

namespace fs = std::filesystem;

namespace {

// Names also common as our own methods: a call counts only from the global namespace.
const std::set<std::string> qualifiedOnly{
    "open",  "close", "read",  "write",  "stat",  "access", "link",   "truncate", "dup",
    "dup2",  "dup3",  "pipe",  "rename", "flock", "fcntl",  "ioctl",  "chmod",    "chown",
    "creat", "sync",  "readv", "writev", "chdir", "mknod",  "statfs", "statvfs"};

// Names no class of ours uses: a call counts bare as well.
const std::set<std::string> anyCall{
    "openat",     "pread",      "pwrite",          "preadv",          "pwritev",   "lseek",
    "fstat",      "lstat",      "fstatat",         "statx",           "fstatfs",   "fstatvfs",
    "faccessat",  "unlink",     "unlinkat",        "rmdir",           "mkdir",     "mkdirat",
    "renameat",   "renameat2",  "linkat",          "symlink",         "symlinkat", "readlink",
    "readlinkat", "realpath",   "getcwd",          "fchdir",          "opendir",   "fdopendir",
    "readdir",    "closedir",   "rewinddir",       "scandir",         "fsync",     "fdatasync",
    "ftruncate",  "fallocate",  "posix_fallocate", "posix_fadvise",   "fchmod",    "fchmodat",
    "fchown",     "fchownat",   "lchown",          "utimensat",       "futimens",  "pipe2",
    "mkstemp",    "mkostemp",   "mkfifo",          "mknodat",         "fopen",     "fdopen",
    "getxattr",   "lgetxattr",  "fgetxattr",       "setxattr",        "lsetxattr", "fsetxattr",
    "listxattr",  "llistxattr", "flistxattr",      "copy_file_range", "sendfile"};

// Words after which a name and a parenthesis are a call, not a declaration.
const std::set<std::string> callingWords{"return", "co_return", "co_await", "throw", "else",
                                         "do",     "case",      "not",      "and",   "or"};

// The extension must match exactly, dot and case included, so a CMakeLists.txt is passed over.
bool isSource(const fs::path& path) {
    static const std::set<std::string> extensions{".cpp", ".hpp", ".h", ".cc"};
    return extensions.contains(path.extension().string());
}

// The cast matters: where char is signed, bytes of non-ASCII text are negative, and std::isalnum
// is undefined for those.
bool isIdentifier(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// The text with comments, string and character literals blanked out, lines kept.
std::string code(const std::string& text) {
    // Decisions read the untouched text and blanks go to this copy. Both keep the same length, so
    // one index serves for both.
    std::string result = text;
    std::size_t i = 0;
    const auto blank = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to && k < result.size(); ++k)
            if (result[k] != '\n') result[k] = ' ';
    };
    while (i < text.size()) {
        if (text.compare(i, 2, "//") == 0) {
            // Without a final newline find returns npos, and the minimum turns that into the end
            // of the text.
            const std::size_t end = std::min(text.find('\n', i), text.size());
            blank(i, end);
            i = end;
        } else if (text.compare(i, 2, "/*") == 0) {
            const std::size_t close = text.find("*/", i + 2);
            const std::size_t end = close == std::string::npos ? text.size() : close + 2;
            blank(i, end);
            i = end;
        } else if (text[i] == 'R' && i + 1 < text.size() && text[i + 1] == '"' &&
                   (i == 0 || !isIdentifier(text[i - 1]) || text[i - 1] == 'u' ||
                    text[i - 1] == '8' || text[i - 1] == 'L' || text[i - 1] == 'U')) {
            const std::size_t open = text.find('(', i + 2);
            if (open == std::string::npos) break;
            // A raw string ends only at its own delimiter. For R"x(::rename()")x" the text between
            // quote and parenthesis is x, so the end sought is )x" and the inner )" does not stop
            // it.
            const std::string delimiter = ")" + text.substr(i + 2, open - i - 2) + "\"";
            const std::size_t close = text.find(delimiter, open);
            const std::size_t end =
                close == std::string::npos ? text.size() : close + delimiter.size();
            blank(i, end);
            i = end;
        } else if (text[i] == '"' || (text[i] == '\'' && (i == 0 || !isIdentifier(text[i - 1])))) {
            // A quote after a digit or letter is a digit separator (1'000), no literal.
            const char quote = text[i];
            std::size_t end = i + 1;
            // A backslash skips the character after it, so an escaped quote does not end the
            // literal. A newline does end it, which keeps a stray quote from blanking the lines
            // that follow.
            while (end < text.size() && text[end] != quote && text[end] != '\n')
                end += text[end] == '\\' ? 2 : 1;
            // Steps past the closing quote. The minimum is needed because an escape at the very
            // end of the text can carry the index beyond it.
            end = std::min(end + 1, text.size());
            blank(i, end);
            i = end;
        } else {
            ++i;
        }
    }
    return result;
}

struct Call {
    std::size_t at;  // where the call starts, its global qualifier included
    std::string name;
    bool global;  // called as ::name
};

// Every name followed by an opening parenthesis, with "::" before it or not. Scanned by
// hand: the regular expression it replaces took most of the test's time under the
// sanitizers.
std::vector<Call> callsIn(const std::string& text) {
    std::vector<Call> calls;
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::size_t i = 0;
    while (i < text.size()) {
        // A name starts only where no identifier character stands before it, so the x of 0x1F
        // begins none.
        const bool startsName =
            (std::isalpha(static_cast<unsigned char>(text[i])) != 0 || text[i] == '_') &&
            (i == 0 || !isIdentifier(text[i - 1]));
        if (!startsName) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && isIdentifier(text[end]))
            ++end;
        // Space and newlines may stand between the name and its parenthesis, as in "open (fd)".
        std::size_t after = end;
        while (after < text.size() && isSpace(text[after]))
            ++after;
        if (after < text.size() && text[after] == '(') {
            std::size_t before = i;
            while (before > 0 && isSpace(text[before - 1]))
                --before;
            // This is also true for Name::call, since only the two colons are looked at. check
            // drops those by what stands before the colons.
            const bool global = before >= 2 && text.compare(before - 2, 2, "::") == 0;
            calls.push_back({global ? before - 2 : i, text.substr(i, end - i), global});
        }
        // Goes on after the whole name, called or not. The end lies beyond i, as the first
        // character was already accepted, so the loop advances.
        i = end;
    }
    return calls;
}

// Takes a path relative to the root with forward slashes. The prefix tests are needed besides the
// searches because a top-level "tests/" has no slash before it.
bool exempt(const std::string& path, const Rules& rules) {
    if (path.find("/tests/") != std::string::npos || path.find("/testing/") != std::string::npos ||
        path.starts_with("tests/") || path.starts_with("bench/") || path.starts_with("fuzz/"))
        return true;
    // Folders are compared as plain prefixes, so their closing slash counts: "engine/fs" without
    // it would also exempt a folder named engine/fsx/.
    return std::any_of(rules.exemptFolders.begin(), rules.exemptFolders.end(),
                       [&](const std::string& folder) { return path.starts_with(folder); });
}

}  // namespace

// The first list exempts whole folders. An entry of the second covers each call of that one
// function in that one file, and check does not read its reason.
Rules programRules() {
    return {{"platform/files/", "engine/fs/", "transfer/"},
            {{"helper-protocol/HelperSocket.cpp", "close", "the helper's socket, no file"},
             {"helper/program/TandrelHelper.cpp", "fcntl", "the socket systemd hands over"},
             {"helper/KernelSnapshotSystem.cpp", "ioctl",
              "btrfs's call that deletes a snapshot by name inside the held store"},
             {"helper/KernelSnapshotSystem.cpp", "fchdir",
              "into the empty folder that the thread building a view takes as its root"}}};
}

std::vector<Violation> check(const fs::path& root, const Rules& rules) {
    std::vector<fs::path> files;
    for (auto entry = fs::recursive_directory_iterator(root); entry != fs::end(entry); ++entry) {
        const fs::path relative = fs::relative(entry->path(), root);
        const std::string first = relative.begin()->string();
        // Tests the first component of the path, so a top-level build or hidden folder is cut off
        // as a whole. Recursion must be disabled before the loop advances, as advancing is what
        // enters the folder.
        if (entry->is_directory() && (first.starts_with("build") || first.starts_with('.'))) {
            entry.disable_recursion_pending();
            continue;
        }
        if (entry->is_regular_file() && isSource(relative) &&
            !exempt(relative.generic_string(), rules))
            files.push_back(relative);
    }
    // Directory iteration has no set order; sorting gives the report the same order on each run.
    std::sort(files.begin(), files.end());

    std::vector<Violation> violations;
    for (const fs::path& relative : files) {
        const std::string path = relative.generic_string();
        std::ifstream stream(root / relative);
        std::stringstream whole;
        whole << stream.rdbuf();
        const std::string text = code(whole.str());
        for (const auto& [at, name, global] : callsIn(text)) {
            // A bare open( stops here, as it may be a method of the program, while ::open( and a
            // bare openat( go on to the tests below.
            if (!anyCall.contains(name) && !(global && qualifiedOnly.contains(name))) continue;
            // What stands before: a member (. or ->), a qualifier (Name::), a return
            // type (a declaration of our own), or what leaves it a call.
            if (global) {
                // An identifier or a closing angle bracket before the colons makes this a
                // qualified name, such as SystemCalls::open( or std::vector<int>::size(. In
                // "return ::fsync(fd)" a space stands there, so the call counts.
                if (at > 0 && (isIdentifier(text[at - 1]) || text[at - 1] == '>')) continue;
            } else {
                std::size_t before = at;
                while (before > 0 && std::isspace(static_cast<unsigned char>(text[before - 1])))
                    --before;
                const char previous = before > 0 ? text[before - 1] : '\n';
                if (previous == '.' || previous == '>' || previous == ':') continue;
                if (isIdentifier(previous)) {
                    // Reads back the whole word before the name. In "int fsync(int fd)" it is int,
                    // which makes a declaration; in "return fsync(fd)" it is return, one of the
                    // calling words, so the call is kept.
                    std::size_t start = before;
                    while (start > 0 && isIdentifier(text[start - 1]))
                        --start;
                    if (!callingWords.contains(text.substr(start, before - start))) continue;
                }
            }
            if (std::any_of(rules.allowed.begin(), rules.allowed.end(), [&](const Allowed& one) {
                    return one.file == path && one.function == name;
                }))
                continue;
            const int line = 1 + static_cast<int>(std::count(
                                     text.begin(), text.begin() + static_cast<long>(at), '\n'));
            violations.push_back({path, line, name});
        }
    }
    return violations;
}

// Each violation ends with its own newline, so an empty list gives an empty string.
std::string describe(const std::vector<Violation>& violations) {
    std::string text;
    for (const Violation& violation : violations)
        text += violation.file + ":" + std::to_string(violation.line) + ": " + violation.function +
                "\n";
    return text;
}

}  // namespace tandrel::SystemCallRules
