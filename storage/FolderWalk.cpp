/*
 * Opens files and folders below a repository root one name at a time, each relative to the
 * descriptor of the folder before it. walk() carries both openFolder() and makeFolder(), which
 * differ in whether a missing folder is created. On success the caller's descriptor is replaced
 * and 0 returned; on failure it stays as it was and the errno comes back.
 */
#include "storage/FolderWalk.hpp"

#include "platform/files/SystemCalls.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace tandrel::FolderWalk {

namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// O_NOFOLLOW with O_DIRECTORY reports a link as "not a folder": tell the two apart.
int refusalOfLinks(int folder, const std::string& name, int error) {
    // The error arrives as a copy because statusAt() may overwrite errno. ENOTDIR for a plain file
    // stays ENOTDIR; for a link it becomes ELOOP.
    if (error != ENOTDIR && error != ELOOP) return error;
    struct stat info {};
    if (SystemCalls::statusAt(folder, name.c_str(), info) && S_ISLNK(info.st_mode)) return ELOOP;
    return error;
}

int openChild(int parent, const std::string& name, FileDescriptor& child) {
    FileDescriptor opened = SystemCalls::openAt(parent, name.c_str(), folderFlags);
    if (!opened.isOpen()) return refusalOfLinks(parent, name, errno);
    child = std::move(opened);
    return 0;
}

int walk(int root, std::span<const std::string> components, FileDescriptor& folder, bool create,
         std::vector<FileDescriptor>* createdParents) {
    // Working on a duplicate keeps the caller's root open, since each step closes the folder it
    // leaves; with no components the duplicate is the answer.
    FileDescriptor current = SystemCalls::duplicate(root);
    if (!current.isOpen()) return errno;
    for (const std::string& name : components) {
        FileDescriptor next;
        int error = openChild(current.get(), name, next);
        if (error == ENOENT && create) {
            // The owner's alone: other accounts may not list the backup's names.
            if (const int made = SystemCalls::makeFolderAt(current.get(), name.c_str(), 0700);
                made == 0) {
                if (createdParents != nullptr) {
                    // current moves on, so the list needs its own descriptor; failing to get one
                    // costs the later flush, not the folder.
                    FileDescriptor parent = SystemCalls::duplicate(current.get());
                    if (parent.isOpen()) createdParents->push_back(std::move(parent));
                }
            } else if (made != EEXIST) {
                return made;
            }
            // After EEXIST, something else took the name in between; this open accepts it if it is
            // a real folder and still refuses a link.
            error = openChild(current.get(), name, next);
        }
        if (error != 0) return error;
        current = std::move(next);
    }
    folder = std::move(current);
    return 0;
}

}  // namespace

int openRoot(const std::string& rootPath, FileDescriptor& folder) {
    if (rootPath.find('\0') != std::string::npos) return EINVAL;
    // No O_NOFOLLOW here: the root itself may be a link.
    FileDescriptor opened = SystemCalls::open(rootPath.c_str(), O_RDONLY | O_DIRECTORY);
    if (!opened.isOpen()) return errno;
    folder = std::move(opened);
    return 0;
}

int openFolder(int root, std::span<const std::string> components, FileDescriptor& folder) {
    return walk(root, components, folder, false, nullptr);
}

int makeFolder(int root, std::span<const std::string> components, FileDescriptor& folder,
               std::vector<FileDescriptor>* createdParents) {
    return walk(root, components, folder, true, createdParents);
}

int openFile(int folder, const std::string& name, int flags, FileDescriptor& file, unsigned mode) {
    FileDescriptor opened = SystemCalls::openAt(folder, name.c_str(), flags | O_NOFOLLOW, mode);
    if (!opened.isOpen()) return errno == ELOOP ? ELOOP : refusalOfLinks(folder, name, errno);
    file = std::move(opened);
    return 0;
}

void syncFolder(int folder) {
    SystemCalls::flush(folder);
}

}  // namespace tandrel::FolderWalk
