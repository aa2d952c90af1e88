/*
 * Builds and reads back test trees whose paths can outgrow a single system call, and changes the
 * open-files limit for a scope. Each walk goes one folder at a time, closing the parent once the
 * child has been opened, so it holds at most two descriptors whatever the depth. Names and
 * contents are derived from the level or byte count, so a reader must be given the same values as
 * the maker.
 */
#include "platform/testing/DeepTrees.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace tandrel::testing {

std::string chainFileContent(std::size_t level) {
    return "level " + std::to_string(level);
}

void makeChain(const std::string& root, std::size_t depth, const std::string& name,
               const std::set<std::size_t>& filesAt) {
    int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) throw std::runtime_error("cannot open " + root);
    for (std::size_t level = 1; level <= depth; ++level) {
        // A folder already there is accepted, so a second call can lengthen a chain; a file
        // already there makes the call throw, because files are opened with O_EXCL.
        if (::mkdirat(folder, name.c_str(), 0755) != 0 && errno != EEXIST) {
            ::close(folder);
            throw std::runtime_error("mkdirat failed at level " + std::to_string(level));
        }
        const int child =
            ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(folder);
        if (child < 0) throw std::runtime_error("openat failed at level " + std::to_string(level));
        folder = child;
        // `folder` is already the one at this level. A level of 0 or beyond `depth` in `filesAt`
        // is never reached and gets no file.
        if (!filesAt.contains(level)) continue;
        const std::string file = "file-" + std::to_string(level);
        const int out =
            ::openat(folder, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        const std::string content = chainFileContent(level);
        const bool written = out >= 0 && ::write(out, content.data(), content.size()) ==
                                             static_cast<ssize_t>(content.size());
        if (out >= 0) ::close(out);
        if (!written) {
            ::close(folder);
            throw std::runtime_error("cannot write " + file);
        }
    }
    ::close(folder);
}

std::optional<std::string> readBelow(const std::string& root, std::size_t levels,
                                     const std::string& folder, const std::string& file) {
    int at = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened leaves `at` negative, which ends the walk with nothing left
    // to close. With 0 levels the file is looked for in `root` itself.
    for (std::size_t level = 1; level <= levels && at >= 0; ++level) {
        const int inner =
            ::openat(at, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(at);
        at = inner;
    }
    if (at < 0) return std::nullopt;
    const int in = ::openat(at, file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ::close(at);
    if (in < 0) return std::nullopt;
    std::string content;
    char buffer[4096];
    for (ssize_t got; (got = ::read(in, buffer, sizeof buffer)) > 0;)
        content.append(buffer, static_cast<std::size_t>(got));
    ::close(in);
    return content;
}

std::optional<std::string> readChainFile(const std::string& root, std::size_t level,
                                         const std::string& name) {
    return readBelow(root, level, name, "file-" + std::to_string(level));
}

namespace {

// Twenty 200-byte names with a separator each take 20 * 201 = 4,020 bytes, just under Linux's
// PATH_MAX of 4,096, so the file's name can bring the path to either side of it.
constexpr std::size_t longPathLevels = 20;
const std::string longPathFolder(200, 'f');

std::string longPathTop(std::size_t counted) {
    return "L" + std::to_string(counted);
}

}  // namespace

std::string longPathFileName(std::size_t counted, std::size_t above) {
    const std::size_t before =
        above + longPathTop(counted).size() + 1 + longPathLevels * (longPathFolder.size() + 1);
    // The name needs at least one byte and its separator another; without this check the unsigned
    // subtraction below could wrap. For 4,200 counted and none above, the folders take 5 + 1 +
    // 4,020 = 4,026, which leaves a name of 173 bytes. A name past 255 bytes is refused by the
    // usual Linux file systems, and makeLongPathFile then throws.
    if (counted < before + 2) throw std::invalid_argument("too few bytes for the folders");
    return std::string(counted - before - 1, 'n');
}

std::string longPathContent(std::size_t counted) {
    return "a file at " + std::to_string(counted) + " counted bytes";
}

void makeLongPathFile(const std::string& root, std::size_t counted, std::size_t above) {
    const std::string name = longPathFileName(counted, above);
    int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<std::string> path{longPathTop(counted)};
    path.insert(path.end(), longPathLevels, longPathFolder);
    for (const std::string& step : path) {
        if (folder < 0) break;
        ::mkdirat(folder, step.c_str(), 0755);
        // The result of mkdirat is not looked at: a folder left by an earlier call will do, and a
        // real failure shows when this open fails.
        const int inner = ::openat(folder, step.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        folder = inner;
    }
    if (folder < 0) throw std::runtime_error("cannot make the folders of " + longPathTop(counted));
    const int out = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ::close(folder);
    const std::string content = longPathContent(counted);
    const bool written = out >= 0 && ::write(out, content.data(), content.size()) ==
                                         static_cast<ssize_t>(content.size());
    if (out >= 0) ::close(out);
    if (!written) throw std::runtime_error("cannot write the file at " + longPathTop(counted));
}

std::optional<std::string> readLongPathFile(const std::string& root, std::size_t counted,
                                            std::size_t above) {
    return readBelow(root + "/" + longPathTop(counted), longPathLevels, longPathFolder,
                     longPathFileName(counted, above));
}

ScopedOpenFilesLimit::ScopedOpenFilesLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &before_);
    // Starting from a copy keeps the hard limit unchanged; an unprivileged process could not raise
    // it again afterwards.
    rlimit lowered = before_;
    lowered.rlim_cur = std::min(soft, before_.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0)
        throw std::runtime_error("cannot lower the open-files limit");
}

// The limit belongs to the whole process, so overlapping objects must end in reverse order, or the
// last one to end puts back a limit another had set.
ScopedOpenFilesLimit::~ScopedOpenFilesLimit() {
    ::setrlimit(RLIMIT_NOFILE, &before_);
}

}  // namespace tandrel::testing
