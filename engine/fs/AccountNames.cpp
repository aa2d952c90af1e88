/*
 * Looks an ID up on its first request and answers later ones from the map, with users and groups
 * kept apart because the same number can belong to both.
 */
#include "engine/fs/AccountNames.hpp"

#include "engine/fs/RawPOSIX.hpp"

namespace tandrel {

const std::optional<std::string>& AccountNames::userName(std::uint32_t uid) {
    auto found = users_.find(uid);
    if (found == users_.end()) found = users_.emplace(uid, RawPOSIX::userName(uid)).first;
    // Stays valid as more IDs are added: rehashing an unordered_map moves no elements.
    return found->second;
}

const std::optional<std::string>& AccountNames::groupName(std::uint32_t gid) {
    auto found = groups_.find(gid);
    if (found == groups_.end()) found = groups_.emplace(gid, RawPOSIX::groupName(gid)).first;
    return found->second;
}

}  // namespace tandrel
