#pragma once
// A folder of this account's alone, reached only through what no other account can
// change. Every folder passed on the way is this account's or the system's (root's); a
// folder that others may write in is passed only where its sticky bit keeps them from
// replacing what is not theirs, and then only into an entry of this account's or the
// system's; a link is followed only when it is this account's or the system's. So no
// other account can take the folder first, nor turn two processes of this account
// towards two different folders, nor make one path lead to a folder of its own.
// Missing folders are made (owner only) where they would sit in a folder of this
// account's, never in one that others share; the folder itself is narrowed to its
// owner alone.

#include "platform/files/FileDescriptor.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tandrel {

class PrivateFolder {
public:
    // Why a folder cannot be used, told by the item at fault.
    struct Fault {
        enum class Kind {
            notAFullPath,    // the path asked for is not absolute
            anotherAccount,  // `at` belongs to `owner`
            othersMayWrite,  // others may make and remove things in the folder `at`
            missing,         // `at` does not exist, in a folder where it is not made
            notAFolder,      // `at` is a file, a FIFO, a socket or a device
            tooManyLinks,    // `at` leads through more links than are followed
            readOnly,        // `at` cannot be made or changed: its disk is mounted read only
            failed,          // `at` could not be looked at or made: `error`
        };
        Kind kind = Kind::failed;
        std::string at;
        // The account that owns `at`: its name, or its number when it has none.
        std::string owner;
        // The system's text for the error.
        std::string error;
        // The last link followed on the way to `at` (a link of this account's or the
        // system's), and what it leads to as written in it.
        std::optional<std::string> link;
        std::string linkTarget;
        // Whether the account may put `at` right itself: for othersMayWrite, the
        // folder is its own (to take the others' right to write away); otherwise the
        // folder holding `at` is its own (to move `at` out of the way).
        bool yoursToChange = false;

        friend bool operator==(const Fault&, const Fault&) = default;
    };

    // Opens the folder at `path` (an absolute path). Never throws.
    static PrivateFolder open(const std::string& path);

    // Why the file `at`, in a usable folder, could not be opened or locked (the system's
    // `error`): its disk read only, or the error, which the account puts right by moving
    // the file out of the way where the file itself is at fault (the folder is its own).
    static Fault fileFault(const std::string& at, int error);

    // One folder of `usable`, with its place in the paths asked for.
    struct Usable;
    // The folders of `paths` that can be used, each once however many paths lead to it
    // (a second lock of one file there would wait on this very process); what is wrong
    // with each of the others goes to `problems`.
    static std::vector<Usable> usable(const std::vector<std::string>& paths,
                                      std::vector<Fault>* problems);

    bool isOpen() const { return folder_.isOpen(); }
    // The open folder (read only); -1 when not open.
    int descriptor() const { return folder_.get(); }
    // The path asked for.
    const std::string& path() const { return path_; }
    // Why it is not open; nothing when it is.
    const std::optional<Fault>& fault() const { return fault_; }

private:
    std::string path_;
    FileDescriptor folder_;
    std::optional<Fault> fault_;
};

struct PrivateFolder::Usable {
    std::size_t index;
    PrivateFolder folder;
};

}  // namespace tandrel
