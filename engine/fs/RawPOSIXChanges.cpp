// Ownership, mode, inode flags and times, never following a final link.
#include "engine/fs/RawPOSIX.hpp"
#include "engine/fs/RawPOSIXDetail.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace tandrel::RawPOSIX {

using namespace detail;

void lchown(std::string_view path, std::uint32_t uid, std::uint32_t gid) {
    const int result = onPath(path, -1, [&](const char* cPath) {
        return ::fchownat(AT_FDCWD, cPath, uid, gid, AT_SYMLINK_NOFOLLOW);
    });
    if (result != 0) throwForPath("lchown", path);
}

void fchown(int fd, std::uint32_t uid, std::uint32_t gid) {
    if (::fchown(fd, uid, gid) != 0) throw captureFD("fchown", fd);
}

void lchmod(std::string_view path, std::uint16_t mode) {
    // A link's own mode cannot be changed here; this fails rather than reach the target.
    const int result = onPath(path, -1, [&](const char* cPath) {
        return ::fchmodat(AT_FDCWD, cPath, mode, AT_SYMLINK_NOFOLLOW);
    });
    if (result != 0) throwForPath("lchmod", path);
}

void fchmod(int fd, std::uint16_t mode) {
    if (::fchmod(fd, mode) != 0) throw captureFD("fchmod", fd);
}

namespace {

constexpr std::uint32_t settableFlags =
    FileFlags::noDump | FileFlags::immutable | FileFlags::appendOnly;

// Sets the inode flags for `flags` on an open regular file or folder, keeping the
// flags the file system manages itself; false with errno on failure.
bool setInodeFlags(int fd, std::uint32_t flags) {
    if ((flags & ~settableFlags) != 0) {
        errno = EOPNOTSUPP;
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) return false;
    // On a device the request would go to its driver.
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
        errno = EOPNOTSUPP;
        return false;
    }
    int current = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &current) != 0) return false;
    int wanted = current & ~(FS_NODUMP_FL | FS_IMMUTABLE_FL | FS_APPEND_FL);
    if (flags & FileFlags::noDump) wanted |= FS_NODUMP_FL;
    if (flags & FileFlags::immutable) wanted |= FS_IMMUTABLE_FL;
    if (flags & FileFlags::appendOnly) wanted |= FS_APPEND_FL;
    if (wanted == current) return true;
    return ::ioctl(fd, FS_IOC_SETFLAGS, &wanted) == 0;
}

}  // namespace

void lchflags(std::string_view path, std::uint32_t flags) {
    const auto fail = [&]() { throwForPath("lchflags", path); };
    const int pathFD = onPath(path, -1, [](const char* cPath) {
        return SystemCalls::open(cPath, O_PATH | O_NOFOLLOW).release();
    });
    if (pathFD < 0) fail();
    const FileDescriptor item(pathFD);
    struct stat status {};
    if (!SystemCalls::status(pathFD, status)) fail();
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
        errno = EOPNOTSUPP;
        fail();
    }
    // Flags are set through an open descriptor; reopening through the first one
    // reaches the very item examined, and the checks above exclude pipes and devices.
    const FileDescriptor open =
        SystemCalls::open(descriptorPath(pathFD).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!open.isOpen()) fail();
    if (!setInodeFlags(open.get(), flags)) fail();
}

void fchflags(int fd, std::uint32_t flags) {
    if (!setInodeFlags(fd, flags)) throw captureFD("fchflags", fd);
}

void setTimes(std::string_view path, timespec accessTime, timespec modificationTime) {
    const std::array<timespec, 2> times{accessTime, modificationTime};
    const int result = onPath(path, -1, [&](const char* cPath) {
        return ::utimensat(AT_FDCWD, cPath, times.data(), AT_SYMLINK_NOFOLLOW);
    });
    if (result != 0) throwForPath("utimensat", path);
}

void futimens(int fd, timespec accessTime, timespec modificationTime) {
    const std::array<timespec, 2> times{accessTime, modificationTime};
    if (::futimens(fd, times.data()) != 0) throw captureFD("futimens", fd);
}

void setCreationTime(std::string_view path, timespec) {
    throw POSIXError("setattrlist(crtime)", pathText(path), EOPNOTSUPP);
}

void fsetCreationTime(int fd, timespec) {
    throw POSIXError("fsetattrlist(crtime)", descriptorText(fd), EOPNOTSUPP);
}

}  // namespace tandrel::RawPOSIX
