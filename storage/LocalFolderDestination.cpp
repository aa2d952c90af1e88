/*
 * Keeps a repository's files under one folder of a file system. A call on an entry opens the root
 * anew, walks to the parent folder and handles the entry by its name there; errno values become
 * DestinationError through LocalFolderErrors. Writing needs the "tmp" that the constructor makes:
 * openWrite and openStaging hand a writer descriptors to work with, the final folder being made at
 * once or only when its path is known. Calls share the probed capabilities, guarded by mutex_, and
 * openFiles_, which keeps files open between ranged reads and is told to forget a path before it
 * is removed or set aside.
 */
#include "storage/LocalFolderDestination.hpp"

#include "platform/files/AccountName.hpp"
#include "platform/files/SystemCalls.hpp"
#include "platform/system/LargeBuffers.hpp"
#include "platform/uuid/UUID.hpp"
#include "storage/BlockingIO.hpp"
#include "storage/FolderWalk.hpp"
#include "storage/LocalFolderDurableWriter.hpp"
#include "storage/LocalFolderErrors.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tandrel {

namespace {

using FolderWalk::openFolder;
using FolderWalk::openRoot;

// For "a/b/c" this gives "a" and "b", for a single name nothing, which means the root folder. The
// path must not be the root, whose count of components less one would wrap round, and it must
// outlive the span.
std::span<const std::string> parentComponents(const RepoPath& path) {
    const auto& components = path.components();
    return {components.data(), components.size() - 1};
}

// Makes a folder and its missing ancestors by path; answers an errno. Used for the
// root only, which the user chose, so links in its own path are followed.
int ensureDirectoryExists(const std::string& path) {
    struct stat info {};
    if (SystemCalls::statusAt(AT_FDCWD, path.c_str(), info, 0)) {
        return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    }
    // Only a missing folder is made; a refusal or a broken path goes back to the caller as it is.
    if (errno != ENOENT) return errno;
    std::string parent = path;
    // Without this cut "/a/b/" would give "/a/b" as its parent, the same folder again, instead of
    // "/a".
    while (parent.size() > 1 && parent.back() == '/')
        parent.pop_back();
    // "/a" has its slash at 0, and the minimum of one character keeps "/" as its parent. A bare
    // "a" has no slash and gives an empty parent, which ends the climb.
    const std::size_t slash = parent.rfind('/');
    parent = slash == std::string::npos ? std::string()
                                        : parent.substr(0, std::max<std::size_t>(slash, 1));
    // The parent of "/" is "/" itself, so the comparison with path keeps the recursion from going
    // round for ever.
    if (!parent.empty() && parent != path) {
        if (const int error = ensureDirectoryExists(parent); error != 0) return error;
    }
    // Open to all, so whoever holds the drive reaches the read-me at the root; the
    // folders inside are the owner's alone.
    const int error = SystemCalls::makeFolderAt(AT_FDCWD, path.c_str(), 0755);
    // Another process may have made the folder since the look above; that counts as success.
    return error == EEXIST ? 0 : error;
}

// "/media/usb/" gives "usb", a name without a slash is given back whole, and "/" stays "/".
std::string lastComponent(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

// Whether a file in "tmp" belongs to no live writer: every writer holds a lock on its
// file until it is done, in whichever process it runs, so a file whose lock can be
// taken was left by a writer that ended without finishing. The lock is kept until
// the file is gone, so no writer can take the file up meanwhile.
bool abandonedFile(int tmpFolder, const char* name, FileDescriptor& locked) {
    // A link is not followed, and a pipe put in the file's place cannot hold up the opening.
    locked = SystemCalls::openAt(tmpFolder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    // A file this user cannot open was never one of its writers' files.
    if (!locked.isOpen()) return true;
    const int error = SystemCalls::lockExclusiveNow(locked.get());
    return error == 0 || error != EWOULDBLOCK;
}

// Whether a name in "tmp" is one this destination's writers or its capability probe
// make: a UUID in its canonical upper-case text, bare or after the probe's prefix.
bool isStagingName(std::string_view name) {
    // The round trip through UUID is what refuses other spellings: a lower-case UUID may parse,
    // but its text comes back in upper case and no longer equals the name.
    constexpr std::string_view probePrefix = "capability-probe-";
    if (name.starts_with(probePrefix)) name.remove_prefix(probePrefix.size());
    const auto uuid = UUID::fromString(name);
    return uuid && uuid->uuidString() == name;
}

// Removes what a crash left in "tmp": regular files with our staging names only, so
// a planted link or folder never turns the clearing towards anything else, and never
// a live writer's.
void clearTemporaryFiles(int tmpFolder) {
    // The names are gathered before the first removal, so that deleting does not disturb the
    // reading of the folder.
    std::vector<std::string> names;
    SystemCalls::folderNames(tmpFolder, names);
    for (const std::string& name : names) {
        struct stat info {};
        // Declared inside the loop, so the lock is let go only after the file has been removed,
        // and before the next name is tried.
        FileDescriptor locked;
        if (isStagingName(name) && SystemCalls::statusAt(tmpFolder, name.c_str(), info) &&
            S_ISREG(info.st_mode) && abandonedFile(tmpFolder, name.c_str(), locked)) {
            SystemCalls::removeAt(tmpFolder, name.c_str());
        }
    }
}

// Answers whether the twin name (upper case) reaches the same file: a folder that
// ignores case. Nothing when the probe cannot tell.
bool namesAreCaseSensitive(int folder, const std::string& name) {
    // Only ASCII letters are raised, which is enough for the probe names: "capability-probe-"
    // becomes "CAPABILITY-PROBE-". The result is true when the twin is missing or is another file,
    // and false when it is the same file or when either look fails for another reason.
    std::string twin = name;
    std::transform(twin.begin(), twin.end(), twin.begin(), [](char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    struct stat original {
    }, other{};
    if (!SystemCalls::statusAt(folder, name.c_str(), original)) return false;
    if (SystemCalls::statusAt(folder, twin.c_str(), other)) {
        // An inode number is unique only within its device, so both must match for the two names
        // to be one file.
        return !(original.st_ino == other.st_ino && original.st_dev == other.st_dev);
    }
    return errno == ENOENT;
}

}  // namespace

std::string_view LocalFolderDestination::WriteInterruption::name(Step step) {
    switch (step) {
        case Step::beforeDataSync:
            return "beforeDataSync";
        case Step::afterDataSyncBeforeRename:
            return "afterDataSyncBeforeRename";
        case Step::afterRenameBeforeDirectorySync:
            return "afterRenameBeforeDirectorySync";
    }
    // Reached only by a value outside the enumerators; the switch names each step without a
    // default.
    return "beforeDataSync";
}

LocalFolderDestination::WriteInterruption LocalFolderDestination::WriteInterruption::at(Step step) {
    // The hook looks at the step alone, so it answers true for that step of every path written.
    return WriteInterruption([step](const RepoPath&, Step asked) { return asked == step; });
}

LocalFolderDestination::LocalFolderDestination(DestinationID id, DestinationKind kind,
                                               std::string rootPath,
                                               std::optional<WriteInterruption> interruption,
                                               Preparation preparation)
    : id_(id),
      kind_(kind),
      rootPath_(std::move(rootPath)),
      tmpPath_(rootPath_ + (rootPath_.ends_with('/') ? "tmp" : "/tmp")),
      interruption_(std::move(interruption)) {
    // For reading only, nothing is made or cleared on disk, and a root that is missing shows first
    // in the calls that need it.
    if (preparation == Preparation::readingOnly) return;
    const auto refuse = [&](int error) {
        return DestinationError::unavailable(
            id_, Availability::unreachable(LocalFolderErrors::systemText(error)));
    };
    // System calls end a path at its first NUL, so a root with one inside would reach another,
    // shorter path than the one given.
    if (rootPath_.find('\0') != std::string::npos) throw refuse(EINVAL);
    if (const int error = ensureDirectoryExists(rootPath_); error != 0) throw refuse(error);
    FileDescriptor root, tmp;
    // The root is opened once and "tmp" and the marker are reached through that descriptor, so
    // both belong to the same folder even if the path is pointed elsewhere meanwhile.
    if (const int error = openRoot(rootPath_, root); error != 0) throw refuse(error);
    const std::string tmpName = "tmp";
    if (const int error = FolderWalk::makeFolder(root.get(), {&tmpName, 1}, tmp); error != 0) {
        throw refuse(error);
    }
    // Only a repository's own "tmp" is cleared: in a folder of the user's that merely
    // has a "tmp", every file stays whatever its name.
    struct stat marker {};
    if (SystemCalls::statusAt(root.get(), std::string(repositoryMarker).c_str(), marker) &&
        S_ISREG(marker.st_mode)) {
        clearTemporaryFiles(tmp.get());
    }
}

// Takes mutex_ itself, so a caller must not hold it. It does not probe: until capabilities() has
// run, the fixed limit for writers is used, and mapping an error causes no file work.
std::int64_t LocalFolderDestination::pathLimit() {
    const std::lock_guard lock(mutex_);
    return cachedCapabilities_ ? cachedCapabilities_->maxPathLength
                               : LocalFolderErrors::writerPathLimit;
}

DestinationError LocalFolderDestination::mapped(int error, const RepoPath& path) {
    return LocalFolderErrors::map(error, path, id_, pathLimit());
}

// The slash is added only where none ends the text, so a root of "/" with "packs" and "ab" gives
// "/packs/ab". For the root path the result is the root as it was given.
std::string LocalFolderDestination::nativePath(const RepoPath& path) const {
    std::string native = rootPath_;
    for (const std::string& component : path.components()) {
        if (!native.ends_with('/')) native += '/';
        native += component;
    }
    return native;
}

// The probe runs under the lock, so callers arriving together wait for one probe and share its
// result. A probe that throws leaves the cache empty, and the next call tries again.
DestinationCapabilities LocalFolderDestination::capabilities() {
    const std::lock_guard lock(mutex_);
    if (!cachedCapabilities_) cachedCapabilities_ = probeCapabilities();
    return *cachedCapabilities_;
}

// Finds out by trying: a small file is written and flushed in "tmp", renamed into the root as a
// staged file would be, and then looked up under its upper-case name. Called with mutex_ held, so
// nothing in here may call pathLimit or mapped, which take it too.
DestinationCapabilities LocalFolderDestination::probeCapabilities() {
    const std::string uuid = UUID::random().uuidString();
    const std::string tmpProbe = "capability-probe-" + uuid;
    const std::string rootProbe = ".qv-capability-probe-" + uuid;
    const std::string tmpName = "tmp";
    const auto refuse = [&](int error) {
        return DestinationError::unavailable(
            id_, Availability::unreachable(LocalFolderErrors::systemText(error)));
    };
    FileDescriptor root, tmp, probe;
    if (const int error = openRoot(rootPath_, root); error != 0) throw refuse(error);
    if (const int error = openFolder(root.get(), {&tmpName, 1}, tmp); error != 0)
        throw refuse(error);
    // Both names are tried because the rename decides which one exists; the removal that finds
    // nothing is ignored.
    const auto removeProbes = [&] {
        SystemCalls::removeAt(tmp.get(), tmpProbe.c_str());
        SystemCalls::removeAt(root.get(), rootProbe.c_str());
    };
    // O_EXCL makes the opening fail if the name exists, so the probe cannot write over a file
    // already there.
    if (const int error =
            FolderWalk::openFile(tmp.get(), tmpProbe, O_WRONLY | O_CREAT | O_EXCL, probe, 0600);
        error != 0) {
        removeProbes();
        throw refuse(error);
    }

    DestinationCapabilities found{};
    static constexpr std::uint8_t probeBytes[] = {'Q', 'V'};
    // Both steps must succeed: a failed write skips the flush and leaves this false.
    found.durableFsync =
        SystemCalls::writeAll(probe.get(), probeBytes) == 0 && SystemCalls::flush(probe.get()) == 0;
    probe.reset();
    found.atomicRename =
        SystemCalls::renameAt(tmp.get(), tmpProbe.c_str(), root.get(), rootProbe.c_str()) == 0;
    // The probe file lies in the root if the rename worked and is still in "tmp" if it did not, so
    // the twin is looked for where the file is.
    found.caseSensitive = found.atomicRename ? namesAreCaseSensitive(root.get(), rootProbe)
                                             : namesAreCaseSensitive(tmp.get(), tmpProbe);
    const long pathMax = SystemCalls::pathLimit(root.get());
    // A limit of 0 or below means the system gave none, and 1024 is used in its place.
    found.maxPathLength = pathMax > 0 ? pathMax : 1024;
    struct statvfs volume {};
    found.reportsFreeSpace = SystemCalls::volumeStatus(root.get(), volume);
    // These three are set for every local folder, not probed.
    found.randomAccessRead = true;
    found.remoteVerification = true;
    found.evictsLocalCopies = false;
    removeProbes();
    return found;
}

Availability LocalFolderDestination::availability() noexcept {
    try {
        struct stat info {};
        if (rootPath_.find('\0') == std::string::npos &&
            SystemCalls::statusAt(AT_FDCWD, rootPath_.c_str(), info, 0)) {
            // Being found is enough here; whether the folders take a write is asked separately by
            // writeRefusal.
            return Availability::available();
        }
        // With a NUL in the path no system call was made, so errno would hold a leftover from
        // earlier work; EINVAL stands in for it.
        const int error = rootPath_.find('\0') == std::string::npos ? errno : EINVAL;
        switch (error) {
            case EPERM:
            case EACCES:
                return Availability::permissionRequired();
            case ENOENT:
                // A missing root is told as a drive not mounted, under its last name: "usb" for
                // "/media/usb".
                return Availability::notMounted(lastComponent(rootPath_));
            default:
                return Availability::unreachable(LocalFolderErrors::systemText(error));
        }
    } catch (...) {  // only allocation can fail here
        return Availability::unreachable("out of memory");
    }
}

bool LocalFolderDestination::exists(const RepoPath& path) {
    // A folder exists too, since size answers for it. Errors other than absence are thrown, so
    // false means that nothing is there.
    return size(path).has_value();
}

std::optional<std::int64_t> LocalFolderDestination::size(const RepoPath& of) {
    // ENOTDIR counts as absent as well: if "a" is a file, "a/b" cannot exist.
    const auto absent = [](int error) { return error == ENOENT || error == ENOTDIR; };
    FileDescriptor root, parent;
    if (const int error = openRoot(rootPath_, root); error != 0) {
        if (absent(error)) return std::nullopt;
        throw mapped(error, of);
    }
    struct stat info {};
    // The root has no parent to look it up in, so its own descriptor is asked.
    if (of.isRoot()) {
        if (!SystemCalls::status(root.get(), info)) throw mapped(errno, of);
        return static_cast<std::int64_t>(info.st_size);
    }
    if (const int error = openFolder(root.get(), parentComponents(of), parent); error != 0) {
        if (absent(error)) return std::nullopt;
        throw mapped(error, of);
    }
    if (!SystemCalls::statusAt(parent.get(), of.components().back().c_str(), info)) {
        if (absent(errno)) return std::nullopt;
        throw mapped(errno, of);
    }
    // The status is that of the entry itself, so a link is refused here instead of being given the
    // size of its target.
    if (S_ISLNK(info.st_mode)) throw mapped(ELOOP, of);
    return static_cast<std::int64_t>(info.st_size);
}

void LocalFolderDestination::readInto(const RepoPath& path, std::optional<ByteRange> range,
                                      std::vector<std::uint8_t>& into) {
    // The range is half open: 5..<5 is allowed and reads nothing, while 5..<3 or a negative start
    // is refused before the disk is touched.
    if (range && (range->lowerBound < 0 || range->upperBound < range->lowerBound)) {
        throw DestinationError::ioFailed(path, std::string(LocalFolderErrors::invalidRange) +
                                                   std::to_string(range->lowerBound) + "..<" +
                                                   std::to_string(range->upperBound));
    }
    // Taken before the blocking work starts, so that mapping an error inside it does not wait for
    // mutex_, which a running probe may hold.
    const std::int64_t limit = pathLimit();
    BlockingIO::run([&] {
        const auto fail = [&](int error) {
            return LocalFolderErrors::map(error, path, id_, limit);
        };
        if (path.isRoot()) throw fail(EISDIR);
        const std::string& name = path.components().back();
        // Only reads by range (a pack's blobs) hold their file open for the next.
        const std::string key = range ? path.description() : std::string();
        // A hit brings the open file together with its size, and the whole walk from the root is
        // skipped.
        OpenFiles::Held held = range ? openFiles_.find(key, name) : OpenFiles::Held{};
        FileDescriptor file;
        std::int64_t fileSize = held.size;
        if (!held.file) {
            FileDescriptor root, parent;
            if (const int error = openRoot(rootPath_, root); error != 0) throw fail(error);
            if (const int error = openFolder(root.get(), parentComponents(path), parent);
                error != 0) {
                throw fail(error);
            }
            // Non-blocking, so a planted pipe cannot hang the read before it is refused.
            if (const int error =
                    FolderWalk::openFile(parent.get(), name, O_RDONLY | O_NONBLOCK, file);
                error != 0) {
                throw fail(error);
            }
            struct stat info {};
            // Kind and size are read from the open descriptor, not from the name, so they belong
            // to the file about to be read even if the name is replaced meanwhile.
            if (!SystemCalls::status(file.get(), info)) throw fail(errno);
            if (S_ISDIR(info.st_mode)) throw fail(EISDIR);
            if (!S_ISREG(info.st_mode)) {
                throw DestinationError::ioFailed(path,
                                                 std::string(LocalFolderErrors::notRegularFile));
            }
            fileSize = info.st_size;
            // Both descriptors move into openFiles_ here, so from now on a ranged read must use
            // held.file and not file.
            if (range) held = openFiles_.keep(key, std::move(parent), std::move(file), info);
        }
        const int descriptor = held.file ? held.file->get() : file.get();
        const std::int64_t offset = range ? range->lowerBound : 0;
        const std::int64_t length = range ? range->upperBound - range->lowerBound : fileSize;
        // An empty file or range ends here with an empty buffer, but only after the file was
        // opened, so a missing file still throws.
        if (length <= 0) {
            into.clear();
            return;
        }
        // Never more than the file holds, whatever the range claims.
        const std::int64_t present = std::clamp<std::int64_t>(fileSize - offset, 0, length);
        std::vector<std::uint8_t>& buffer = into;
        // The bytes a reused buffer holds are read over, not zeroed first: a caller that
        // reads slice after slice into one buffer pays for each byte once.
        LargeBuffers::reserve(buffer, static_cast<std::size_t>(present));
        buffer.resize(static_cast<std::size_t>(present));
        std::int64_t done = 0;
        // One call may give fewer bytes than asked, so reading goes on from where it stopped. A
        // count of 0 means the file has become shorter since its size was taken.
        while (done < present) {
            const ssize_t count = SystemCalls::readAt(descriptor, buffer.data() + done,
                                                      static_cast<std::size_t>(present - done),
                                                      static_cast<std::uint64_t>(offset + done));
            if (count < 0) throw fail(errno);
            if (count == 0) break;
            done += count;
        }
        // Measured against the length asked for, not the part present: for 90..<120 of a 100-byte
        // file, length is 30 and present 10, so ten bytes are read and the short read is thrown
        // with 30 and 10. The buffer is emptied first, so a caller that reuses it does not take
        // the partial bytes for a result.
        if (done < length) {
            into.clear();
            throw DestinationError::shortRead(path, length, done);
        }
    });
}

// Opens "tmp" without making it, which is the constructor's part. The path serves only to name the
// write in an error.
void LocalFolderDestination::openTmp(int root, const RepoPath& path, FileDescriptor& tmpFolder) {
    const std::string tmpName = "tmp";
    if (const int error = openFolder(root, {&tmpName, 1}, tmpFolder); error != 0) {
        throw LocalFolderErrors::map(error, path, id_, LocalFolderErrors::writerPathLimit);
    }
}

void LocalFolderDestination::makeFinalPlace(int root, const RepoPath& path,
                                            FileDescriptor& finalFolder, std::string& finalName,
                                            std::vector<FileDescriptor>& createdFolderParents,
                                            bool& openToAnyone) {
    // openStaging learns the final path late, so the root has to be refused here too, before
    // parentComponents is asked for its parents.
    if (path.isRoot()) throw mapped(EISDIR, path);
    if (const int error = FolderWalk::makeFolder(root, parentComponents(path), finalFolder,
                                                 &createdFolderParents);
        error != 0) {
        throw mapped(error, path);
    }
    finalName = path.components().back();
    // The name counts only directly under the root; the same name inside a folder does not open
    // the file to others.
    openToAnyone = path.components().size() == 1 &&
                   std::ranges::find(readableByAnyone, finalName) != readableByAnyone.end();
}

std::unique_ptr<DurableWriter> LocalFolderDestination::openWrite(const RepoPath& path) {
    if (path.isRoot()) throw mapped(EISDIR, path);
    FileDescriptor root;
    LocalFolderDurableWriter::Place place;
    if (const int error = openRoot(rootPath_, root); error != 0) throw mapped(error, path);
    // The final folder is made before the writer exists, so a path that cannot be written fails
    // here and not after the bytes are gathered.
    makeFinalPlace(root.get(), path, place.finalFolder, place.finalName, place.createdFolderParents,
                   place.readableByAnyone);
    openTmp(root.get(), path, place.tmpFolder);
    return std::make_unique<LocalFolderDurableWriter>(path, std::move(place), id_, interruption_);
}

std::unique_ptr<StagingWriter> LocalFolderDestination::openStaging() {
    // The final path is not known yet, so errors up to that point are told under "tmp".
    const RepoPath staging = *RepoPath::make({"tmp"});
    FileDescriptor root;
    LocalFolderDurableWriter::Place place;
    if (const int error = openRoot(rootPath_, root); error != 0) throw mapped(error, staging);
    openTmp(root.get(), staging, place.tmpFolder);
    // The root stays open with the writer, so the final folder is made under the same
    // root the staging file lies in.
    auto sharedRoot = std::make_shared<FileDescriptor>(std::move(root));
    // The writer calls back with the path once it is known, and only then are the final folders
    // made. The callback holds this destination by plain pointer, so the destination must outlive
    // the writer.
    return std::make_unique<LocalFolderDurableWriter>(
        staging, std::move(place), id_, interruption_,
        [this, sharedRoot](const RepoPath& path, LocalFolderDurableWriter::Place& place) {
            makeFinalPlace(sharedRoot->get(), path, place.finalFolder, place.finalName,
                           place.createdFolderParents, place.readableByAnyone);
        });
}

std::vector<RepoPath> LocalFolderDestination::list(const RepoPath& path) {
    const std::int64_t limit = pathLimit();
    return BlockingIO::run([&]() -> std::vector<RepoPath> {
        const auto fail = [&](int error) {
            return LocalFolderErrors::map(error, path, id_, limit);
        };
        FileDescriptor root, folder;
        if (const int error = openRoot(rootPath_, root); error != 0) {
            // A root or folder that is missing lists as empty. Other errors are thrown, so an
            // unreadable folder is not taken for an empty one.
            if (error == ENOENT) return {};
            throw fail(error);
        }
        if (const int error = openFolder(root.get(), path.components(), folder); error != 0) {
            if (error == ENOENT) return {};
            throw fail(error);
        }
        std::vector<std::string> names;
        const int error = SystemCalls::folderNames(folder.get(), names);
        std::vector<RepoPath> entries;
        // A name that cannot form a RepoPath is left out of the listing without an error.
        for (std::string& name : names) {
            if (auto child = path.appending(std::move(name))) entries.push_back(std::move(*child));
        }
        // If reading the folder broke off, the names gathered so far are dropped, as a partial
        // listing would look like a complete one.
        if (error != 0) throw fail(error);
        return entries;
    });
}

void LocalFolderDestination::remove(const RepoPath& path) {
    // Forgotten before anything is removed, so that a later ranged read does not find the removed
    // file still held open under this path.
    openFiles_.forget(path.description());
    if (path.isRoot()) {
        // Only an empty root can go this way: AT_REMOVEDIR does not remove what a folder holds.
        const int error = SystemCalls::removeAt(AT_FDCWD, rootPath_.c_str(), AT_REMOVEDIR);
        if (error == 0 || error == ENOENT) return;
        throw mapped(error, path);
    }
    FileDescriptor root, parent;
    if (const int error = openRoot(rootPath_, root); error != 0) {
        // What is already gone counts as removed, here and below, so a removal can be repeated
        // after an interruption.
        if (error == ENOENT) return;
        throw mapped(error, path);
    }
    if (const int error = openFolder(root.get(), parentComponents(path), parent); error != 0) {
        if (error == ENOENT) return;
        throw mapped(error, path);
    }
    // A link is removed itself, never what it points to.
    const char* name = path.components().back().c_str();
    int error = SystemCalls::removeAt(parent.get(), name);
    if (error == 0 || error == ENOENT) return;
    // Linux answers EISDIR when a folder is removed as a file; only then is it removed as a
    // folder, which fails if anything is still in it.
    if (error != EISDIR) throw mapped(error, path);
    error = SystemCalls::removeAt(parent.get(), name, AT_REMOVEDIR);
    if (error == 0 || error == ENOENT) return;
    throw mapped(error, path);
}

std::optional<EntryLook> LocalFolderDestination::look(const RepoPath& path) {
    if (path.isRoot()) throw mapped(EISDIR, path);
    const auto absent = [](int error) { return error == ENOENT || error == ENOTDIR; };
    FileDescriptor root, parent;
    if (const int error = openRoot(rootPath_, root); error != 0) {
        if (absent(error)) return std::nullopt;
        throw mapped(error, path);
    }
    if (const int error = openFolder(root.get(), parentComponents(path), parent); error != 0) {
        if (absent(error)) return std::nullopt;
        throw mapped(error, path);
    }
    // The entry itself, a link included: whatever is written to it, renamed onto it,
    // or has its owner or mode changed moves its change time.
    struct stat info {};
    if (!SystemCalls::statusAt(parent.get(), path.components().back().c_str(), info)) {
        if (absent(errno)) return std::nullopt;
        throw mapped(errno, path);
    }
    EntryLook look;
    // Links are not followed, so a link is told as other, as are pipes and devices.
    look.kind = S_ISREG(info.st_mode)   ? EntryLook::Kind::file
                : S_ISDIR(info.st_mode) ? EntryLook::Kind::folder
                                        : EntryLook::Kind::other;
    look.size = static_cast<std::int64_t>(info.st_size);
    // A rename keeps these and changes the change time.
    look.identity = std::to_string(info.st_dev) + " " + std::to_string(info.st_ino) + " " +
                    std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
                    std::to_string(info.st_mtim.tv_nsec);
    // Also takes in mode, owner and change time, so a chmod alone gives a new mark but the same
    // identity. Nanoseconds are written without leading zeros, 5 of them as ".5", so both texts
    // serve for comparing and not as numbers.
    look.mark = std::to_string(info.st_ino) + " " + std::to_string(info.st_mode) + " " +
                std::to_string(info.st_uid) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
                std::to_string(info.st_mtim.tv_nsec) + " " + std::to_string(info.st_ctim.tv_sec) +
                "." + std::to_string(info.st_ctim.tv_nsec);
    return look;
}

void LocalFolderDestination::setAside(const RepoPath& from, const RepoPath& to) {
    openFiles_.forget(from.description());
    if (from.isRoot() || to.isRoot()) throw mapped(EINVAL, from);
    FileDescriptor root, fromParent, toParent;
    if (const int error = openRoot(rootPath_, root); error != 0) throw mapped(error, from);
    if (const int error = openFolder(root.get(), parentComponents(from), fromParent); error != 0)
        throw mapped(error, from);
    // The folder set aside into must exist already; unlike openWrite, this makes none.
    if (const int error = openFolder(root.get(), parentComponents(to), toParent); error != 0)
        throw mapped(error, to);
    // RENAME_NOREPLACE makes the rename fail if the target name is taken, so what was set aside
    // earlier is not overwritten.
    const int error =
        SystemCalls::renameAt(fromParent.get(), from.components().back().c_str(), toParent.get(),
                              to.components().back().c_str(), RENAME_NOREPLACE);
    if (error != 0) throw mapped(error, from);
}

std::optional<std::int64_t> LocalFolderDestination::freeSpace() {
    struct statvfs volume {};
    if (rootPath_.find('\0') != std::string::npos ||
        !SystemCalls::volumeStatus(rootPath_.c_str(), volume)) {
        return std::nullopt;
    }
    // f_bavail counts the blocks open to ordinary users, without those reserved for root, in units
    // of f_frsize: 1000 blocks of 4096 bytes give 4,096,000.
    return static_cast<std::int64_t>(volume.f_bavail) * static_cast<std::int64_t>(volume.f_frsize);
}

std::optional<WriteRefusal> LocalFolderDestination::writeRefusal(const RepoPath& path) noexcept {
    try {
        const std::string file = nativePath(path);
        // A write needs both the final folder and "tmp": for "packs/ab" under "/media/usb" these
        // are "/media/usb/packs" and "/media/usb/tmp". A folder that cannot be looked up is passed
        // over, as openWrite may yet make it.
        for (const std::string& folder : {file.substr(0, file.rfind('/')), tmpPath_}) {
            struct stat info {};
            if (folder.find('\0') != std::string::npos ||
                !SystemCalls::statusAt(AT_FDCWD, folder.c_str(), info, 0))
                continue;
            // Making an entry in a folder takes the right to write and to enter it. Only a refusal
            // of rights is told, with the folder's owner; other errors are left for the write
            // itself to meet.
            const int refused = SystemCalls::checkAccess(folder.c_str(), W_OK | X_OK);
            if (refused == EACCES || refused == EPERM)
                return WriteRefusal{folder, accountName(info.st_uid)};
        }
    } catch (...) {
    }
    // Nothing means that no refusal was found, which is also the answer when the check itself
    // fails.
    return std::nullopt;
}

}  // namespace tandrel
