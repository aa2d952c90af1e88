#pragma once
// Where the helper works on this system: its mount root (one folder per user, open to
// that user alone, holding that user's mount folders, each named by a UUID), the
// volume whose snapshots it mounts, and its store on that volume (one folder per
// mount, named by the same UUID, holding the mount's record and snapshots).

#include <sys/types.h>

#include <string>

namespace tandrel {

struct HelperPlaces {
    std::string mountRoot;
    std::string dataVolume;
    std::string snapshotStore;
    // Every folder from here down to the mount root and the store must be a real
    // folder owned by `owner` that nobody else may change.
    std::string trustedTop;
    uid_t owner = 0;

    // The installed helper: mounts under /run/tandrel-helper/snapshots, snapshots of
    // "/" kept in "/.tandrel-snapshots", everything owned by root.
    static HelperPlaces installed();

    // The folder of `user`'s mounts.
    std::string userFolder(uid_t user) const;
    // The store's folder of the mount `id`.
    std::string storeEntry(const std::string& id) const;
};

}  // namespace tandrel
