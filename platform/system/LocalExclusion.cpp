#include "platform/system/LocalExclusion.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tandrel {

namespace {

// A folder only this user can enter, made when missing; a link or another user's
// folder in its place is not used.
bool ownPrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

}  // namespace

LocalExclusion::LocalExclusion(std::string name) : name_(std::move(name)) {}

LocalExclusion::~LocalExclusion() {
    release();
}

std::string LocalExclusion::folder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        const std::string path = std::string(runtime) + "/tandrel";
        if (ownPrivateFolder(path)) return path;
    }
    const char* temporary = std::getenv("TMPDIR");
    const std::string base = temporary && temporary[0] == '/' ? temporary : "/tmp";
    const std::string path = base + "/tandrel-" + std::to_string(::geteuid());
    return ownPrivateFolder(path) ? path : std::string();
}

bool LocalExclusion::tryHold() noexcept {
    const std::lock_guard lock(mutex_);
    if (fd_ >= 0) return true;
    const std::string where = folder();
    if (where.empty()) return true;
    const std::string path = where + "/" + name_ + ".lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return true;
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const bool heldElsewhere = errno == EWOULDBLOCK;
        ::close(fd);
        return !heldElsewhere;
    }
    fd_ = fd;
    return true;
}

void LocalExclusion::release() noexcept {
    const std::lock_guard lock(mutex_);
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
}

}  // namespace tandrel
