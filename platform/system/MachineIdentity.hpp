#pragma once
// What tells this computer apart from another that carries a copy of its home: the
// installed system's identifier (/etc/machine-id), which stays across restarts, and
// the identifier of this boot, which no other computer shares. Either may be missing
// (a container without a machine identifier): then it is empty, and nothing is judged
// by it.

#include <string>

namespace tandrel {

struct MachineIdentity {
    std::string machineID;
    std::string bootID;

    static MachineIdentity current();

    // How surely `other` was taken on this very computer, running as it runs now.
    enum class Match {
        // The same boot: no other computer shares a boot identifier, even one cloned
        // from this one.
        thisBoot,
        // Only the installed system's identifier is the same: this computer before a
        // restart, or a clone of its disk, which carries the same identifier.
        sameSystem,
        // Neither is known on both sides and the same.
        other,
    };
    Match match(const MachineIdentity& other) const;
};

}  // namespace tandrel
