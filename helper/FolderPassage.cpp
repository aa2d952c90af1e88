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

bool searchable(acl_entry_t entry) {
    acl_permset_t permissions = nullptr;
    return ::acl_get_permset(entry, &permissions) == 0 &&
           ::acl_get_perm(permissions, ACL_EXECUTE) == 1;
}

}  // namespace

bool maySearch(int fd, const struct stat& status, const PeerCredentials& person) {
    if (person.uid == 0) return true;
    if (!S_ISDIR(status.st_mode)) return false;
    if (person.uid == status.st_uid) return (status.st_mode & S_IXUSR) != 0;
    // The access list, which reads as the mode's own three entries where there is none.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    acl_t list = ::acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    if (!list) {
        // No list to be had: the mode alone.
        if (inGroup(person, status.st_gid)) return (status.st_mode & S_IXGRP) != 0;
        return (status.st_mode & S_IXOTH) != 0;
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
        const bool passes = searchable(entry);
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

}  // namespace tandrel::FolderPassage
