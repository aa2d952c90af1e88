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
//
// A claim is one record with an identifier of its own. While it is held, a thread of
// this object renews it every heartbeatEvery seconds, reading the file first: a record
// of another claim, or none, means the lock was taken and this claim is lost; so does
// a claim whose last confirmed renewal is so old that another device may have taken it
// over unseen. A lost claim stays lost until it is released, and the writes of the
// repository ask `standing()` before each one.
//
// Another device's record is taken over only once this object has seen exactly the
// same bytes for staleAfter seconds by this computer's own clock, one that counts
// while the computer sleeps: its dates are never compared with this computer's. So
// are bytes that are no lock record, and a record naming this device: a device
// identifier travels with a copied home, so only a claim this computer proves its own
// (through a note left under the local exclusion on this very computer in this boot)
// is taken at once; one noted in another boot of this system (a restart, or a clone of
// this disk, whose original renews the claim) only under the same bound as another
// computer's. That one bound is the holder's too: it trusts its claim only a
// renewal's time short of it, counted from the sending of its last confirmed write,
// and a reader counts a record as standing only from the answer that first showed it
// to the sending of its latest read, so that no late answer on either side lets two
// write at once. A read that fails proves nothing: no claim is taken on it.
// A lock whose every read fails (a folder in its place, a file this account may not
// read, a server refusing that one name) is watched through what the storage shows of
// it (kind, size, times, tag): seen unchanged for staleAfter, it is set aside under
// another name, never removed, and this device claims the place. Only what was looked
// at is set aside: where the storage tells an entry's identity, one written since (a
// record of a computer that set it aside first) stays, or goes back at once.

#include "core/model/Identifiers.hpp"
#include "core/model/RepositoryLock.hpp"
#include "core/util/Date.hpp"
#include "platform/system/LocalExclusion.hpp"
#include "storage/Destination.hpp"
#include "storage/RepoPath.hpp"
#include "storage/StorageServiceFailure.hpp"

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace tandrel {

// How long the writer lock's steps take, in seconds. The product uses the defaults;
// tests shorten them to see a take-over in seconds.
struct WriterLockTiming {
    double staleAfter = RepositoryLock::staleAfter;
    double heartbeatEvery = RepositoryLock::heartbeatEvery;
    // This computer's own clock in seconds: it never goes back and counts on while
    // the computer sleeps or the process is stopped.
    std::function<double()> elapsed = bootSeconds;
    // Whether the lock renews a claim by itself while it holds one.
    bool renewsByItself = true;
    static double bootSeconds();
};

class WriterLock {
public:
    using Timing = WriterLockTiming;

    // The lock kept at `file` of `destination`, claimed for `device`; with a local
    // name, also excluding the other processes of this device that use that name.
    // The destination must outlive the lock.
    WriterLock(Destination& destination, RepoPath file, const DeviceID& device,
               std::optional<std::string> localName = std::nullopt, Timing timing = {});
    ~WriterLock();
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

    // While no claim is held: reads the file and judges it; unless another claim holds
    // a lock not yet seen unchanged for staleAfter, writes a record of a new claim
    // naming this device and reads it back after a pause. A file that cannot be read
    // takes no claim: unread while its failure may pass, cannotRead (or cannotWatch
    // where the storage shows nothing of it) while it lasts, and setAside once what the
    // storage shows of it stood unchanged for staleAfter (notSetAside where that
    // fails, goneBeforeSetAside or changedBeforeSetAside where another computer set it
    // aside first); one that is not a lock record is unreadable
    // until seen unchanged for staleAfter, then replacedUnreadable. A record naming
    // this device is mine only when this computer proves it its own earlier claim
    // (from another boot, once seen unchanged for staleAfter), else
    // judged as another's. Held here (heldHere) while another process of this
    // device holds the local exclusion, notExcluded where it cannot be had, and by
    // whoever the file names when the read-back finds another record than the one
    // written. A new claim whose record cannot be written, or is not there to read
    // back, is unrecorded.
    // While a claim is held: renews it (see renew).
    RepositoryLock::Verdict claim(std::string_view deviceName, Date now) noexcept;
    // Renews the claim held: mine while the file still holds this claim's record, also
    // when a renewal fails on a passing fault, as long as the last confirmed one is
    // recent; lostTo or lapsed otherwise, and the claim stays lost. Without a claim,
    // lapsed, and nothing is written.
    RepositoryLock::Verdict renew(std::string_view deviceName, Date now) noexcept;
    // A renewal under the name the claim was made with, read back: what a work asks
    // before it writes the head.
    RepositoryLock::Verdict confirm(Date now) noexcept;
    // As confirm, but only a record read and found to be this claim's own allows going
    // on: what a work asks before it removes or rewrites stored data. A read that
    // fails gives unconfirmed and leaves the claim standing; the work stops all the same.
    RepositoryLock::Verdict confirmBeforeRemoving(Date now) noexcept;
    // A renewal whose verdict nobody needs.
    void heartbeat(std::string_view deviceName, Date now) noexcept;
    // Removes the file when it still holds this claim's record, never another's; then
    // lets the exclusion go. Nothing without a claim; nothing removed
    // either while another process of this device holds the exclusion or it cannot be had.
    void release() noexcept;

    // Without reading the file: mine while a claim is held and stands, lostTo or
    // lapsed once it was lost or its last confirmed renewal is too old, free without
    // a claim.
    RepositoryLock::Verdict standing() const noexcept;

    // Whether this object holds a claim, standing or lost, not yet released.
    bool holds() const noexcept;

    const Timing& timing() const { return timing_; }
    void setTiming(Timing timing);

    // Larger lock files are not read: nothing this program writes comes near it. Of
    // such a file only its size and first bytes are watched for a change.
    static constexpr std::int64_t largestReadableFile = 1 << 20;
    static constexpr std::int64_t watchedOfALargeFile = 1 << 16;
    // The least pause before a new claim's record is read back, in seconds. The pause
    // is also at least twice as long as writing the record took, so that a device
    // that found the file free at the same moment has written its own by then.
    static constexpr double settleAtLeast = 0.1;

private:
    enum class Found { nothing, lock, unreadable, failed };
    struct Read {
        Found found = Found::nothing;
        std::optional<RepositoryLock> lock;
        // The file's bytes; of a file too large to read, its size and first bytes.
        std::vector<std::uint8_t> bytes;
        // When the read was sent, on timing_.elapsed: the bytes stood at least until then.
        double sentAt = 0;
        // Of a failed read: what its failure says is there, for a person, and whether
        // it lasts (a refusal, a folder) rather than may pass.
        std::string failure;
        bool lasting = false;
        // Of a read a server refused for this account: its answer, for a person.
        std::string answer;
    };
    // One claim held by this object.
    struct Held {
        std::string claimID;
        std::string deviceName;
        Date acquiredAt;
        // The record last written, and the one whose writing failed after it, which
        // may have landed all the same: only these bytes are this claim's.
        std::string written;
        std::optional<std::string> attempted;
        // The heartbeat date of `written`.
        Date heartbeatAt;
        // When the writing of the last record that was read back was sent, on
        // timing_.elapsed: no other device saw that record before.
        double confirmedAt = 0;
        std::optional<RepositoryLock::Verdict> lost;
    };
    // Another claim's record, and when this object first saw exactly these bytes.
    struct Seen {
        std::vector<std::uint8_t> bytes;
        double since = 0;
    };

    Read read() noexcept;
    Read readOnce() noexcept;
    static Read failedRead();
    static Read failedRead(const DestinationError& error);
    static Read failedRead(const StorageServiceFailure& failure);
    // The lock read whole without its size, which the server refused (`refusal`).
    Read readUndescribed(const StorageServiceFailure& refusal) noexcept;
    // Reads `result.bytes` as a record: lock, or unreadable where they are none (throws).
    static void decode(Read& result);
    // A file the storage shows, `size` bytes, whose reading answers that nothing is there.
    static Read lostRead(std::int64_t size);
    RepositoryLock::Verdict claimNew(std::string_view deviceName, Date now);
    // With `strictly`, a failed read is unread rather than a standing claim.
    RepositoryLock::Verdict renewHeld(std::string_view deviceName, Date now, bool strictly = false);
    // Since when, on this computer's clock, exactly these bytes have been seen: from the
    // answer that first showed them.
    double watchedSince(const std::vector<std::uint8_t>& bytes);
    // The one bound between claims, on this computer's clock: whether a record that
    // stood unchanged from `since` may have been taken over by another computer, boot
    // or clone at `until`. A taker asks it from its first sight of a record to the
    // sending of its latest read; the holder asks it of its own record (see trusted).
    bool mayBeTaken(double since, double until) const;
    // The verdict on a lock whose read failed, judged by what the storage shows of it:
    // unchanged for staleAfter, it is set aside (a verdict that may write); else a
    // verdict that waits.
    RepositoryLock::Verdict judgeFailedRead(const Read& found, Date now);
    // Sets aside what `looked` showed at the lock's place (`what`, for a person), and
    // only that: setAside once moved; changedBeforeSetAside where it changed since the
    // look (left in place, or kept aside where it could not go back),
    // goneBeforeSetAside where nothing was left to move, notSetAside where it fails.
    RepositoryLock::Verdict setAsideAsLooked(const EntryLook& looked, const std::string& what,
                                             Date now);
    // Nothing stays behind a claim that never was: the record `written` and not read
    // back goes again while what stands there may be it, and what the claim set aside
    // (`verdict`) goes back to its place.
    void removeUnread(const std::string& written);
    void putBack(const RepositoryLock::Verdict& verdict);
    // The refusal of a new claim whose record could not be written (`failure`), or not
    // read back (`back`): the server's refusal, or a folder this account may not write
    // in, named as such; unrecorded otherwise.
    RepositoryLock::Verdict writeRefused(std::exception_ptr failure);
    RepositoryLock::Verdict readBackRefused(const Read& back);
    // A record read at last where only what the storage showed of it was watched: the
    // watch goes on over its bytes while the storage still shows it unchanged.
    void carryWatch(const Read& found);
    // How far `found`, naming this device, is proved a claim this computer made before:
    // its note lies under the local exclusion held now, so its holder here is gone. A
    // note of this very boot proves it at once; one of this system in another boot (a
    // restart, or a clone of this disk) only once the record stood unrenewed.
    enum class Proof { none, atOnce, onceUnrenewed };
    Proof ownership(const Read& found) const;
    // Leaves the note that proves `claim` this computer's own after a crash.
    void noteClaim(const std::string& claimID) const;
    RepositoryLock::Verdict lose(RepositoryLock::Verdict verdict);
    // Whether `found` is this claim's own record, byte for byte.
    static bool isOwn(const Held& claim, const Read& found);
    // Whether the last confirmed renewal is recent enough that no other device can have
    // taken over meanwhile, nor before a write sent now lands: the one bound, counted
    // from a renewal's time before that renewal's writing was sent.
    bool trusted() const;
    void startRenewing();
    void stopRenewing();

    Destination& destination_;
    RepoPath file_;
    std::string deviceHex_;
    std::unique_ptr<LocalExclusion> local_;
    Timing timing_;

    mutable std::mutex mutex_;
    std::optional<Held> held_;
    std::optional<Seen> seen_;
    // The record of the last claim this object released, should its removal have failed,
    // or of a new claim whose record could not be read back nor removed.
    std::string released_;
    // Whether the server refused a record this object wrote at the lock's place, after
    // what stood there was set aside: it refuses the name, not what stood there, and
    // setting aside again would free nothing. Forgotten once the lock reads again.
    bool nameRefused_ = false;

    std::mutex renewing_;
    std::condition_variable_any wake_;
    std::jthread renewer_;
};

}  // namespace tandrel
