#include "helper/FolderPassage.hpp"

#include "platform/files/FileDescriptor.hpp"
#include "platform/files/SystemCalls.hpp"

#include <acl/libacl.h>
#include <sys/acl.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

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

bool grants(acl_permset_t permissions, Wanted wanted) {
    return ::acl_get_perm(permissions, ACL_EXECUTE) == 1 &&
           (!wanted.read || ::acl_get_perm(permissions, ACL_READ) == 1);
}

// The access list of the folder open at `fd` (whose mode is `mode`), which reads as the
// mode's own three entries where it has none or its file system keeps none, as the
// kernel then judges by the mode; nothing (errno set) when it cannot be read. An O_PATH
// descriptor reads no attributes, so the folder is opened again through it: "." of the
// folder held, not a path that names whatever is there now.
acl_t accessListOf(int fd, mode_t mode) {
    const FileDescriptor readable =
        SystemCalls::openAt(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!readable.isOpen()) return nullptr;
    acl_t list = ::acl_get_fd(readable.get());
    if (!list && (errno == ENOTSUP || errno == EOPNOTSUPP)) return ::acl_from_mode(mode);
    return list;
}

std::optional<bool> mayPass(int fd, const struct stat& status, const PeerCredentials& person,
                            Wanted wanted) {
    if (person.uid == 0) return true;
    if (!S_ISDIR(status.st_mode)) return false;
    const mode_t bits = wanted.ownerBits();
    if (person.uid == status.st_uid) return grants(status.st_mode, bits);
    acl_t list = accessListOf(fd, status.st_mode);
    if (!list) return std::nullopt;
    bool mask = true;
    bool namedUser = false;
    bool namedUserPasses = false;
    bool groupMatched = false;
    bool groupPasses = false;
    bool otherPasses = false;
    // An entry that cannot be read decides nothing: the whole judgement is not made.
    bool whole = true;
    acl_entry_t entry = nullptr;
    int which = ACL_FIRST_ENTRY;
    for (int got = 0; (got = ::acl_get_entry(list, which, &entry)) != 0; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        acl_permset_t permissions = nullptr;
        if (got < 0 || ::acl_get_tag_type(entry, &tag) != 0 ||
            ::acl_get_permset(entry, &permissions) != 0) {
            whole = false;
            break;
        }
        const bool passes = grants(permissions, wanted);
        if (tag == ACL_MASK) {
            mask = passes;
        } else if (tag == ACL_OTHER) {
            otherPasses = passes;
        } else if (tag == ACL_USER || tag == ACL_GROUP) {
            void* qualifier = ::acl_get_qualifier(entry);
            if (!qualifier) {
                whole = false;
                break;
            }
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
    const int error = errno;
    ::acl_free(list);
    if (!whole) {
        errno = error != 0 ? error : EIO;
        return std::nullopt;
    }
    // Checked in the kernel's order: a named user, then the groups (any one that
    // matches decides), then everyone else.
    if (namedUser) return namedUserPasses && mask;
    if (groupMatched) return groupPasses && mask;
    return otherPasses;
}

}  // namespace

std::optional<bool> maySearch(int fd, const struct stat& status, const PeerCredentials& person) {
    return mayPass(fd, status, person, Wanted{false});
}

std::optional<bool> mayList(int fd, const struct stat& status, const PeerCredentials& person) {
    return mayPass(fd, status, person, Wanted{true});
}

}  // namespace tandrel::FolderPassage
