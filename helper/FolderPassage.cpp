#include "helper/FolderPassage.hpp"

#include <acl/libacl.h>
#include <sys/acl.h>

#include <algorithm>
#include <string>

namespace tandrel::FolderPassage {
namespace {

bool inGroup(const PeerCredentials& person, gid_t group) {
    return person.gid == group ||
           std::find(person.groups.begin(), person.groups.end(), group) != person.groups.end();
}

// What a person needs of a folder: to search it, and to list it too.
struct Wanted {
    bool read = false;
    // The mode's bits for the owner; shifted right by 3 for the group, 6 for the rest.
    mode_t ownerBits() const { return read ? (S_IRUSR | S_IXUSR) : S_IXUSR; }
};

bool grants(mode_t mode, mode_t bits) {
    return (mode & bits) == bits;
}

bool grants(acl_entry_t entry, Wanted wanted) {
    acl_permset_t permissions = nullptr;
    return ::acl_get_permset(entry, &permissions) == 0 &&
           ::acl_get_perm(permissions, ACL_EXECUTE) == 1 &&
           (!wanted.read || ::acl_get_perm(permissions, ACL_READ) == 1);
}

bool mayPass(int fd, const struct stat& status, const PeerCredentials& person, Wanted wanted) {
    if (person.uid == 0) return true;
    if (!S_ISDIR(status.st_mode)) return false;
    const mode_t bits = wanted.ownerBits();
    if (person.uid == status.st_uid) return grants(status.st_mode, bits);
    // The access list, which reads as the mode's own three entries where there is none.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    acl_t list = ::acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    if (!list) {
        // No list to be had: the mode alone.
        if (inGroup(person, status.st_gid)) return grants(status.st_mode, bits >> 3);
        return grants(status.st_mode, bits >> 6);
    }
    bool mask = true;
    bool namedUser = false;
    bool namedUserPasses = false;
    bool groupMatched = false;
    bool groupPasses = false;
    bool otherPasses = false;
    acl_entry_t entry = nullptr;
    for (int which = ACL_FIRST_ENTRY; ::acl_get_entry(list, which, &entry) == 1;
         which = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        if (::acl_get_tag_type(entry, &tag) != 0) continue;
        const bool passes = grants(entry, wanted);
        if (tag == ACL_MASK) {
            mask = passes;
        } else if (tag == ACL_OTHER) {
            otherPasses = passes;
        } else if (tag == ACL_USER || tag == ACL_GROUP) {
            void* qualifier = ::acl_get_qualifier(entry);
            if (!qualifier) continue;
            const id_t id = *static_cast<id_t*>(qualifier);
            ::acl_free(qualifier);
            if (tag == ACL_USER && id == person.uid) {
                namedUser = true;
                namedUserPasses = passes;
            } else if (tag == ACL_GROUP && inGroup(person, id)) {
                groupMatched = true;
                groupPasses = groupPasses || passes;
            }
        } else if (tag == ACL_GROUP_OBJ && inGroup(person, status.st_gid)) {
            groupMatched = true;
            groupPasses = groupPasses || passes;
        }
    }
    ::acl_free(list);
    // Checked in the kernel's order: a named user, then the groups (any one that
    // matches decides), then everyone else.
    if (namedUser) return namedUserPasses && mask;
    if (groupMatched) return groupPasses && mask;
    return otherPasses;
}

}  // namespace

bool maySearch(int fd, const struct stat& status, const PeerCredentials& person) {
    return mayPass(fd, status, person, Wanted{false});
}

bool mayList(int fd, const struct stat& status, const PeerCredentials& person) {
    return mayPass(fd, status, person, Wanted{true});
}

}  // namespace tandrel::FolderPassage
