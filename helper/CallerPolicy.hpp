#pragma once
// Who the helper serves, judged by the credentials the kernel gives for the other end
// of a connection before a single byte of the request is read.

#include "helper-protocol/HelperSocket.hpp"

#include <sys/types.h>

#include <optional>
#include <set>
#include <string_view>

namespace tandrel {

struct CallerPolicy {
    std::set<uid_t> users;       // allowed by user id
    std::optional<gid_t> group;  // allowed as primary or supplementary group

    bool allows(const PeerCredentials& peer) const;

    // The installed helper's list: root, the members of the application's group, and
    // the user ids listed in the service's environment variable (the installing user).
    static CallerPolicy installed();
    // Decimal user ids separated by commas, each with spaces around it allowed; empty
    // entries are skipped. Nothing when an entry is not such a number: a list that
    // does not say what its writer meant allows no one.
    static std::optional<std::set<uid_t>> usersFrom(std::string_view list);
};

}  // namespace tandrel
