#pragma once
// Walks everything below one root folder, depth first, a folder before its
// children, children in the order the file system lists them. The consumer pulls one
// entry at a time, so the walk never runs ahead of it. Only a root that cannot be
// scanned at all is an error; every problem below it becomes an unreadable entry.
//
// However deep the tree, the walk holds at most `mostOpenFolders` folders open: a
// folder further up is set aside with the names its listing had left, and opened
// again through its child's ".." when the walk comes back to it, only if it is still
// the same folder. So the open-files limit never decides which folder can be read.
//
// A listing is one moment of a folder that may change while the walk is in it: a
// folder moved out and back, or moved in from further on, is in no listing the walk
// took. So when a folder's own change time (or its parent's) moved while the walk read
// it, it is listed again for the names it did not have, and told as changed once the
// walk leaves it: what the walk saw of it may not be all of it.

#include "engine/fs/AccountNames.hpp"
#include "engine/fs/FileMetadata.hpp"
#include "engine/fs/RawPOSIX.hpp"

#include "engine/fs/PathError.hpp"

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tandrel {

class DirectoryScanner {
public:
    // Names below the root, outermost first, each the raw bytes of one component.
    using RelativePath = std::vector<std::string>;
    // True leaves the item and everything below it out. Called before anything is
    // asked of the file system about the item; must be safe to call from any thread.
    using Excludes = std::function<bool(const RelativePath&)>;

    struct Options {
        bool crossMountPoints = false;  // enter folders on another device than the root
    };

    class Status {
    public:
        static Status ok() { return Status(); }
        // `errorNumber`: the system's error behind the reason, 0 when none was.
        static Status unreadable(std::string reason, int errorNumber = 0) {
            return Status(std::move(reason), errorNumber);
        }
        // Not unreadable but moved, removed or changed while the walk read it, so what
        // the walk saw of it may not be all of it: one of the reasons below.
        static Status changed(std::string_view reason) {
            Status status(std::string(reason), 0);
            status.changed_ = true;
            return status;
        }
        bool isOK() const { return !reason_.has_value(); }
        // The reason of an unreadable item; nothing when it is ok.
        const std::optional<std::string>& unreadableReason() const { return reason_; }
        int errorNumber() const { return errorNumber_; }
        bool changedMeanwhile() const { return changed_; }
        friend bool operator==(const Status&, const Status&) = default;

    private:
        Status() = default;
        Status(std::string reason, int errorNumber)
            : reason_(std::move(reason)), errorNumber_(errorNumber) {}
        std::optional<std::string> reason_;
        int errorNumber_ = 0;
        bool changed_ = false;
    };

    // The reason of a folder met again inside itself.
    static constexpr std::string_view cycleReason = "directory cycle detected, not re-entered";
    // The reason of a folder whose listing could not be taken up again after the walk
    // went below it, because it was moved or replaced meanwhile.
    static constexpr std::string_view movedReason =
        "the folder was moved or replaced while it was being scanned, so the rest of it was "
        "not read";
    // The reason of a folder whose listing, or whose parent's, changed while the walk
    // read it, told once the walk leaves it.
    static constexpr std::string_view changedReason =
        "the folder changed while it was being scanned, so what was read of it may not be all "
        "of it";
    // The reason of an item listed in its folder but gone, or replaced by another, when
    // the walk came to examine or open it, and not there again when the folder was
    // listed again.
    static constexpr std::string_view vanishedReason =
        "it was moved, removed or replaced after its folder was listed";
    // At most this many folders of one walk are open at a time.
    static constexpr std::size_t mostOpenFolders = 16;
    // A folder that changed while it was read is listed at most this many times in all.
    static constexpr std::size_t mostListings = 3;

    struct Entry {
        // Never empty, with one exception: a listing of the root that broke off with a
        // read error, or that changed, is told by an entry with an empty path. Any other
        // folder whose listing broke off or changed is told by a second, unreadable or
        // changed entry with that folder's path, after the children it did list, and
        // after its children that vanished before they were examined.
        RelativePath relativePath;
        std::string absolutePath;  // the path every system call on the item uses
        Status status;
        // May be present on an unreadable entry (a folder not entered) and absent on
        // an ok one (a folder on another device that changed meanwhile).
        std::optional<FileMetadata> metadata;
        // The open folder the item was found in (none for a listing that broke off).
        // Reached by its name in it, the item is found wherever the folder has moved
        // and however long the path in front of it. Whoever holds it keeps the folder
        // open after the walk has left it: those holds are the holder's to bound.
        std::shared_ptr<const FileDescriptor> folder;
    };

    // "cannot scan <path>: <reason>".
    class ScanError : public PathError {
    public:
        static ScanError rootUnavailable(std::string path, std::string reason) {
            return ScanError(std::move(path), std::move(reason));
        }

    private:
        ScanError(std::string path, std::string reason)
            : PathError("cannot scan ", std::move(path), std::move(reason)) {}
    };

    // One walk; one consumer at a time. Dropping it closes every listing it holds.
    class Iterator {
    public:
        // The next entry, or nothing once the walk is over. Throws ScanError (on the
        // first call only, when the root cannot be scanned) and CancellationError
        // (when `stop` is requested; the walk can go on afterwards).
        std::optional<Entry> next(std::stop_token stop = {});

    private:
        friend class DirectoryScanner;
        // What tells that a folder's listing changed: its change and modification times
        // and its link count, which a folder moved in or out changes as well.
        struct Stamp {
            timespec changeTime{};
            timespec modificationTime{};
            std::uint64_t linkCount = 0;
            static Stamp of(const RawPOSIX::Status& status);
            bool operator==(const Stamp& other) const;
        };
        // One folder on the way down. Its paths are those of the walk while it is the
        // innermost: one copy of them is kept, whatever the depth.
        struct Frame {
            // Closed while the frame is set aside; the innermost frame's is always open,
            // unless it could not be opened again (then `brokeOff` says why).
            std::optional<RawPOSIX::DirectoryStream> dir;
            FileMetadata::HardLinkIdentity identity;
            std::size_t absoluteLength = 0;  // of its absolute path
            // Once set aside, the names its listing had left; they are visited from here.
            std::optional<std::deque<std::string>> rest;
            // Why its listing broke off, told once the names before the break are visited.
            std::optional<Status> brokeOff;
            // Its own stamp when the walk examined it, or when it began listing it again.
            Stamp listedFrom;
            // Its stamp as the walk last saw it, for the folders entered from it.
            Stamp lastSeen;
            // Its parent's stamp as last seen when the walk entered it; none for the root.
            std::optional<Stamp> parentFrom;
            // A hash of each name its listings gave, so that listing it again visits only
            // names it did not have; sorted from the second listing on.
            std::vector<std::uint64_t> listed;
            std::size_t listings = 1;
            // Children gone or replaced when the walk came to them; told at its end
            // unless a later listing finds them again.
            std::vector<Entry> vanished;
            bool changed = false;
            bool listingsOver = false;
        };
        Iterator(std::string root, Options options, Excludes excludes);
        void openRoot();
        // The entry of one listed item; nothing when it vanished since the listing (it is
        // then kept in the parent's `vanished`).
        std::optional<Entry> visit(Frame& parent, const std::string& name,
                                   RelativePath relativePath, std::string absolutePath);
        // The frame's next name; nothing at the end of its listing. Throws what a read
        // of its listing threw.
        std::optional<std::string> nextName(Frame& frame);
        // Whether a name was given by an earlier listing of the frame; records it if not.
        static bool listedBefore(Frame& frame, std::string_view name);
        // Once the innermost frame's listing is over: whether it or its parent changed
        // while it was read, and if its own listing did, begins listing it again (true).
        bool listAgainIfChanged(Frame& frame);
        // What the innermost frame, its listings over, still has to tell; nothing once
        // it has told everything.
        std::optional<Entry> closingEntry(Frame& frame);
        // Pushes an opened folder, the one `entry` told (the root for none), setting aside
        // the outermost open one past the bound.
        void push(Frame frame, const Entry* entry);
        // Reads the rest of the frame's listing and closes its folder.
        static void setAside(Frame& frame);
        // Pops the innermost frame, opening its parent again if it was set aside.
        void pop();

        std::string root_;
        Options options_;
        Excludes excludes_;
        std::vector<Frame> stack_;
        RelativePath relative_;  // the innermost frame's path below the root
        std::string absolute_;   // and its absolute path
        // Frames from this index up have their folders open; those below are set aside.
        std::size_t firstOpen_ = 0;
        std::unordered_set<FileMetadata::HardLinkIdentity> ancestorIdentities_;
        std::optional<std::uint64_t> rootDevice_;
        bool started_ = false;
        bool finished_ = false;
        AccountNames names_;
    };

    // `root`: an absolute path, raw bytes.
    DirectoryScanner(std::string root, Options options, Excludes excludes = {});
    // A new walk; nothing touches the file system before its first next().
    Iterator makeIterator() const;

    const std::string& root() const { return root_; }
    const Options& options() const { return options_; }

private:
    std::string root_;
    Options options_;
    Excludes excludes_;
};

}  // namespace tandrel
