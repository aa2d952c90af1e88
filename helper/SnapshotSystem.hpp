#pragma once
// What the helper asks of the kernel: what a volume is and what is mounted, btrfs's
// read-only snapshots (made, identified, deleted, and whether anything of a deleted one
// remains) and the nested subvolumes to take along, read-only mounts of them, and the
// mount namespace of its own each view is built in, from a thread whose tables of
// mounts show none of it, before it is copied out into no namespace at all. Calls on folders the
// helper holds open and has checked name the entry inside the held folder and never
// follow a symbolic link planted there. Tests hand in a system that only records what
// would have been done.

#include "helper-protocol/HelperSocket.hpp"
#include "helper/ReadPlan.hpp"
#include "platform/files/FileDescriptor.hpp"
#include "platform/system/MountTable.hpp"

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tandrel {

class SnapshotSystem {
public:
    struct Unmounted {
        enum class Kind { unmounted, notMounted, failed };
        Kind kind;
        std::string text;  // why, when failed
    };
    // Why a call did not do what was asked; `gone` when what it was asked about is no
    // longer there (removed or replaced since it was found), which is no failure of a
    // mount: the snapshot then shows that place as it is.
    struct Failure {
        std::string text;
        bool gone = false;
    };
    // A snapshot made: the subvolume's id, or why none was made.
    struct Made {
        std::optional<std::string> subvolume;
        Failure failure;
    };

    virtual ~SnapshotSystem() = default;
    // The file system `volume` lies on ("btrfs", "ext4", ...); empty when unknown.
    virtual std::string fileSystemOf(const std::string& volume) = 0;
    // What is mounted, in the kernel's order.
    virtual std::vector<Mount> mounts() = 0;
    // The subvolumes nested below the subvolume at `path`, at any depth, relative to it,
    // parents first; none is looked for below a place `passOver` answers true for, and
    // nothing more at all once `stopped` (when given) answers true.
    virtual ReadPlan::Found nestedSubvolumes(const std::string& path,
                                             const ReadPlan::PassOver& passOver,
                                             const std::function<bool()>& stopped) = 0;

    // Where the subvolume with the id `identity`, found nested in the subvolume at
    // `within`, lies below it now (an absolute path); nothing when it is gone or no
    // longer below it. A subvolume renamed or moved since it was found is found again
    // by it.
    virtual std::optional<std::string> placeOfSubvolume(const std::string& within,
                                                        const std::string& identity) = 0;

    // What `caller` could have of the live item at `path` (below `volume`, or the
    // volume itself): whose it is, whether every folder from the volume down to it lets
    // the caller list it (read and search: found by them, not only passed through), and whether one
    // of them belongs to an account other than root and the caller.
    struct Standing {
        std::optional<uid_t> owner;  // nothing when it is gone
        bool reachable = true;
        bool othersOnTheWay = false;
        // Why whether they may reach it could not be told (a folder's access list that
        // could not be read), as a sentence; `reachable` is then false, and no one may
        // take it for an answer.
        std::optional<std::string> unjudged{};
    };
    virtual Standing standingOf(const std::string& volume, const std::string& path,
                                const PeerCredentials& caller) = 0;
    // The same, for place after place while one mount is planned: what is learned of a
    // folder on the way may stand for every place asked after it, so that thousands of
    // places deep in one folder cost their own names alone. By default each place is
    // judged on its own.
    using Standings = std::function<Standing(const std::string& path)>;
    virtual Standings standingsFor(const std::string& volume, const PeerCredentials& caller) {
        return [this, volume, caller](const std::string& path) {
            return standingOf(volume, path, caller);
        };
    }

    // Makes the empty subvolume `name` in the open folder `folder`, with `mode`.
    virtual std::optional<std::string> makeSubvolume(int folder, const std::string& name,
                                                     mode_t mode) = 0;
    // Makes a read-only snapshot of the subvolume at `source` as `name` in the open
    // folder `into`.
    virtual Made snapshot(const std::string& source, int into, const std::string& name) = 0;
    // The id of the subvolume `name` in the open folder `folder` (btrfs never gives an
    // id twice on one file system, so it tells this subvolume from any other made
    // later at the same name); nothing when it is
    // not a subvolume's root.
    virtual std::optional<std::string> subvolumeID(int folder, const std::string& name) = 0;
    // Deletes the subvolume `name` in the open folder `folder`; nothing once it is gone
    // (or was never there), otherwise why it stays. Only a subvolume whose id is
    // `subvolume` is deleted.
    virtual std::optional<std::string> deleteSnapshot(int folder, const std::string& name,
                                                      const std::string& subvolume) = 0;

    // Mounts what `source` (an absolute path, followed without symbolic links) shows,
    // that one file system alone, read-only, without set-user-ID programs or device
    // files, at `place` below the open folder `target` (reached without symbolic links
    // and without leaving it; "" is the folder itself). Nothing once mounted,
    // otherwise why not, in texts that call the source `named` (a snapshot in the
    // helper's store goes by the live path it was made of).
    virtual std::optional<Failure> attach(const std::string& source, int target,
                                          const std::string& place, const std::string& named) = 0;
    // Gives the calling thread a mount namespace of its own, a copy of the system's that
    // shares no mount with it, so that what `attach` mounts on this thread from now on
    // enters no table of mounts another process reads. Nothing when done, else why not.
    // Folders opened before it name the system's mounts: a mount place must be opened
    // again after it. The namespace goes with the thread.
    virtual std::optional<std::string> isolate() = 0;
    // Makes the open folder `empty`, below which nothing is mounted, the calling thread's
    // root, so that its own tables of mounts (which every account may read under /proc)
    // name nothing mounted in its namespace from now on; paths given to this system on
    // this thread still start at the system's root. Call it after `isolate`, once the
    // mount place is opened. Nothing when done, else why not.
    virtual std::optional<std::string> conceal(int empty) = 0;
    // A copy of what is mounted at `name` in the open folder `folder`, with every mount
    // below it, in no namespace and so in no table of mounts: `view` (a place, O_PATH)
    // shows that mount and every one below it to whoever holds it, and nothing above
    // it. It lives as long as a descriptor of it, or of anything in it, is open.
    // Nothing when done, else why not.
    virtual std::optional<std::string> seal(int folder, const std::string& name,
                                            FileDescriptor& view) = 0;
    // Whether anything of the subvolume `subvolume` on the file system of the open folder
    // `folder` is still there: one deleted stays until no descriptor, mount or folder
    // holds anything of it and the file system has taken it apart.
    virtual bool subvolumeRemains(int folder, const std::string& subvolume) = 0;
    // Asks the file system of the open folder `folder` to take apart its deleted
    // subvolumes that nothing holds any more now, rather than at its next commit.
    virtual void settle(int folder) = 0;
    // Whether `name` in the open folder `folder` is where something is mounted.
    virtual bool isMountPoint(int folder, const std::string& name) = 0;
    // Takes away what is mounted at `name` in the open folder `folder`, with every mount
    // below it.
    virtual Unmounted unmount(int folder, const std::string& name) = 0;
};

// The kernel's own calls.
class KernelSnapshotSystem final : public SnapshotSystem {
public:
    std::string fileSystemOf(const std::string& volume) override;
    std::vector<Mount> mounts() override;
    ReadPlan::Found nestedSubvolumes(const std::string& path, const ReadPlan::PassOver& passOver,
                                     const std::function<bool()>& stopped) override;
    std::optional<std::string> placeOfSubvolume(const std::string& within,
                                                const std::string& identity) override;
    Standing standingOf(const std::string& volume, const std::string& path,
                        const PeerCredentials& caller) override;
    Standings standingsFor(const std::string& volume, const PeerCredentials& caller) override;
    std::optional<std::string> makeSubvolume(int folder, const std::string& name,
                                             mode_t mode) override;
    Made snapshot(const std::string& source, int into, const std::string& name) override;
    std::optional<std::string> subvolumeID(int folder, const std::string& name) override;
    std::optional<std::string> deleteSnapshot(int folder, const std::string& name,
                                              const std::string& subvolume) override;
    std::optional<Failure> attach(const std::string& source, int target, const std::string& place,
                                  const std::string& named) override;
    std::optional<std::string> isolate() override;
    std::optional<std::string> conceal(int empty) override;
    std::optional<std::string> seal(int folder, const std::string& name,
                                    FileDescriptor& view) override;
    bool subvolumeRemains(int folder, const std::string& subvolume) override;
    void settle(int folder) override;
    bool isMountPoint(int folder, const std::string& name) override;
    Unmounted unmount(int folder, const std::string& name) override;
};

}  // namespace tandrel
