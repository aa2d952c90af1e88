#include "platform/files/SystemCalls.hpp"

#include <dirent.h>
#include <sys/file.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace tandrel::SystemCalls {

std::string errorText(int errorNumber) {
    // The description, never the locale's translation: texts of errors are English.
    if (const char* text = ::strerrordesc_np(errorNumber)) return text;
    return "Unknown error " + std::to_string(errorNumber);
}

FileDescriptor openAt(int directory, const char* name, int flags, mode_t mode) {
    return FileDescriptor(
        retryingEINTR([&] { return ::openat(directory, name, flags | O_CLOEXEC, mode); }));
}

FileDescriptor duplicate(int fd) {
    return FileDescriptor(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

bool statusAt(int directory, const char* name, struct stat& status, int flags) {
    return retryingEINTR([&] { return ::fstatat(directory, name, &status, flags); }) == 0;
}

bool status(int fd, struct stat& status) {
    return ::fstat(fd, &status) == 0;
}

bool extendedStatusAt(int directory, const char* name, unsigned mask, struct statx& status,
                      int flags) {
    return retryingEINTR([&] { return ::statx(directory, name, flags, mask, &status); }) == 0;
}

int checkAccess(const char* path, int mode) {
    return retryingEINTR([&] { return ::access(path, mode); }) == 0 ? 0 : errno;
}

int workingFolder(std::string& path) {
    const std::unique_ptr<char, decltype(&std::free)> here(::getcwd(nullptr, 0), &std::free);
    if (!here) return errno;
    path = here.get();
    return 0;
}

bool volumeStatus(int fd, struct statvfs& status) {
    return retryingEINTR([&] { return ::fstatvfs(fd, &status); }) == 0;
}

bool volumeStatus(const char* path, struct statvfs& status) {
    return retryingEINTR([&] { return ::statvfs(path, &status); }) == 0;
}

long pathLimit(int fd) {
    const long limit = ::fpathconf(fd, _PC_PATH_MAX);
    return limit > 0 ? limit : 0;
}

int resolvedPath(const char* path, std::string& resolved) {
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path, nullptr), &std::free);
    if (!real) return errno;
    resolved = real.get();
    return 0;
}

int linkTargetAt(int directory, const char* name, std::string& target) {
    // A link's size in its status may be 0 (the kernel's own links) or stale: grow the
    // buffer until the target fits with room to spare.
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = retryingEINTR(
            [&] { return ::readlinkat(directory, name, buffer.data(), buffer.size()); });
        if (length < 0) return errno;
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            target = std::move(buffer);
            return 0;
        }
        if (buffer.size() >= (std::size_t{1} << 20)) return ENAMETOOLONG;
        buffer.resize(buffer.size() * 2);
    }
}

int makeFolderAt(int directory, const char* name, mode_t mode) {
    return ::mkdirat(directory, name, mode) == 0 ? 0 : errno;
}

int removeAt(int directory, const char* name, int flags) {
    return ::unlinkat(directory, name, flags) == 0 ? 0 : errno;
}

int renameAt(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned flags) {
    return ::renameat2(fromDirectory, from, toDirectory, to, flags) == 0 ? 0 : errno;
}

int makeSymbolicLinkAt(const char* target, int directory, const char* name) {
    return ::symlinkat(target, directory, name) == 0 ? 0 : errno;
}

int makeHardLinkAt(int fromDirectory, const char* from, int toDirectory, const char* to) {
    return ::linkat(fromDirectory, from, toDirectory, to, 0) == 0 ? 0 : errno;
}

FileDescriptor makeTemporaryFile(std::string& pattern) {
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    FileDescriptor file(::mkostemp(name.data(), O_CLOEXEC));
    if (file.isOpen()) pattern = name.data();
    return file;
}

int changeMode(int fd, mode_t mode) {
    return retryingEINTR([&] { return ::fchmod(fd, mode); }) == 0 ? 0 : errno;
}

ssize_t readFolderEntries(int directory, void* into, std::size_t size) {
    return retryingEINTR([&] { return ::getdents64(directory, into, size); });
}

int setSize(int fd, std::uint64_t size) {
    if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return EFBIG;
    return retryingEINTR([&] { return ::ftruncate(fd, static_cast<off_t>(size)); }) == 0 ? 0
                                                                                         : errno;
}

int makePipe(FileDescriptor& readEnd, FileDescriptor& writeEnd) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
    readEnd = FileDescriptor(ends[0]);
    writeEnd = FileDescriptor(ends[1]);
    return 0;
}

int setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
    return 0;
}

int eachFolderEntry(int directory,
                    const std::function<bool(std::string_view name, ino_t inode)>& visit) {
    const int own = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return errno;
    DIR* stream = ::fdopendir(own);
    if (stream == nullptr) {
        const int error = errno;
        ::close(own);
        return error;
    }
    // The copy shares its position with `directory`: start from the top whatever
    // was read through either before.
    ::rewinddir(stream);
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (entry == nullptr) {
            error = errno;  // 0 at the end
            break;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && !visit(name, entry->d_ino)) break;
    }
    ::closedir(stream);
    return error;
}

int folderNames(int directory, std::vector<std::string>& names) {
    return eachFolderEntry(directory, [&](std::string_view name, ino_t) {
        names.emplace_back(name);
        return true;
    });
}

int lockExclusiveNow(int fd) {
    return retryingEINTR([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0 ? 0 : errno;
}

int lockExclusive(int fd) {
    return retryingEINTR([&] { return ::flock(fd, LOCK_EX); }) == 0 ? 0 : errno;
}

int readFile(const char* path, std::vector<std::uint8_t>& into, std::size_t limit) {
    const FileDescriptor file = open(path, O_RDONLY);
    if (!file.isOpen()) return errno;
    return readToEnd(file.get(), into, limit);
}

int readToEnd(int fd, std::vector<std::uint8_t>& into, std::size_t limit) {
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t count = retryingEINTR([&] { return ::read(fd, buffer, sizeof buffer); });
        if (count < 0) return errno;
        if (count == 0) return 0;
        if (static_cast<std::size_t>(count) > limit - std::min(limit, into.size())) return EFBIG;
        into.insert(into.end(), buffer, buffer + count);
    }
}

int writeAll(int fd, std::span<const std::uint8_t> bytes, std::size_t& written) {
    written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count > 0) {
            written += static_cast<std::size_t>(count);
            continue;
        }
        const int error = count == 0 ? EIO : errno;
        if (error != EINTR) return error;
    }
    return 0;
}

int writeAllAt(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset,
               std::size_t& written) {
    written = 0;
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
        bytes.size() > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - offset)
        return EFBIG;
    while (written < bytes.size()) {
        const ssize_t count = ::pwrite(fd, bytes.data() + written, bytes.size() - written,
                                       static_cast<off_t>(offset + written));
        if (count > 0) {
            written += static_cast<std::size_t>(count);
            continue;
        }
        const int error = count == 0 ? EIO : errno;
        if (error != EINTR) return error;
    }
    return 0;
}

int flushData(int fd) {
    if (retryingEINTR([&] { return ::fdatasync(fd); }) == 0) return 0;
    if (errno != ENOTSUP && errno != EINVAL && errno != ENOTTY) return errno;
    return flush(fd);
}

void startWriteBack(int fd, std::uint64_t offset, std::uint64_t length) noexcept {
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    if (offset > largest || length > largest - offset) return;
    retryingEINTR([&] {
        return ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                                 SYNC_FILE_RANGE_WRITE);
    });
}

int flush(int fd) {
    return retryingEINTR([&] { return ::fsync(fd); }) == 0 ? 0 : errno;
}

}  // namespace tandrel::SystemCalls
