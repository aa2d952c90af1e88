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
    std::string mountRoot;      // holds one folder per mount, named by a UUID
    std::string dataVolume;     // the volume whose snapshot is mounted
    std::string snapshotStore;  // on the data volume: the snapshots the helper took
    // Every folder from here down to the mount root and the store must be a real
    // folder owned by `owner` that nobody else may change.
    std::string trustedTop;
    uid_t owner = 0;

    // The installed helper: mounts under /run/tandrel-helper/snapshots, snapshots of
    // "/" kept in "/.tandrel-snapshots", everything owned by root.
    static HelperPlaces installed();

    // The shared rules' name of a real mount folder; nothing for a path outside the
    // mount root.
    std::optional<std::string> logicalFolder(std::string_view real) const;
    // The real path of a mount folder named by the shared rules.
    std::string realFolder(std::string_view logical) const;
};

}  // namespace tandrel
