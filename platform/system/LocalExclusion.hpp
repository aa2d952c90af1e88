#pragma once
// Exclusion between the processes of this computer that share a name: an exclusive
// lock on a file of that name in each of the account's private folders for it that can
// be used: the home's cache folder ("~/.cache/tandrel"), its state folder
// ("~/.local/state/tandrel") and the runtime folder ("$XDG_RUNTIME_DIR/tandrel", when
// the session names one). Held only once every usable one is locked: two processes of
// the account, one started where the session names a runtime folder and one where it
// does not (a terminal after `su -l`, some ssh), or one before and one after the
// cache's link found its target, still meet in the folders they share. A folder is used
// only where it is the account's alone, reached through nothing another account can
// change (PrivateFolder), so no other account can take it first, or turn two processes
// towards two folders. Where none can be used, or a usable one's lock cannot be had,
// the exclusion is not held: the work it guards is refused, never run beside another.
// The system lets the locks go when their holder ends, however it ends, so nothing is
// ever stale.
//
// A holder may leave a note for whoever holds the exclusion next on this computer: a
// small text beside each lock, which no other computer sees even where it shares the
// home. Thread-safe.

#include "platform/files/FileDescriptor.hpp"
#include "platform/files/PrivateFolder.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

class LocalExclusion {
public:
    enum class Hold {
        held,         // this object holds it
        taken,        // another holder, in this process or another, has it
        unavailable,  // no private folder can be used, or a lock in one cannot be had:
                      // see problems()
    };

    // `name` must be a plain file name (letters, digits, '-').
    explicit LocalExclusion(std::string name);
    ~LocalExclusion();
    LocalExclusion(const LocalExclusion&) = delete;
    LocalExclusion& operator=(const LocalExclusion&) = delete;

    // Takes the exclusion unless another holder has it or it cannot be had. Never waits.
    Hold tryHold() noexcept;
    // Lets it go; nothing when not held.
    void release() noexcept;
    // Why the last tryHold found it unavailable: each folder's fault.
    std::vector<PrivateFolder::Fault> problems() const;

    // While held: leaves `text` as the note beside each lock, replacing the one there.
    // Whether it was left in at least one folder.
    bool leaveNote(std::string_view text) noexcept;
    // While held: the notes found beside the locks, each folder's once (none where it
    // has none, or while not held).
    std::vector<std::string> notes() const noexcept;

    // The folders tried, in order.
    static std::vector<std::string> folders();

    // Notes larger than this are not read: nothing this program leaves comes near it.
    static constexpr std::size_t largestNote = 4096;

private:
    std::string fileName(const char* kind) const;

    std::string name_;
    mutable std::mutex mutex_;
    // Each usable folder while held, and the lock in it.
    std::vector<PrivateFolder> held_;
    std::vector<FileDescriptor> locks_;
    std::vector<PrivateFolder::Fault> problems_;
};

}  // namespace tandrel
