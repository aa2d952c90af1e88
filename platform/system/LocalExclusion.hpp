#pragma once
// Exclusion between the processes of this computer that share a name: an exclusive
// lock on a file of that name in the first of the account's private folders for it
// that can be used: the runtime folder ("$XDG_RUNTIME_DIR/tandrel", when the session
// names one), else the home's cache folder ("~/.cache/tandrel"), else its state folder
// ("~/.local/state/tandrel"). A folder is used only where it is the account's alone,
// reached through nothing another account can change (PrivateFolder), so no other
// account can take it first, or turn two processes towards two folders, or make one of
// them be used where the one before it was. Where none can be used the exclusion is not
// held: the work it guards is refused, never run beside another. The system lets the
// lock go when its holder ends, however it ends, so nothing is ever stale. Thread-safe.

#include "platform/files/FileDescriptor.hpp"
#include "platform/files/PrivateFolder.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace tandrel {

class LocalExclusion {
public:
    enum class Hold {
        held,         // this object holds it
        taken,        // another holder, in this process or another, has it
        unavailable,  // no private folder can be used: see problems()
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

    // The folders tried, in order.
    static std::vector<std::string> folders();

private:
    std::string name_;
    mutable std::mutex mutex_;
    FileDescriptor lock_;
    std::vector<PrivateFolder::Fault> problems_;
};

}  // namespace tandrel
