#pragma once
// The writer lock between devices, kept as one small plain JSON file. Its operations
// touch only the destination and this device's ID, never the repository's state, so
// a heartbeat never waits behind a long pack write. None of them fails: trouble with
// the file is told through the verdict or dropped.

#include "core/Date.hpp"
#include "core/Identifiers.hpp"
#include "core/RepositoryLock.hpp"
#include "storage/Destination.hpp"
#include "storage/RepoPath.hpp"

#include <string_view>

namespace tandrel {

class WriterLock {
public:
    // The lock kept at `file` of `destination`, claimed for `device`. The destination
    // must outlive the lock.
    WriterLock(Destination& destination, RepoPath file, const DeviceID& device);

    // Reads the file and judges it; unless another device holds a fresh lock, writes
    // one naming this device (keeping its own acquiredAt). A file that cannot be
    // read counts as no lock; one that is not a lock record is held by "another Mac".
    RepositoryLock::Verdict claim(std::string_view deviceName, Date now) noexcept;
    // A claim whose verdict nobody needs.
    void heartbeat(std::string_view deviceName, Date now) noexcept;
    // Removes the file, whoever holds it.
    void release() noexcept;

    // Larger lock files are not read: nothing this program writes comes near it.
    static constexpr std::int64_t largestReadableFile = 1 << 20;

private:
    Destination& destination_;
    RepoPath file_;
    std::string deviceHex_;
};

}  // namespace tandrel
