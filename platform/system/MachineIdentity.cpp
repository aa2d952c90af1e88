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

bool MachineIdentity::isSameComputer(const MachineIdentity& other) const {
    return (!machineID.empty() && machineID == other.machineID) ||
           (!bootID.empty() && bootID == other.bootID);
}

}  // namespace tandrel
