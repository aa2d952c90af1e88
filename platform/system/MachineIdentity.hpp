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

    // Whether `other` was taken on this very computer: one of its identifiers, known on
    // both sides, is the same.
    bool isSameComputer(const MachineIdentity& other) const;
};

}  // namespace tandrel
