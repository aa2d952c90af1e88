#pragma once
// Exclusion between the processes of this machine that share a name: an exclusive
// lock on a file of that name in the user's runtime folder ($XDG_RUNTIME_DIR/tandrel,
// else a folder of the user's own in the system's temporary folder). The system
// lets the lock go when its holder ends, however it ends, so nothing is ever stale.
// Thread-safe.

#include "platform/files/FileDescriptor.hpp"

#include <mutex>
#include <string>

namespace tandrel {

class LocalExclusion {
public:
    // `name` must be a plain file name (letters, digits, '-').
    explicit LocalExclusion(std::string name);
    ~LocalExclusion();
    LocalExclusion(const LocalExclusion&) = delete;
    LocalExclusion& operator=(const LocalExclusion&) = delete;

    // Takes the exclusion unless another holder, in this process or another, has it;
    // true while this object holds it. Never waits. Where no runtime folder can be
    // used there is nothing to exclude with, and the answer is true.
    bool tryHold() noexcept;
    // Lets it go; nothing when not held.
    void release() noexcept;

    // The folder holding the lock files; made (owner only) when missing. Empty when
    // no usable folder exists.
    static std::string folder();

private:
    std::string name_;
    std::mutex mutex_;
    FileDescriptor lock_;
};

}  // namespace tandrel
