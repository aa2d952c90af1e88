/*
 * Prepares files for tests, asks what a folder's file system can store, and runs code in a forked
 * child or without root rights. The probes try the feature itself: all but the birth-time one
 * create a hidden file in the folder, use it and unlink it, so the folder must be writable.
 * Failures in the two file writers throw. A body run in the child can only hand back a string
 * through a pipe, and whatever else it changes in memory stays in the child.
 */
#include "engine/fs/tests/TestSupport.hpp"

#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace tandrel::testing {

void writeFile(const std::string& path, std::string_view content, unsigned mode) {
    // The umask can clear bits of the mode given here, and an existing file keeps its old one, so
    // the chmod after the write sets it exactly.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    const auto written = ::write(fd, content.data(), content.size());
    ::close(fd);
    if (written != static_cast<ssize_t>(content.size()))
        throw std::runtime_error("cannot write " + path);
    ::chmod(path.c_str(), mode);
}

void writeSparseFile(const std::string& path, std::uint64_t size, DataRegions data, unsigned mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    const std::vector<char> bytes(MiB, '\7');
    bool written = true;
    for (const auto& [offset, length] : data) {
        // Each step writes a full MiB, so a length of 1.5 MiB would put down 2 MiB of data.
        for (std::uint64_t done = 0; done < length; done += MiB) {
            // After one failed or short write the remaining ones are skipped, yet the descriptor
            // is still closed before the throw.
            written =
                written && ::pwrite(fd, bytes.data(), MiB, static_cast<off_t>(offset + done)) ==
                               static_cast<ssize_t>(MiB);
        }
    }
    // Sets the final length: a hole is added after the last region, or data past the size is cut
    // off.
    written = written && ::ftruncate(fd, static_cast<off_t>(size)) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) throw std::runtime_error("cannot write " + path);
    ::chmod(path.c_str(), mode);
}

bool supportsUserAttributes(const std::string& folder) {
    const std::string probe = folder + "/.xattr-probe";
    writeFile(probe, "");
    const bool supported = ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    ::unlink(probe.c_str());
    return supported;
}

bool supportsACLs(const std::string& folder) {
    const std::string probe = folder + "/.acl-probe";
    writeFile(probe, "");
    // The entry for a named user is what plain mode bits cannot express, and an ACL with such an
    // entry needs a mask to be valid.
    acl_t acl = ::acl_from_text("user::rw-\nuser:0:r--\ngroup::r--\nmask::r--\nother::---");
    const bool supported =
        acl != nullptr && ::acl_set_file(probe.c_str(), ACL_TYPE_ACCESS, acl) == 0;
    if (acl != nullptr) ::acl_free(acl);
    ::unlink(probe.c_str());
    return supported;
}

bool supportsHoles(const std::string& folder) {
    const std::string probe = folder + "/.hole-probe";
    const int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The file grows to 1 MiB without a write. With holes there is no data to seek to, hence
    // ENXIO; a file system without them reports data at offset 0.
    const bool supported =
        ::ftruncate(fd, 1 << 20) == 0 && ::lseek(fd, 0, SEEK_DATA) < 0 && errno == ENXIO;
    ::close(fd);
    ::unlink(probe.c_str());
    return supported;
}

bool supportsBirthTime(const std::string& folder) {
    struct statx record {};
    // statx can succeed without a birth time, so the returned mask decides.
    return ::statx(AT_FDCWD, folder.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &record) == 0 &&
           (record.stx_mask & STATX_BTIME) != 0;
}

namespace {

std::string guarded(const std::function<std::string()>& body) {
    try {
        return body();
    } catch (const std::exception& error) {
        return std::string("exception: ") + error.what();
    }
}

}  // namespace

std::string runInChild(const std::function<std::string()>& body) {
    int pipeFDs[2];
    if (::pipe(pipeFDs) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::close(pipeFDs[0]);
        const std::string result = guarded(body);
        std::size_t done = 0;
        while (done < result.size()) {
            const auto n = ::write(pipeFDs[1], result.data() + done, result.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipeFDs[1]);
    std::string output;
    char buffer[4096];
    // Reads to end of file before waiting: a child with more output than the pipe holds would
    // otherwise block in write while the parent blocks in waitpid. The end comes only once the
    // parent's own write end is closed too.
    for (ssize_t n; (n = ::read(pipeFDs[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFDs[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "exception: the child process failed";
    return output;
}

std::string runAsOrdinaryUser(const std::function<std::string()>& body) {
    if (::geteuid() != 0) return guarded(body);
    return runInChild([&]() -> std::string {
        // Groups go first, since the right to change them is lost with the root user ID. Setting
        // real, effective and saved IDs leaves no way back to root.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(ordinaryID, ordinaryID, ordinaryID) != 0 ||
            ::setresuid(ordinaryID, ordinaryID, ordinaryID) != 0) {
            return "exception: could not drop privileges";
        }
        return body();
    });
}

}  // namespace tandrel::testing
