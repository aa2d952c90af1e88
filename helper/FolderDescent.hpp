#pragma once
// Places below one open folder, each opened one name at a time without following a
// symbolic link and never going up ("." and ".." are refused), and, when asked, without
// entering another mount. Each place is reached from the deepest folder it shares with
// the place reached before it, so that many places deep in one folder (or in folders
// beside each other there) cost their own names, not every folder above them again.
// What is learned of a folder on the way (its status, and what `entered` makes of it)
// is kept with it for as long as the next places pass through it.

#include "platform/files/FileDescriptor.hpp"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

class FolderDescent {
public:
    // A folder on the way: the top is the first.
    struct Folder {
        std::string name;
        FileDescriptor fd;  // closed once it is further up than `openKept` folders
        struct stat status {};
        // What `entered` made of it, with what lies above it.
        bool reachable = true;
        bool othersOnTheWay = false;
        // Why whether it is reachable could not be told (an errno; 0 when it was told).
        int unjudged = 0;
        // Where its path ends in the path of the deepest one.
        std::size_t end = 0;
    };
    // Told of each folder once, when it is first passed through, with the folder above
    // it (none for the top).
    using Entered = std::function<void(Folder& folder, const Folder* above)>;

    // Folders kept open at most, the deepest ones: a path thousands of folders deep holds
    // no more descriptors than this.
    static constexpr std::size_t openKept = 64;

    // `top` is duplicated; nothing is opened until a place is asked for.
    FolderDescent(int top, bool sameMount, Entered entered = {});

    // The place at `path` (relative to the top; "" is the top itself) opened with `flags`;
    // closed, with errno set, when it cannot be reached. The folders on the way, the top
    // first, are then `way()` (the place itself not among them).
    FileDescriptor open(std::string_view path, int flags);
    // The status of the place at `path`, as `open` reaches it and without following a
    // link there, told without opening it (one call rather than three); false, with
    // errno set, when it cannot be reached. `way()` as after `open`.
    bool status(std::string_view path, struct stat& status);
    // The folders passed through to reach the last place asked for.
    const std::vector<Folder>& way() const { return way_; }
    // How many folders were opened since this descent began, the top included.
    std::size_t opened() const { return opened_; }

private:
    // Makes `way_` hold the top and the folders of `folder` (relative to the top), entering
    // each new one; false (errno set) when one cannot be reached. The path is compared,
    // not split, where it shares folders with the last: its cost is its new names.
    bool reach(std::string_view folder);
    // Reaches the folder `path` lies in, as `reach`, and gives the place's own name there
    // ("" for the folder itself); nothing (errno set) when it cannot be reached.
    std::optional<std::string_view> reachFolderOf(std::string_view path);
    // Opens `name` in the folder at the end of `way_`, within the top's mount when asked.
    FileDescriptor openIn(const std::string& name, int flags);

    FileDescriptor top_;
    bool sameMount_;
    std::optional<std::uint64_t> mount_;
    Entered entered_;
    std::vector<Folder> way_;
    std::string wayPath_;  // the names of `way_` but the top's, joined
    std::size_t opened_ = 0;
};

}  // namespace tandrel
