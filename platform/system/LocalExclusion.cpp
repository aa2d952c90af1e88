#include "platform/system/LocalExclusion.hpp"

#include "platform/files/HomeFolder.hpp"
#include "platform/files/SystemCalls.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

namespace tandrel {
namespace {

// A home shared by several computers holds one lock for each.
std::string hostName() {
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0) return "localhost";
    std::string host(name.data());
    for (char& character : host)
        if (character == '/') character = '-';
    return host.empty() ? "localhost" : host;
}

}  // namespace

LocalExclusion::LocalExclusion(std::string name) : name_(std::move(name)) {}

LocalExclusion::~LocalExclusion() {
    release();
}

std::vector<std::string> LocalExclusion::folders() {
    std::vector<std::string> folders;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        folders.push_back(std::string(runtime) + "/tandrel");
    const std::string home = HomeFolder::current();
    folders.push_back(home + "/.cache/tandrel");
    folders.push_back(home + "/.local/state/tandrel");
    return folders;
}

LocalExclusion::Hold LocalExclusion::tryHold() noexcept {
    const std::lock_guard lock(mutex_);
    if (lock_.isOpen()) return Hold::held;
    try {
        problems_.clear();
        const std::string file = name_ + "." + hostName() + ".lock";
        for (const std::string& path : folders()) {
            const PrivateFolder folder = PrivateFolder::open(path);
            if (!folder.isOpen()) {
                problems_.push_back(*folder.fault());
                continue;
            }
            FileDescriptor lockFile = SystemCalls::openAt(folder.descriptor(), file.c_str(),
                                                          O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
            const int error =
                lockFile.isOpen() ? SystemCalls::lockExclusiveNow(lockFile.get()) : errno;
            if (error == EWOULDBLOCK) return Hold::taken;
            if (error == 0) {
                lock_ = std::move(lockFile);
                return Hold::held;
            }
            PrivateFolder::Fault fault;
            fault.at = path + "/" + file;
            fault.error = SystemCalls::errorText(error);
            problems_.push_back(std::move(fault));
        }
    } catch (...) {
        // Only memory can run out here.
    }
    return Hold::unavailable;
}

void LocalExclusion::release() noexcept {
    const std::lock_guard lock(mutex_);
    lock_.reset();
}

std::vector<PrivateFolder::Fault> LocalExclusion::problems() const {
    const std::lock_guard lock(mutex_);
    return problems_;
}

}  // namespace tandrel
