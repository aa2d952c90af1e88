#include "helper/CallerPolicy.hpp"

#include "helper-protocol/SnapshotHelper.hpp"

#include <grp.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>
#include <vector>

namespace tandrel {

bool CallerPolicy::allows(const PeerCredentials& peer) const {
    if (peer.uid == static_cast<uid_t>(-1)) return false;
    if (users.contains(peer.uid)) return true;
    if (!group) return false;
    return peer.gid == *group ||
           std::find(peer.groups.begin(), peer.groups.end(), *group) != peer.groups.end();
}

std::set<uid_t> CallerPolicy::usersFrom(std::string_view list) {
    std::set<uid_t> result;
    while (!list.empty()) {
        const auto comma = list.find(',');
        const std::string_view item = list.substr(0, comma);
        unsigned long value = 0;
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), value);
        if (error == std::errc() && end == item.data() + item.size() && !item.empty() &&
            value < static_cast<unsigned long>(static_cast<uid_t>(-1)))
            result.insert(static_cast<uid_t>(value));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return result;
}

CallerPolicy CallerPolicy::installed() {
    CallerPolicy policy;
    const std::string variable(SnapshotHelper::allowedUsersVariable);
    if (const char* listed = std::getenv(variable.c_str())) policy.users = usersFrom(listed);
    struct ::group entry {};
    struct ::group* found = nullptr;
    std::vector<char> buffer(16384);
    const std::string name(SnapshotHelper::clientGroup);
    if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        policy.group = found->gr_gid;
    return policy;
}

}  // namespace tandrel
