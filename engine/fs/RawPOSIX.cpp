// Errors, descriptors, status, links and account names.
#include "engine/fs/RawPOSIX.hpp"

#include "core/util/UTF8.hpp"
#include "engine/fs/RawPOSIXDetail.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace tandrel::RawPOSIX {

namespace detail {

// Makes a raw path fit for a message. The result may differ from the real bytes, so it must not be
// used to reach the item.
std::string pathText(std::string_view path) {
    return UTF8::repairing({reinterpret_cast<const std::uint8_t*>(path.data()), path.size()});
}

std::string descriptorText(int fd) {
    return "file descriptor " + std::to_string(fd);
}

void throwForPath(std::string call, std::string_view path) {
    // Saved first, because building the strings below may allocate and overwrite errno. Callers
    // must likewise come here straight after the failed call.
    const int error = errno;
    throw POSIXError(std::move(call), pathText(path), error);
}

// A path that leads to the item behind an open descriptor, for calls that accept a path but no
// descriptor. It holds only while the descriptor stays open.
std::string descriptorPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace detail

using namespace detail;

POSIXError::POSIXError(std::string call, std::string path, int errorNumber)
    : call_(std::move(call)), path_(std::move(path)), errorNumber_(errorNumber) {
    // Built from the members, since the parameters were moved into them.
    description_ = call_ + " on " + path_ + " failed: " + systemText(errorNumber_);
}

ACLApplyError::ACLApplyError(std::string path, std::string detail)
    : path_(std::move(path)), detail_(std::move(detail)) {
    description_ = "could not apply ACL to " + path_ + ": " + detail_;
}

POSIXError captureFD(std::string call, int fd) {
    const int error = errno;
    return POSIXError(std::move(call), descriptorText(fd), error);
}

namespace {

timespec toTimespec(const struct statx_timestamp& t) {
    timespec result{};
    result.tv_sec = static_cast<time_t>(t.tv_sec);
    result.tv_nsec = static_cast<long>(t.tv_nsec);
    return result;
}

// Only the inode flags with a BSD counterpart; the rest mean nothing to the record.
std::uint32_t flagsFromAttributes(std::uint64_t attributes) {
    std::uint32_t flags = 0;
    if (attributes & STATX_ATTR_NODUMP) flags |= FileFlags::noDump;
    if (attributes & STATX_ATTR_COMPRESSED) flags |= FileFlags::compressed;
    if (attributes & STATX_ATTR_IMMUTABLE) flags |= FileFlags::immutable;
    if (attributes & STATX_ATTR_APPEND) flags |= FileFlags::appendOnly;
    return flags;
}

// One call gives what lstat gives plus birth time and flags. No automount: examining
// an item never mounts anything.
bool statusAt(int directory, const char* name, int flags, Status& status) {
    struct statx record {};
    // Failure returns false with errno untouched, and both callers turn it into their own error at
    // once.
    if (::statx(directory, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_BASIC_STATS | STATX_BTIME, &record) != 0) {
        return false;
    }
    status.mode = record.stx_mode;
    status.uid = record.stx_uid;
    status.gid = record.stx_gid;
    status.size = static_cast<std::int64_t>(record.stx_size);
    status.blocks = static_cast<std::int64_t>(record.stx_blocks);
    // The kernel reports the device in two halves; joined, they form the single number that
    // together with the inode identifies the item.
    status.device = ::makedev(record.stx_dev_major, record.stx_dev_minor);
    status.inode = record.stx_ino;
    status.linkCount = record.stx_nlink;
    status.accessTime = toTimespec(record.stx_atime);
    status.modificationTime = toTimespec(record.stx_mtime);
    status.changeTime = toTimespec(record.stx_ctime);
    // A file system without birth times leaves this mask bit clear, and the optional then stays
    // empty instead of holding a zero time.
    if (record.stx_mask & STATX_BTIME) status.birthTime = toTimespec(record.stx_btime);
    // The mask names the attributes the file system supports at all, so a bit it does not vouch
    // for is not taken as a flag.
    status.flags = flagsFromAttributes(record.stx_attributes & record.stx_attributes_mask);
    return true;
}

}  // namespace

Status lstat(const Place& place) {
    Status status;
    const bool found = onPlace(place, false, [&](int directory, const char* name) {
        return statusAt(directory, name, 0, status);
    });
    if (!found) throwForPath("lstat", place.path);
    return status;
}

Status fstat(int fd) {
    Status status;
    // The empty name with AT_EMPTY_PATH makes statx examine the descriptor itself rather than
    // something below it.
    if (!statusAt(fd, "", AT_EMPTY_PATH, status)) throw captureFD("fstat", fd);
    return status;
}

std::string readlink(const Place& place) {
    std::array<char, 4096> buffer{};
    const ssize_t count = onPlace(place, ssize_t{-1}, [&](int directory, const char* name) {
        return ::readlinkat(directory, name, buffer.data(), buffer.size());
    });
    if (count < 0) throwForPath("readlink", place.path);
    // The system call writes no terminating null, so the length has to come from its count.
    return std::string(buffer.data(), static_cast<std::size_t>(count));
}

std::optional<std::string> userName(std::uint32_t uid) {
    std::array<char, 4096> scratch{};
    passwd record{};
    passwd* found = nullptr;
    // A missing account is no error to this call: it returns 0 and leaves `found` null. A nonzero
    // result is a real failure, such as an entry too large for the scratch buffer. Both end as no
    // name.
    if (::getpwuid_r(uid, &record, scratch.data(), scratch.size(), &found) != 0)
        return std::nullopt;
    if (found == nullptr || found->pw_name == nullptr) return std::nullopt;
    // The name points into the scratch buffer, so it is copied before that goes out of scope.
    return std::string(found->pw_name);
}

std::optional<std::string> groupName(std::uint32_t gid) {
    std::array<char, 4096> scratch{};
    group record{};
    group* found = nullptr;
    // Same pattern as userName: a failed lookup and an unknown group both give nothing, and the
    // name is copied out of the scratch buffer.
    if (::getgrgid_r(gid, &record, scratch.data(), scratch.size(), &found) != 0)
        return std::nullopt;
    if (found == nullptr || found->gr_name == nullptr) return std::nullopt;
    return std::string(found->gr_name);
}

}  // namespace tandrel::RawPOSIX
