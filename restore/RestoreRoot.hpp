#pragma once
// The one way a restore writes: every directory, file and link is created strictly
// below one open folder, a component at a time, relative to descriptors opened here,
// never following a symbolic link and never replacing anything that exists.
// Calls are serialised, except that folders, files and links may be made in
// several folders at once where names cannot fold. The calls that take a path start again from the
// root descriptor; the calls that take a Folder work in a folder this root opened earlier and still
// holds, so a walk that fills folder after folder opens each one once, not its whole path again for
// every item. Refusals are PathSafetyViolation.

#include "engine/fs/RawPOSIX.hpp"
#include "repository/format/TreeObject.hpp"
#include "restore/PathSafetyViolation.hpp"
#include "restore/SafeName.hpp"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <variant>

namespace tandrel {

class RestoreRoot {
public:
    using FileDescriptor = RawPOSIX::FileDescriptor;

    // The name a directory stores for the entry (device, inode) that was reached by
    // asking for `wanted`; nothing when unknown, which means no fold check. Volumes
    // that fold names can answer with a name that differs from the wanted one.
    using StoredNameReader = std::function<std::optional<std::string>(
        int directory, std::string_view wanted, std::uint64_t device, std::uint64_t inode)>;
    // Reads the listing, and only on volumes or folders that fold names.
    static std::optional<std::string> systemStoredName(int directory, std::string_view wanted,
                                                       std::uint64_t device, std::uint64_t inode);

    // Opens the folder itself (a link to a folder is accepted); restoreRootUnavailable
    // when it cannot be opened.
    RestoreRoot(const std::string& rootDirectory, int maxComponentCount, int maxTotalPathBytes,
                StoredNameReader storedName = systemStoredName);
    ~RestoreRoot();
    RestoreRoot(const RestoreRoot&) = delete;
    RestoreRoot& operator=(const RestoreRoot&) = delete;

    // A folder of the restore held open: the root, or one opened through it. Whether
    // names in it may fold is asked of its volume once, when it is first opened; a
    // folder made here has its parent's answer, as it inherits the parent's volume
    // and folding.
    class Folder {
    public:
        int get() const { return descriptor_.get(); }
        // False while parked.
        bool isOpen() const { return descriptor_.isOpen(); }

    private:
        friend class RestoreRoot;
        Folder(FileDescriptor descriptor, bool mayFold)
            : descriptor_(std::move(descriptor)), mayFold_(mayFold) {}
        FileDescriptor descriptor_;
        bool mayFold_;
        // Which folder it was, taken when it is parked.
        dev_t device_ = 0;
        ino_t inode_ = 0;
    };

    // The root itself.
    Folder top();
    // The folder at `path` in `parent`, which is the folder at the path without its
    // last name: made with `mode` when missing, opened when it exists.
    Folder directoryIn(const Folder& parent, std::span<const SafeName> path, std::uint16_t mode);
    // A walk deeper than it may hold descriptors for lets go of a folder's descriptor
    // while it works further down, and takes it up again when it comes back. Parking
    // remembers which folder it was; false, and still open, when that cannot be told.
    bool park(Folder& folder);
    // Opens a parked folder again: by ".." from `child`, a folder opened within it, or
    // else by its `path` from the root, each name without following a link; either way
    // only the very folder it was (same device and inode) is taken. Refused as
    // folderMoved when it is gone or another folder is in its place.
    void reopen(Folder& folder, const Folder& child, std::span<const SafeName> path);
    // As createFile and createSymlink, with `parent` the folder that holds `at`.
    FileDescriptor createFileIn(const Folder& parent, std::span<const SafeName> at,
                                std::uint16_t mode);
    void createSymlinkIn(const Folder& parent, std::span<const SafeName> at,
                         std::span<const std::uint8_t> target);

    // Closes the root once; later operations are refused as restoreRootUnavailable.
    void close();

    // Every missing directory on the path, the last one included, is made with `mode`.
    void ensureDirectoryExists(std::span<const SafeName> path, std::uint16_t mode);
    FileDescriptor ensureDirectoryExistsReturningDescriptor(std::span<const SafeName> path,
                                                            std::uint16_t mode);
    // A new, empty regular file opened for writing; set-user-ID and set-group-ID are
    // never given to it.
    FileDescriptor createFile(std::span<const SafeName> at, std::uint16_t mode);
    void createSymlink(std::span<const SafeName> at, std::span<const std::uint8_t> target);
    // Links `at` to the existing `to`; a link at `to` is linked itself, not followed.
    void createHardLink(std::span<const SafeName> at, std::span<const SafeName> to);

    void validateLimits(std::span<const SafeName> path) const;
    // The refusal for a path of this many components and bytes (each name with its
    // separator), when it lies past a limit.
    std::optional<PathSafetyViolation> limitRefusal(std::size_t components,
                                                    std::size_t bytes) const;
    // The last directory of the path (the root itself for the empty path); with a
    // mode missing directories are made, without one a missing one is refused.
    FileDescriptor walkDirectories(std::span<const SafeName> path,
                                   std::optional<std::uint16_t> createIfMissing);

    // The wording for an item that restore does not recreate; nothing for the kinds
    // it does.
    static std::optional<SpecialFileOutcome> specialFileOutcome(TreeObject::EntryType type,
                                                                const SafeName& name);

private:
    FileDescriptor walkLocked(std::span<const SafeName> path,
                              std::optional<std::uint16_t> createIfMissing);
    FileDescriptor openDirectoryComponent(const SafeName& name, int in, int depth,
                                          std::optional<std::uint16_t> createIfMissing);
    // Makes the folder first and opens it after, as a fresh restore makes nearly all.
    FileDescriptor makeDirectoryComponent(const SafeName& name, int in, int depth,
                                          std::uint16_t mode, bool mayFold, bool& made);
    PathSafetyViolation directoryRefusal(const SafeName& name, int in, int depth, int error);
    FileDescriptor foldChecked(const SafeName& name, int in, FileDescriptor opened);
    FileDescriptor createFileLocked(int directory, std::span<const SafeName> at,
                                    std::uint16_t mode);
    void createSymlinkLocked(int directory, std::span<const SafeName> at,
                             std::span<const std::uint8_t> target);
    bool mayFold(int directory) const;
    std::variant<std::shared_lock<std::shared_mutex>, std::unique_lock<std::shared_mutex>> lockFor(
        const Folder& parent) const;
    PathSafetyViolation collision(const SafeName& at, int in);
    std::optional<std::string> onDiskName(int directory, const SafeName& wanted, int opened);
    std::optional<std::string> storedName(int directory, const SafeName& wanted,
                                          std::uint64_t device, std::uint64_t inode);
    int root() const;

    // Folders, files and links are made side by side in folders whose names cannot
    // fold; everything else, and closing, one at a time.
    mutable std::shared_mutex mutex_;
    FileDescriptor rootDescriptor_;
    bool isClosed_ = false;
    int maxComponentCount_;
    int maxTotalPathBytes_;
    StoredNameReader storedName_;
    // Whether the reader is the system's, which answers only on volumes that fold:
    // then a folder on a volume that does not fold needs no fold check at all.
    bool readsSystemNames_ = false;
};

}  // namespace tandrel
