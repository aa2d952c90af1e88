#include "restore/RestoreRoot.hpp"

#include "core/wording/LocalizedText.hpp"
#include "platform/files/FileSystemType.hpp"
#include "platform/files/SystemCalls.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <variant>

namespace tandrel {

namespace {

std::string systemText(int errorNumber) {
    return SystemCalls::errorText(errorNumber);
}

std::string nameText(const SafeName& name) {
    return name.description();
}

std::string cName(std::string_view text) {
    return std::string(text);
}

}  // namespace

std::optional<std::string> RestoreRoot::systemStoredName(int directory, std::string_view wanted,
                                                         std::uint64_t, std::uint64_t inode) {
    if (!FileSystemType::foldsNames(directory)) return std::nullopt;
    std::optional<std::string> found;
    SystemCalls::eachFolderEntry(directory, [&](std::string_view name, ino_t entryInode) {
        if (entryInode != inode) return true;
        found = std::string(name);
        return name != wanted;  // another hard link of it may carry a different name
    });
    return found;
}

RestoreRoot::RestoreRoot(const std::string& rootDirectory, int maxComponentCount,
                         int maxTotalPathBytes, StoredNameReader storedName)
    : maxComponentCount_(maxComponentCount),
      maxTotalPathBytes_(maxTotalPathBytes),
      storedName_(std::move(storedName)) {
    using Reader = decltype(&RestoreRoot::systemStoredName);
    const auto* reader = storedName_.target<Reader>();
    readsSystemNames_ = reader != nullptr && *reader == &RestoreRoot::systemStoredName;
    if (rootDirectory.empty() || rootDirectory.find('\0') != std::string::npos)
        throw PathSafetyViolation::restoreRootUnavailable(systemText(ENOENT));
    FileDescriptor root = SystemCalls::open(rootDirectory.c_str(), O_RDONLY | O_DIRECTORY);
    if (!root.isOpen()) throw PathSafetyViolation::restoreRootUnavailable(systemText(errno));
    rootDescriptor_ = std::move(root);
}

RestoreRoot::~RestoreRoot() {
    close();
}

void RestoreRoot::close() {
    std::lock_guard lock(mutex_);
    if (isClosed_) return;
    isClosed_ = true;
    rootDescriptor_.reset();
}

int RestoreRoot::root() const {
    if (isClosed_) throw PathSafetyViolation::restoreRootUnavailable(systemText(EBADF));
    return rootDescriptor_.get();
}

void RestoreRoot::validateLimits(std::span<const SafeName> path) const {
    if (path.empty()) throw PathSafetyViolation::emptyName();
    std::size_t bytes = 0;
    for (const auto& name : path)
        bytes += name.bytes().size() + 1;
    if (auto refusal = limitRefusal(path.size(), bytes)) throw std::move(*refusal);
}

std::optional<PathSafetyViolation> RestoreRoot::limitRefusal(std::size_t components,
                                                             std::size_t bytes) const {
    if (components > static_cast<std::size_t>(std::max(maxComponentCount_, 0)))
        return PathSafetyViolation::tooManyComponents(maxComponentCount_);
    if (bytes > static_cast<std::size_t>(std::max(maxTotalPathBytes_, 0)))
        return PathSafetyViolation::pathTooLong(maxTotalPathBytes_);
    return std::nullopt;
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
    FileDescriptor opened = open();
    if (opened.isOpen()) return foldChecked(name, in, std::move(opened));
    if (errno != ENOENT) throw directoryRefusal(name, in, depth, errno);
    if (!createIfMissing) throw PathSafetyViolation::componentDoesNotExist(nameText(name));
    if (const int error = SystemCalls::makeFolderAt(in, raw.c_str(), *createIfMissing);
        error != 0 && error != EEXIST)
        throw PathSafetyViolation::ioFailure(nameText(name), "mkdirat", systemText(error));
    opened = open();
    if (opened.isOpen()) return foldChecked(name, in, std::move(opened));
    throw directoryRefusal(name, in, depth, errno);
}

RestoreRoot::FileDescriptor RestoreRoot::makeDirectoryComponent(const SafeName& name, int in,
                                                                int depth, std::uint16_t mode,
                                                                bool mayFold, bool& made) {
    const std::string raw = cName(name.raw());
    const int error = SystemCalls::makeFolderAt(in, raw.c_str(), mode);
    if (error != 0 && error != EEXIST)
        throw PathSafetyViolation::ioFailure(nameText(name), "mkdirat", systemText(error));
    made = error == 0;
    FileDescriptor opened =
        SystemCalls::openAt(in, raw.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!opened.isOpen()) throw directoryRefusal(name, in, depth, errno);
    return mayFold ? foldChecked(name, in, std::move(opened)) : std::move(opened);
}

// Linux answers a link opened as a folder without following with ENOTDIR (older
// kernels with ELOOP), so the item itself tells a link from another non-folder.
PathSafetyViolation RestoreRoot::directoryRefusal(const SafeName& name, int in, int depth,
                                                  int error) {
    if (error == ENOTDIR || error == ELOOP) {
        const std::string raw = cName(name.raw());
        struct stat status {};
        const bool found = SystemCalls::statusAt(in, raw.c_str(), status);
        if ((found && S_ISLNK(status.st_mode)) || (!found && error == ELOOP))
            return PathSafetyViolation::symlinkComponent(nameText(name), depth);
        return PathSafetyViolation::unexpectedNonDirectory(nameText(name));
    }
    return PathSafetyViolation::ioFailure(nameText(name), "openat", systemText(error));
}

RestoreRoot::FileDescriptor RestoreRoot::foldChecked(const SafeName& name, int in,
                                                     FileDescriptor opened) {
    if (auto stored = onDiskName(in, name, opened.get()); stored && *stored != name.raw())
        throw PathSafetyViolation::nameFoldsOnThisVolume(nameText(name),
                                                         SafeName(*stored).description());
    return opened;
}

bool RestoreRoot::mayFold(int directory) const {
    if (!storedName_) return false;
    return !readsSystemNames_ || FileSystemType::foldsNames(directory);
}

// A reader of stored names other than the system's may keep state of its own, and is
// asked only in folders whose names may fold.
std::variant<std::shared_lock<std::shared_mutex>, std::unique_lock<std::shared_mutex>>
RestoreRoot::lockFor(const Folder& parent) const {
    if (parent.mayFold_) return std::unique_lock(mutex_);
    return std::shared_lock(mutex_);
}

RestoreRoot::Folder RestoreRoot::top() {
    std::lock_guard lock(mutex_);
    FileDescriptor copy = walkLocked({}, std::nullopt);
    const bool folds = mayFold(copy.get());
    return Folder(std::move(copy), folds);
}

RestoreRoot::Folder RestoreRoot::directoryIn(const Folder& parent, std::span<const SafeName> path,
                                             std::uint16_t mode) {
    const auto lock = lockFor(parent);
    validateLimits(path);
    root();
    bool made = false;
    FileDescriptor opened = makeDirectoryComponent(
        path.back(), parent.get(), static_cast<int>(path.size() - 1), mode, parent.mayFold_, made);
    // A folder that was there already may be another volume, or carry its own flag.
    const bool folds = made ? parent.mayFold_ : mayFold(opened.get());
    return Folder(std::move(opened), folds);
}

bool RestoreRoot::park(Folder& folder) {
    struct stat status {};
    if (!folder.isOpen() || !SystemCalls::status(folder.get(), status)) return false;
    folder.device_ = status.st_dev;
    folder.inode_ = status.st_ino;
    folder.descriptor_.reset();
    return true;
}

void RestoreRoot::reopen(Folder& folder, const Folder& child, std::span<const SafeName> path) {
    if (folder.isOpen()) return;
    const auto same = [&](const FileDescriptor& opened) {
        struct stat status {};
        return opened.isOpen() && SystemCalls::status(opened.get(), status) &&
               status.st_dev == folder.device_ && status.st_ino == folder.inode_;
    };
    std::lock_guard lock(mutex_);
    root();
    FileDescriptor up = SystemCalls::openAt(child.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!same(up)) {
        // The folder within was moved elsewhere: the way down by names may still hold.
        try {
            up = path.empty() ? SystemCalls::duplicate(root()) : walkLocked(path, std::nullopt);
        } catch (const PathSafetyViolation&) {
            up.reset();
        }
    }
    if (!same(up))
        throw PathSafetyViolation::folderMoved(path.empty() ? std::string()
                                                            : nameText(path.back()));
    folder.descriptor_ = std::move(up);
}

RestoreRoot::FileDescriptor RestoreRoot::createFileIn(const Folder& parent,
                                                      std::span<const SafeName> at,
                                                      std::uint16_t mode) {
    const auto lock = lockFor(parent);
    validateLimits(at);
    root();
    return createFileLocked(parent.get(), at, mode);
}

void RestoreRoot::createSymlinkIn(const Folder& parent, std::span<const SafeName> at,
                                  std::span<const std::uint8_t> target) {
    const auto lock = lockFor(parent);
    validateLimits(at);
    root();
    createSymlinkLocked(parent.get(), at, target);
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
    return createFileLocked(directory.get(), at, mode);
}

RestoreRoot::FileDescriptor RestoreRoot::createFileLocked(int directory,
                                                          std::span<const SafeName> at,
                                                          std::uint16_t mode) {
    const auto permitted = static_cast<mode_t>(mode & ~(S_ISUID | S_ISGID));
    const std::string raw = cName(at.back().raw());
    FileDescriptor file = SystemCalls::openAt(directory, raw.c_str(),
                                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, permitted);
    if (!file.isOpen()) {
        if (errno == EEXIST) throw collision(at.back(), directory);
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
    createSymlinkLocked(directory.get(), at, target);
}

void RestoreRoot::createSymlinkLocked(int directory, std::span<const SafeName> at,
                                      std::span<const std::uint8_t> target) {
    if (std::ranges::find(target, std::uint8_t{0}) != target.end())
        throw PathSafetyViolation::nulByteInSymlinkTarget(nameText(at.back()));
    const std::string targetText(reinterpret_cast<const char*>(target.data()), target.size());
    const std::string raw = cName(at.back().raw());
    if (const int error =
            SystemCalls::makeSymbolicLinkAt(targetText.c_str(), directory, raw.c_str());
        error != 0) {
        if (error == EEXIST) throw collision(at.back(), directory);
        throw PathSafetyViolation::ioFailure(nameText(at.back()), "symlinkat", systemText(error));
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
    if (const int error = SystemCalls::makeHardLinkAt(sourceDirectory.get(), source.c_str(),
                                                      newDirectory.get(), raw.c_str());
        error != 0) {
        if (error == ENOENT) throw PathSafetyViolation::linkSourceDoesNotExist(nameText(to.back()));
        if (error == EEXIST) throw collision(at.back(), newDirectory.get());
        throw PathSafetyViolation::ioFailure(nameText(at.back()), "linkat", systemText(error));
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
