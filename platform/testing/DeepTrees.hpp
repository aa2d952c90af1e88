#pragma once
// Trees deeper than any path a system call takes, and a lower open-files limit, for
// the tests of every walk that must hold neither a descriptor nor a stack frame per
// level. Test support only.

#include <sys/resource.h>

#include <cstddef>
#include <optional>
#include <set>
#include <string>

namespace tandrel::testing {

// Makes `depth` folders below `root`, each inside the one before and each named `name`,
// reaching each through the one above it. The folder at level L (1 for the outermost)
// holds a file "file-L" whose content is "level L" when L is in `filesAt`.
void makeChain(const std::string& root, std::size_t depth, const std::string& name,
               const std::set<std::size_t>& filesAt = {});

// "level L": the content makeChain gives the file at level L.
std::string chainFileContent(std::size_t level);

// The content of the file `file` inside `levels` folders each named `folder` below
// `root`, reached one folder at a time (its path may be longer than a path the system
// takes whole); nothing when any of it is missing.
std::optional<std::string> readBelow(const std::string& root, std::size_t levels,
                                     const std::string& folder, const std::string& file);

// The content of "file-L" in the folder `level` folders named `name` below `root`, as
// makeChain left it; nothing when any of it is missing.
std::optional<std::string> readChainFile(const std::string& root, std::size_t level,
                                         const std::string& name);

// A file whose path below `root` counts exactly `counted` bytes as a restore counts
// them (each name and one separator), `above` of them taken by the names between the
// restore folder and `root`: in a folder "L<counted>", then 20 folders of 200-byte
// names, made a folder at a time (its whole path may be longer than a call takes).
// Its content is longPathContent(counted).
void makeLongPathFile(const std::string& root, std::size_t counted, std::size_t above = 0);
std::string longPathContent(std::size_t counted);
// That file's content below `root`; nothing when any of it is missing.
std::optional<std::string> readLongPathFile(const std::string& root, std::size_t counted,
                                            std::size_t above = 0);
// Its name, for what names it.
std::string longPathFileName(std::size_t counted, std::size_t above = 0);

// Lowers this process's soft open-files limit for its lifetime (never above the hard
// one), then puts it back.
class ScopedOpenFilesLimit {
public:
    explicit ScopedOpenFilesLimit(rlim_t soft);
    ~ScopedOpenFilesLimit();
    ScopedOpenFilesLimit(const ScopedOpenFilesLimit&) = delete;
    ScopedOpenFilesLimit& operator=(const ScopedOpenFilesLimit&) = delete;

private:
    rlimit before_{};
};

}  // namespace tandrel::testing
