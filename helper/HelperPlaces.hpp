#pragma once
// Where the helper works on this system. The shared rules speak of the data volume
// and the mount root by fixed names; the helper maps them to real places here, and
// the mount folders it hands out are real paths under `mountRoot`.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

struct HelperPlaces {
    // Holds one folder per user, named by the user id and open to that user alone,
    // which holds that user's mount folders, each named by a UUID.
    std::string mountRoot;
    std::string dataVolume;     // the volume whose snapshot is mounted
    std::string snapshotStore;  // on the data volume: the snapshots the helper took
    // Every folder from here down to the mount root and the store must be a real
    // folder owned by `owner` that nobody else may change.
    std::string trustedTop;
    uid_t owner = 0;

    // The installed helper: mounts under /run/tandrel-helper/snapshots, snapshots of
    // "/" kept in "/.tandrel-snapshots", everything owned by root.
    static HelperPlaces installed();

    // The folder of `user`'s mounts.
    std::string userFolder(uid_t user) const;
    // These places as one user sees them: their own folder is the mount root.
    HelperPlaces forUser(uid_t user) const;
    // Whose folder the real mount folder `real` lies in; nothing when no user's.
    std::optional<uid_t> userOf(std::string_view real) const;

    // The shared rules' name of a real mount folder; nothing for a path outside the
    // mount root.
    std::optional<std::string> logicalFolder(std::string_view real) const;
    // The real path of a mount folder named by the shared rules.
    std::string realFolder(std::string_view logical) const;
};

}  // namespace tandrel
