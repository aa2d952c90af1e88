#pragma once
// What the helper asks of the kernel directly rather than through a tool: whether the
// data volume keeps snapshots, and, on folders it holds open and has checked, whether
// an entry is a mount, unmounting it and deleting a snapshot it took. Each call names
// the entry inside the held folder and never follows a symbolic link planted there.
// Tests hand in a system that only records what would have been done.

#include <optional>
#include <string>

namespace tandrel {

class SnapshotSystem {
public:
    struct Unmounted {
        enum class Kind { unmounted, notMounted, failed };
        Kind kind;
        std::string text;  // why, when failed
    };

    virtual ~SnapshotSystem() = default;
    // Whether `volume` lies on btrfs, the one file system whose snapshots the helper
    // takes.
    virtual bool keepsSnapshots(const std::string& volume) = 0;
    // Whether `name` in the open folder `folder` is where something is mounted.
    virtual bool isMountPoint(int folder, const std::string& name) = 0;
    // Unmounts what is mounted at `name` in the open folder `folder`.
    virtual Unmounted unmount(int folder, const std::string& name) = 0;
    // Deletes the snapshot `name` in the open store `store`: nothing once it is gone
    // (or was never there), otherwise why it stays. Only a subvolume is deleted.
    virtual std::optional<std::string> deleteSnapshot(int store, const std::string& name) = 0;
};

// The kernel's own calls: umount2 without following a link, and btrfs's subvolume
// deletion by name inside the store.
class KernelSnapshotSystem final : public SnapshotSystem {
public:
    bool keepsSnapshots(const std::string& volume) override;
    bool isMountPoint(int folder, const std::string& name) override;
    Unmounted unmount(int folder, const std::string& name) override;
    std::optional<std::string> deleteSnapshot(int store, const std::string& name) override;
};

}  // namespace tandrel
