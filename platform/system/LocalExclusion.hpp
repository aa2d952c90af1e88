#pragma once
// Exclusion between the processes of this computer that share a name: an exclusive
// lock on a file of that name in the account's private folders for it. The first, the
// home's own "~/.tandrel", is the anchor and must be usable: it hangs on the home alone,
// so every start of the account finds the same one, whatever the session names and
// whichever other folders it can use at the time. The others are locked too where they
// can be used, so a process of an earlier release, which locks only those, is met as
// well: the home's cache folder ("~/.cache/tandrel"), its state folder
// ("~/.local/state/tandrel") and the runtime folder ("$XDG_RUNTIME_DIR/tandrel", when
// the session names one). Those alone could leave two starts without a folder in common
// (one with only the runtime folder, a later one without it and with only the cache,
// its link's target made meanwhile), and both would hold. A folder is used only where
// it is the account's alone, reached through nothing another account can change
// (PrivateFolder), so no other account can take it first, or turn two processes towards
// two folders. Where the anchor cannot be used, or a usable folder's lock cannot be had,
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
        unavailable,  // the anchor cannot be used, or a lock in a usable folder cannot
                      // be had: see problems()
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
    // Why the last tryHold found it unavailable: the anchor's fault, or the lock's that
    // could not be had.
    std::vector<PrivateFolder::Fault> problems() const;

    // While held: leaves `text` as the note beside each lock, replacing the one there.
    // Whether it was left in at least one folder.
    bool leaveNote(std::string_view text) noexcept;
    // While held: the notes found beside the locks, each folder's once (none where it
    // has none, or while not held).
    std::vector<std::string> notes() const noexcept;

    // The folders tried, in order: the home's folders, then the runtime folder's.
    static std::vector<std::string> folders();
    // The home's folders for exclusions, in the order they are locked: the anchor
    // ("<home>/.tandrel"), then the cache's and the state folder's.
    static std::vector<std::string> homeFolders(const std::string& home);
    // The usable ones of `paths` (each once, PrivateFolder::usable), the first of which
    // is the anchor: none where the anchor cannot be used, and then its fault in
    // `anchorFault`.
    static std::vector<PrivateFolder::Usable> usable(const std::vector<std::string>& paths,
                                                     PrivateFolder::Fault& anchorFault);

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
