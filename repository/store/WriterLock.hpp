#pragma once
// The writer lock between devices, kept as one small plain JSON file. Its operations
// touch only the destination and this device's ID, never the repository's state, so
// a heartbeat never waits behind a long pack write. None of them fails: trouble with
// the file is told through the verdict or dropped.
//
// The file alone cannot keep two writers apart: two processes of one device both
// find their own device in it, and two devices that read it at the same moment both
// find it free. So a lock with a local name also holds a LocalExclusion of that name
// from a successful claim until its release (processes of this device exclude each
// other through it), and every written record is read back, after a pause when the
// claim is a new one, before the claim is trusted.

#include "core/model/Identifiers.hpp"
#include "core/model/RepositoryLock.hpp"
#include "core/util/Date.hpp"
#include "platform/system/LocalExclusion.hpp"
#include "storage/Destination.hpp"
#include "storage/RepoPath.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

class WriterLock {
public:
    // The lock kept at `file` of `destination`, claimed for `device`; with a local
    // name, also excluding the other processes of this device that use that name.
    // The destination must outlive the lock.
    WriterLock(Destination& destination, RepoPath file, const DeviceID& device,
               std::optional<std::string> localName = std::nullopt);

    // Reads the file and judges it; unless another device holds a fresh lock, writes
    // one naming this device (keeping its own acquiredAt) and reads it back. A file
    // that cannot be read counts as no lock; one that is not a lock record is held by
    // "another computer". Held here (heldHere) while another process of this device holds
    // the local exclusion, notExcluded where it cannot be had, and by whoever the file
    // names when the read-back finds another record than the one written. A new claim
    // whose record cannot be written or read back is unrecorded; a renewal of this
    // device's fresh record keeps its verdict, as that record still stands.
    RepositoryLock::Verdict claim(std::string_view deviceName, Date now) noexcept;
    // A claim whose verdict nobody needs.
    void heartbeat(std::string_view deviceName, Date now) noexcept;
    // Removes the file, whoever holds it, unless another process of this device holds
    // the local exclusion or it cannot be had; then lets the exclusion go.
    void release() noexcept;

    // Larger lock files are not read: nothing this program writes comes near it.
    static constexpr std::int64_t largestReadableFile = 1 << 20;
    // The least pause before a new claim's record is read back, in seconds. The pause
    // is also at least twice as long as writing the record took, so that a device
    // that found the file free at the same moment has written its own by then.
    static constexpr double settleAtLeast = 0.1;

private:
    enum class Found { nothing, lock, unreadable };
    struct Read {
        Found found = Found::nothing;
        std::optional<RepositoryLock> lock;
        std::vector<std::uint8_t> bytes;
    };
    Read read() noexcept;

    Destination& destination_;
    RepoPath file_;
    std::string deviceHex_;
    std::unique_ptr<LocalExclusion> local_;
};

}  // namespace tandrel
