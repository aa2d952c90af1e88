/*
 * Walks from a held top folder to a path below it, one name at a time, and remembers the chain of
 * folders so that the next path starts from the deepest one it can reuse. open and status both go
 * through reachFolderOf, which has reach bring way_ up to date and leaves the last name to be
 * looked up in way_.back(). way_ and wayPath_ must agree: each folder's `end` is the length of
 * wayPath_ up to the end of its name.
 */
#include "helper/FolderDescent.hpp"

#include "platform/files/SystemCalls.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace tandrel {
namespace {

// The mount that the open item `fd` lies on; nothing when the kernel does not say.
std::optional<std::uint64_t> mountOf(int fd) {
    struct statx status {};
    if (!SystemCalls::extendedStatusAt(fd, "", STATX_MNT_ID, status, AT_EMPTY_PATH) ||
        (status.stx_mask & STATX_MNT_ID) == 0)
        return std::nullopt;
    return status.stx_mnt_id;
}

// Whether `name` may be walked into: it neither goes up nor stays.
bool isWalkable(std::string_view name) {
    if (name != "." && name != "..") return true;
    errno = EACCES;
    return false;
}

}  // namespace

FolderDescent::FolderDescent(int top, bool sameMount, Entered entered)
    : top_(SystemCalls::openAt(top, ".", O_PATH | O_DIRECTORY | O_CLOEXEC)),
      sameMount_(sameMount),
      entered_(std::move(entered)) {
    if (sameMount_ && top_.isOpen()) mount_ = mountOf(top_.get());
}

// With O_DIRECTORY, O_NOFOLLOW makes a link on the way fail; with O_PATH alone the link itself is
// opened.
FileDescriptor FolderDescent::openIn(const std::string& name, int flags) {
    FileDescriptor next =
        SystemCalls::openAt(way_.back().fd.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    ++opened_;
    if (next.isOpen() && sameMount_ && mountOf(next.get()) != mount_) {
        errno = EXDEV;
        return FileDescriptor();
    }
    return next;
}

bool FolderDescent::reach(std::string_view folder) {
    if (!top_.isOpen()) {
        errno = EBADF;
        return false;
    }
    while (folder.starts_with('/'))
        folder.remove_prefix(1);
    // The deepest folder of the way that `folder` passes through too, and still open.
    std::size_t shared = 0;
    if (!way_.empty()) {
        // Compared in blocks: a place next to the last costs one comparison of its path.
        std::size_t same = 0;
        const std::size_t most = std::min(folder.size(), wayPath_.size());
        for (std::size_t block = 512; same < most;) {
            const std::size_t length = std::min(block, most - same);
            if (std::memcmp(folder.data() + same, wayPath_.data() + same, length) != 0) {
                // The blocks are known to differ, so this stops within them without checking
                // bounds.
                while (folder[same] == wayPath_[same])
                    ++same;
                break;
            }
            same += length;
        }
        shared = way_.size();
        while (shared > 1) {
            const std::size_t end = way_[shared - 1].end;
            // A folder is shared only if its whole name matches. After "a/b/c", "a/b/d" agrees for
            // 4 characters: c ends at 5 and goes, b ends at 3 before a slash and stays. After
            // "a/b", "a/bc" agrees for 3, but no slash follows there, so b goes.
            if (end <= same && (end == folder.size() || folder[end] == '/')) break;
            --shared;
        }
        // The next name needs an open descriptor to start from. If all the shared ones are closed,
        // the way begins again at the top and `entered` is told of them anew.
        while (shared > 0 && !way_[shared - 1].fd.isOpen())
            --shared;
    }
    way_.resize(shared);
    if (way_.empty()) {
        wayPath_.clear();
        Folder top{"", SystemCalls::openAt(top_.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC)};
        ++opened_;
        if (!top.fd.isOpen() || !SystemCalls::status(top.fd.get(), top.status)) return false;
        if (entered_) entered_(top, nullptr);
        way_.push_back(std::move(top));
    }
    wayPath_.resize(way_.back().end);
    // May begin with the slash after the last shared name; the empty name this gives is skipped
    // below, as doubled slashes are.
    std::string_view rest = folder.substr(std::min(folder.size(), wayPath_.size()));
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view name = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (name.empty()) continue;
        if (!isWalkable(name)) return false;
        Folder next{std::string(name), openIn(std::string(name), O_PATH | O_DIRECTORY)};
        // On failure way_ and wayPath_ still describe the folders reached so far, so the next call
        // can go on from them.
        if (!next.fd.isOpen() || !SystemCalls::status(next.fd.get(), next.status)) return false;
        // Comes before the push, which may move the folders, so `above` must not be kept after the
        // call.
        if (entered_) entered_(next, &way_.back());
        if (way_.size() > 1) wayPath_ += '/';
        wayPath_ += name;
        next.end = wayPath_.size();
        way_.push_back(std::move(next));
        // Only the deepest few stay open.
        if (way_.size() > openKept) way_[way_.size() - openKept - 1].fd.reset();
    }
    return true;
}

std::optional<std::string_view> FolderDescent::reachFolderOf(std::string_view path) {
    std::string_view place = path;
    // "a/b/" gives the folder "a" and the name "b"; "/" gives two empty ones, meaning the top. The
    // name returned points into `path`.
    while (place.ends_with('/'))
        place.remove_suffix(1);
    const auto slash = place.rfind('/');
    const std::string_view folder =
        slash == std::string_view::npos ? std::string_view() : place.substr(0, slash);
    const std::string_view name = slash == std::string_view::npos ? place : place.substr(slash + 1);
    if (!reach(folder) || (!name.empty() && !isWalkable(name))) return std::nullopt;
    return name;
}

FileDescriptor FolderDescent::open(std::string_view path, int flags) {
    const auto name = reachFolderOf(path);
    if (!name) return FileDescriptor();
    // Only the top has an empty name here, and it needs no mount check, as its mount is the one
    // compared against.
    if (name->empty()) return SystemCalls::openAt(way_.back().fd.get(), ".", flags | O_CLOEXEC);
    return openIn(std::string(*name), flags);
}

bool FolderDescent::status(std::string_view path, struct stat& status) {
    // Whether it lies on the top's mount is told only by opening it.
    if (sameMount_) {
        const FileDescriptor place = open(path, O_PATH);
        return place.isOpen() && SystemCalls::status(place.get(), status);
    }
    const auto name = reachFolderOf(path);
    if (!name) return false;
    if (name->empty()) return SystemCalls::status(way_.back().fd.get(), status);
    return SystemCalls::statusAt(way_.back().fd.get(), std::string(*name).c_str(), status,
                                 AT_SYMLINK_NOFOLLOW);
}

}  // namespace tandrel
