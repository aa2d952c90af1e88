#include "restore/RestoreRoot.hpp"

#include "core/wording/LocalizedText.hpp"
#include "platform/files/SystemCalls.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tandrel {

namespace {

using SystemCalls::retryingEINTR;

std::string systemText(int errorNumber) {
    return SystemCalls::errorText(errorNumber);
}

std::string nameText(const SafeName& name) {
    return name.description();
}

std::string cName(std::string_view text) {
    return std::string(text);
}

// File systems that treat names differing in case (or normalisation) as one.
bool foldsNames(int directory) {
    int flags = 0;
    if (::ioctl(directory, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0)
        return true;
    struct statfs info {};
    if (::fstatfs(directory, &info) != 0) return false;
    switch (static_cast<unsigned long>(info.f_type)) {
        case MSDOS_SUPER_MAGIC:
        case 0x2011BAB0UL:  // exfat
        case 0x7366746EUL:  // ntfs3
        case 0x5346544EUL:  // ntfs
        case 0xFF534D42UL:  // cifs
        case 0xFE534D42UL:  // smb2
        case 0x65735546UL:  // fuse (may front any of the above)
            return true;
        default:
            return false;
    }
}

}  // namespace

std::optional<std::string> RestoreRoot::systemStoredName(int directory, std::string_view wanted,
                                                         std::uint64_t, std::uint64_t inode) {
    if (!foldsNames(directory)) return std::nullopt;
    FileDescriptor copy = SystemCalls::openAt(directory, ".", O_RDONLY | O_DIRECTORY);
    if (!copy.isOpen()) return std::nullopt;
    DIR* stream = ::fdopendir(copy.get());
    if (stream == nullptr) return std::nullopt;
    copy.release();  // the stream closes it now
    std::optional<std::string> found;
    while (const dirent* entry = ::readdir(stream)) {
        if (entry->d_ino != inode) continue;
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        found = std::string(name);
        if (name == wanted) break;  // another hard link of it may carry a different name
    }
    ::closedir(stream);
    return found;
}

RestoreRoot::RestoreRoot(const std::string& rootDirectory, int maxComponentCount,
                         int maxTotalPathBytes, StoredNameReader storedName)
    : maxComponentCount_(maxComponentCount),
      maxTotalPathBytes_(maxTotalPathBytes),
      storedName_(std::move(storedName)) {
    if (rootDirectory.empty() || rootDirectory.find('\0') != std::string::npos)
        throw PathSafetyViolation::restoreRootUnavailable(systemText(ENOENT));
    FileDescriptor root = SystemCalls::open(rootDirectory.c_str(), O_RDONLY | O_DIRECTORY);
    if (!root.isOpen()) throw PathSafetyViolation::restoreRootUnavailable(systemText(errno));
    rootDescriptor_ = root.release();
}

RestoreRoot::~RestoreRoot() {
    close();
}

void RestoreRoot::close() {
    std::lock_guard lock(mutex_);
    if (isClosed_) return;
    isClosed_ = true;
    ::close(rootDescriptor_);
    rootDescriptor_ = -1;
}

int RestoreRoot::root() const {
    if (isClosed_) throw PathSafetyViolation::restoreRootUnavailable(systemText(EBADF));
    return rootDescriptor_;
}

void RestoreRoot::validateLimits(std::span<const SafeName> path) const {
    if (path.empty()) throw PathSafetyViolation::emptyName();
    if (path.size() > static_cast<std::size_t>(std::max(maxComponentCount_, 0)))
        throw PathSafetyViolation::tooManyComponents(maxComponentCount_);
    std::size_t bytes = 0;
    for (const auto& name : path)
        bytes += name.bytes().size() + 1;
    if (bytes > static_cast<std::size_t>(std::max(maxTotalPathBytes_, 0)))
        throw PathSafetyViolation::pathTooLong(maxTotalPathBytes_);
}

RestoreRoot::FileDescriptor RestoreRoot::walkDirectories(
    std::span<const SafeName> path, std::optional<std::uint16_t> createIfMissing) {
    std::lock_guard lock(mutex_);
    return walkLocked(path, createIfMissing);
}

RestoreRoot::FileDescriptor RestoreRoot::walkLocked(std::span<const SafeName> path,
                                                    std::optional<std::uint16_t> createIfMissing) {
    const int rootFD = root();
    if (path.empty()) {
        FileDescriptor copy = SystemCalls::duplicate(rootFD);
        if (!copy.isOpen())
            throw PathSafetyViolation::ioFailure(localized("restore root"), "dup",
                                                 systemText(errno));
        return copy;
    }
    FileDescriptor current = openDirectoryComponent(path[0], rootFD, 0, createIfMissing);
    for (std::size_t depth = 1; depth < path.size(); ++depth)
        current = openDirectoryComponent(path[depth], current.get(), static_cast<int>(depth),
                                         createIfMissing);
    return current;
}

RestoreRoot::FileDescriptor RestoreRoot::openDirectoryComponent(
    const SafeName& name, int in, int depth, std::optional<std::uint16_t> createIfMissing) {
    const std::string raw = cName(name.raw());
    const auto open = [&] {
        return SystemCalls::openAt(in, raw.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    };
    const auto checked = [&](FileDescriptor opened) {
        if (auto stored = onDiskName(in, name, opened.get()); stored && *stored != name.raw())
            throw PathSafetyViolation::nameFoldsOnThisVolume(nameText(name),
                                                             SafeName(*stored).description());
        return opened;
    };
    // Linux answers a link opened as a folder without following with ENOTDIR (older
    // kernels with ELOOP), so the item itself tells a link from another non-folder.
    const auto refusal = [&](int error) {
        if (error == ENOTDIR || error == ELOOP) {
            struct stat status {};
            const bool found = SystemCalls::statusAt(in, raw.c_str(), status);
            if ((found && S_ISLNK(status.st_mode)) || (!found && error == ELOOP))
                return PathSafetyViolation::symlinkComponent(nameText(name), depth);
            return PathSafetyViolation::unexpectedNonDirectory(nameText(name));
        }
        return PathSafetyViolation::ioFailure(nameText(name), "openat", systemText(error));
    };

    FileDescriptor opened = open();
    if (opened.isOpen()) return checked(std::move(opened));
    if (errno != ENOENT) throw refusal(errno);
    if (!createIfMissing) throw PathSafetyViolation::componentDoesNotExist(nameText(name));
    if (retryingEINTR([&] { return ::mkdirat(in, raw.c_str(), *createIfMissing); }) != 0 &&
        errno != EEXIST)
        throw PathSafetyViolation::ioFailure(nameText(name), "mkdirat", systemText(errno));
    opened = open();
    if (opened.isOpen()) return checked(std::move(opened));
    throw refusal(errno);
}

std::optional<std::string> RestoreRoot::onDiskName(int directory, const SafeName& wanted,
                                                   int opened) {
    struct stat status {};
    if (!SystemCalls::status(opened, status)) return std::nullopt;
    return storedName(directory, wanted, status.st_dev, status.st_ino);
}

// Only a name that could be one component is believed.
std::optional<std::string> RestoreRoot::storedName(int directory, const SafeName& wanted,
                                                   std::uint64_t device, std::uint64_t inode) {
    if (!storedName_) return std::nullopt;
    auto stored = storedName_(directory, wanted.raw(), device, inode);
    if (stored && (stored->empty() || stored->find('/') != std::string::npos ||
                   stored->find('\0') != std::string::npos || *stored == "." || *stored == ".."))
        return std::nullopt;
    return stored;
}

// The object at the target is examined without being opened, so an existing named
// pipe cannot block the restore and a device node is never touched.
PathSafetyViolation RestoreRoot::collision(const SafeName& at, int in) {
    const std::string raw = cName(at.raw());
    struct stat status {};
    const bool found = SystemCalls::statusAt(in, raw.c_str(), status);
    if (found && S_ISLNK(status.st_mode))
        return PathSafetyViolation::existingSymlinkAtTarget(nameText(at));
    if (found) {
        if (auto stored = storedName(in, at, status.st_dev, status.st_ino);
            stored && *stored != at.raw())
            return PathSafetyViolation::nameFoldsOnThisVolume(nameText(at),
                                                              SafeName(*stored).description());
    }
    return PathSafetyViolation::targetAlreadyExists(nameText(at));
}

void RestoreRoot::ensureDirectoryExists(std::span<const SafeName> path, std::uint16_t mode) {
    ensureDirectoryExistsReturningDescriptor(path, mode);
}

RestoreRoot::FileDescriptor RestoreRoot::ensureDirectoryExistsReturningDescriptor(
    std::span<const SafeName> path, std::uint16_t mode) {
    std::lock_guard lock(mutex_);
    validateLimits(path);
    return walkLocked(path, mode);
}

RestoreRoot::FileDescriptor RestoreRoot::createFile(std::span<const SafeName> at,
                                                    std::uint16_t mode) {
    std::lock_guard lock(mutex_);
    validateLimits(at);
    const FileDescriptor directory = walkLocked(at.first(at.size() - 1), 0755);
    const auto permitted = static_cast<mode_t>(mode & ~(S_ISUID | S_ISGID));
    const std::string raw = cName(at.back().raw());
    FileDescriptor file = SystemCalls::openAt(directory.get(), raw.c_str(),
                                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, permitted);
    if (!file.isOpen()) {
        if (errno == EEXIST) throw collision(at.back(), directory.get());
        throw PathSafetyViolation::ioFailure(nameText(at.back()), "openat(create)",
                                             systemText(errno));
    }
    return file;
}

void RestoreRoot::createSymlink(std::span<const SafeName> at,
                                std::span<const std::uint8_t> target) {
    std::lock_guard lock(mutex_);
    validateLimits(at);
    if (std::ranges::find(target, std::uint8_t{0}) != target.end())
        throw PathSafetyViolation::nulByteInSymlinkTarget(nameText(at.back()));
    const FileDescriptor directory = walkLocked(at.first(at.size() - 1), 0755);
    const std::string targetText(reinterpret_cast<const char*>(target.data()), target.size());
    const std::string raw = cName(at.back().raw());
    if (retryingEINTR(
            [&] { return ::symlinkat(targetText.c_str(), directory.get(), raw.c_str()); }) != 0) {
        if (errno == EEXIST) throw collision(at.back(), directory.get());
        throw PathSafetyViolation::ioFailure(nameText(at.back()), "symlinkat", systemText(errno));
    }
}

void RestoreRoot::createHardLink(std::span<const SafeName> at, std::span<const SafeName> to) {
    std::lock_guard lock(mutex_);
    validateLimits(at);
    validateLimits(to);
    const FileDescriptor sourceDirectory = walkLocked(to.first(to.size() - 1), std::nullopt);
    const FileDescriptor newDirectory = walkLocked(at.first(at.size() - 1), 0755);
    const std::string source = cName(to.back().raw());
    const std::string raw = cName(at.back().raw());
    if (retryingEINTR([&] {
            return ::linkat(sourceDirectory.get(), source.c_str(), newDirectory.get(), raw.c_str(),
                            0);
        }) != 0) {
        if (errno == ENOENT) throw PathSafetyViolation::linkSourceDoesNotExist(nameText(to.back()));
        if (errno == EEXIST) throw collision(at.back(), newDirectory.get());
        throw PathSafetyViolation::ioFailure(nameText(at.back()), "linkat", systemText(errno));
    }
}

std::optional<SpecialFileOutcome> RestoreRoot::specialFileOutcome(TreeObject::EntryType type,
                                                                  const SafeName& name) {
    using T = TreeObject::EntryType;
    using O = SpecialFileOutcome::Kind;
    switch (type) {
        case T::fifo:
            return SpecialFileOutcome{O::skippedFIFO, name.description()};
        case T::socket:
            return SpecialFileOutcome{O::skippedSocket, name.description()};
        case T::characterDevice:
            return SpecialFileOutcome{O::skippedCharacterDevice, name.description()};
        case T::blockDevice:
            return SpecialFileOutcome{O::skippedBlockDevice, name.description()};
        case T::file:
        case T::directory:
        case T::symlink:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace tandrel
