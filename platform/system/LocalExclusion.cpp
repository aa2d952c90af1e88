#include "platform/system/LocalExclusion.hpp"

#include "platform/files/SystemCalls.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tandrel {

namespace {

// A folder only this user can enter, made when missing; a link or another user's
// folder in its place is not used.
bool ownPrivateFolder(const std::string& path) {
    if (const int error = SystemCalls::makeFolderAt(AT_FDCWD, path.c_str(), 0700);
        error != 0 && error != EEXIST)
        return false;
    struct stat info {};
    if (!SystemCalls::statusAt(AT_FDCWD, path.c_str(), info)) return false;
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
    if (lock_.isOpen()) return true;
    const std::string where = folder();
    if (where.empty()) return true;
    const std::string path = where + "/" + name_ + ".lock";
    FileDescriptor file = SystemCalls::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    if (!file.isOpen()) return true;
    if (const int error = SystemCalls::lockExclusiveNow(file.get()); error != 0)
        return error != EWOULDBLOCK;
    lock_ = std::move(file);
    return true;
}

void LocalExclusion::release() noexcept {
    const std::lock_guard lock(mutex_);
    lock_.reset();
}

}  // namespace tandrel
