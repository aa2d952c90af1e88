#include "platform/system/MachineIdentity.hpp"

#include "platform/files/SystemCalls.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace tandrel {
namespace {

// The identifier written in the first line of `path`: hex digits and dashes alone,
// else nothing.
std::string identifierIn(const char* path) {
    std::vector<std::uint8_t> bytes;
    if (SystemCalls::readFile(path, bytes, 256) != 0) return {};
    std::string text(bytes.begin(), bytes.end());
    text = text.substr(0, text.find('\n'));
    const bool plain = std::all_of(text.begin(), text.end(), [](unsigned char character) {
        return std::isxdigit(character) != 0 || character == '-';
    });
    return plain ? text : std::string();
}

}  // namespace

MachineIdentity MachineIdentity::current() {
    MachineIdentity identity;
    identity.machineID = identifierIn("/etc/machine-id");
    if (identity.machineID.empty()) identity.machineID = identifierIn("/var/lib/dbus/machine-id");
    identity.bootID = identifierIn("/proc/sys/kernel/random/boot_id");
    return identity;
}

MachineIdentity::Match MachineIdentity::match(const MachineIdentity& other) const {
    const bool sameSystem = !machineID.empty() && machineID == other.machineID;
    // Both known and different: another installation, whatever its boot says.
    const bool otherSystem =
        !machineID.empty() && !other.machineID.empty() && machineID != other.machineID;
    if (!otherSystem && !bootID.empty() && bootID == other.bootID) return Match::thisBoot;
    return sameSystem ? Match::sameSystem : Match::other;
}

}  // namespace tandrel
