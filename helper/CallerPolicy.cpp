/*
 * Builds the list of who may use the helper and checks a connection's peer against it. The policy
 * starts with root, adds ids from an environment variable, then looks up the client group's id. A
 * peer passes by user id first, then by primary or supplementary group.
 */
#include "helper/CallerPolicy.hpp"

#include "helper-protocol/SnapshotHelper.hpp"
#include "helper/HelperLog.hpp"

#include <grp.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>
#include <vector>

namespace tandrel {

bool CallerPolicy::allows(const PeerCredentials& peer) const {
    // The all-ones id stands for no user, so it is refused before a matching group could let it
    // in.
    if (peer.uid == static_cast<uid_t>(-1)) return false;
    if (users.contains(peer.uid)) return true;
    if (!group) return false;
    return peer.gid == *group ||
           std::find(peer.groups.begin(), peer.groups.end(), *group) != peer.groups.end();
}

std::optional<std::set<uid_t>> CallerPolicy::usersFrom(std::string_view list) {
    constexpr std::string_view spaces = " \t";
    std::set<uid_t> result;
    while (!list.empty()) {
        const auto comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        // After the last entry the rest becomes empty, which ends the loop.
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        const auto first = item.find_first_not_of(spaces);
        if (first == std::string_view::npos) continue;
        item = item.substr(first, item.find_last_not_of(spaces) - first + 1);
        unsigned long value = 0;
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), value);
        // Parsing must reach the entry's end: " 1000 " gives 1000, but "10x" or "10 11" voids the
        // whole list. The upper bound keeps out the all-ones id and anything the cast would cut
        // short.
        if (error != std::errc() || end != item.data() + item.size() ||
            value >= static_cast<unsigned long>(static_cast<uid_t>(-1)))
            return std::nullopt;
        result.insert(static_cast<uid_t>(value));
    }
    return result;
}

CallerPolicy CallerPolicy::installed() {
    CallerPolicy policy;
    // An administrator may give back what users left, and root may mount for itself.
    policy.users.insert(0);
    const std::string variable(SnapshotHelper::allowedUsersVariable);
    if (const char* listed = std::getenv(variable.c_str())) {
        if (auto users = usersFrom(listed)) {
            policy.users.merge(*users);
        } else {
            HelperLog::write("Ignored " + variable + " " + HelperLog::quoted(listed) +
                             ": every entry must be a user id (digits only), separated by "
                             "commas; only members of the group \"" +
                             std::string(SnapshotHelper::clientGroup) + "\" are served.");
        }
    }
    struct ::group entry {};
    struct ::group* found = nullptr;
    std::vector<char> buffer(16384);
    const std::string name(SnapshotHelper::clientGroup);
    // An unknown group also returns 0, with found left null; group then stays empty and only user
    // ids count.
    if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        policy.group = found->gr_gid;
    return policy;
}

}  // namespace tandrel
