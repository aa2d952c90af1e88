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

std::vector<std::string> LocalExclusion::homeFolders(const std::string& home) {
    return {home + "/.tandrel", home + "/.cache/tandrel", home + "/.local/state/tandrel"};
}

std::vector<PrivateFolder::Usable> LocalExclusion::usable(const std::vector<std::string>& paths,
                                                          PrivateFolder::Fault& anchorFault) {
    std::vector<PrivateFolder::Usable> found = PrivateFolder::usable(paths, nullptr);
    if (!found.empty() && found.front().index == 0) return found;
    // Without the anchor, another start of the account may hold through folders this
    // one cannot use, or this one through folders the next cannot: what the person must
    // put right is the anchor alone, whatever the others' faults.
    const PrivateFolder anchor = PrivateFolder::open(paths.front());
    if (anchor.fault()) {
        anchorFault = *anchor.fault();
    } else {
        anchorFault = {};
        anchorFault.at = paths.front();
        anchorFault.error = SystemCalls::errorText(EAGAIN);  // usable again an instant later
    }
    return {};
}

std::vector<std::string> LocalExclusion::folders() {
    std::vector<std::string> folders = homeFolders(HomeFolder::current());
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        folders.push_back(std::string(runtime) + "/tandrel");
    return folders;
}

std::string LocalExclusion::fileName(const char* kind) const {
    return name_ + "." + hostName() + "." + kind;
}

LocalExclusion::Hold LocalExclusion::tryHold() noexcept {
    const std::lock_guard lock(mutex_);
    if (!locks_.empty()) return Hold::held;
    try {
        problems_.clear();
        const std::string file = fileName("lock");
        PrivateFolder::Fault anchorFault;
        std::vector<PrivateFolder::Usable> usable = LocalExclusion::usable(folders(), anchorFault);
        if (usable.empty()) {
            problems_.push_back(std::move(anchorFault));
            return Hold::unavailable;
        }
        // Every usable folder in the same order, never waiting: whoever holds one of
        // them holds the exclusion, and what was taken before a refusal goes back.
        std::vector<FileDescriptor> locks;
        for (const PrivateFolder::Usable& each : usable) {
            FileDescriptor lockFile =
                SystemCalls::openAt(each.folder.descriptor(), file.c_str(),
                                    O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
            const int error =
                lockFile.isOpen() ? SystemCalls::lockExclusiveNow(lockFile.get()) : errno;
            if (error == EWOULDBLOCK) return Hold::taken;
            if (error != 0) {
                // Another process of the account may hold the exclusion through this
                // folder alone: without its lock, this one cannot tell.
                problems_.push_back(
                    PrivateFolder::fileFault(each.folder.path() + "/" + file, error));
                return Hold::unavailable;
            }
            locks.push_back(std::move(lockFile));
        }
        held_.clear();
        for (PrivateFolder::Usable& each : usable)
            held_.push_back(std::move(each.folder));
        locks_ = std::move(locks);
        return Hold::held;
    } catch (...) {
        // Only memory can run out here.
    }
    return Hold::unavailable;
}

void LocalExclusion::release() noexcept {
    const std::lock_guard lock(mutex_);
    locks_.clear();
    held_.clear();
}

std::vector<PrivateFolder::Fault> LocalExclusion::problems() const {
    const std::lock_guard lock(mutex_);
    return problems_;
}

bool LocalExclusion::leaveNote(std::string_view text) noexcept {
    const std::lock_guard lock(mutex_);
    bool left = false;
    try {
        const std::string note = fileName("note");
        const std::string writing = note + ".new";
        const std::span<const std::uint8_t> bytes(
            reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        for (const PrivateFolder& folder : held_) {
            const int at = folder.descriptor();
            // Made afresh, so that nothing left at its name (a pipe would hold the
            // claim waiting for a reader) is written through.
            SystemCalls::removeAt(at, writing.c_str());
            FileDescriptor file = SystemCalls::openAt(
                at, writing.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            // Whole or not at all: a note cut short is no note.
            if (!file.isOpen() || SystemCalls::writeAll(file.get(), bytes) != 0 ||
                SystemCalls::flush(file.get()) != 0 ||
                SystemCalls::renameAt(at, writing.c_str(), at, note.c_str()) != 0) {
                SystemCalls::removeAt(at, writing.c_str());
                continue;
            }
            left = true;
        }
    } catch (...) {
    }
    return left;
}

std::vector<std::string> LocalExclusion::notes() const noexcept {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    try {
        const std::string note = fileName("note");
        for (const PrivateFolder& folder : held_) {
            // Only a small plain file is a note: a pipe or a device put in its place
            // would hold the claim (and a quit) waiting for ever, a link could lead
            // anywhere.
            FileDescriptor file = SystemCalls::openAt(
                folder.descriptor(), note.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            struct stat status {};
            std::vector<std::uint8_t> bytes;
            if (!file.isOpen() || !SystemCalls::status(file.get(), status) ||
                !S_ISREG(status.st_mode) || status.st_size < 0 ||
                static_cast<std::size_t>(status.st_size) > largestNote ||
                SystemCalls::readToEnd(file.get(), bytes, largestNote) != 0)
                continue;
            found.emplace_back(bytes.begin(), bytes.end());
        }
    } catch (...) {
    }
    return found;
}

}  // namespace tandrel
