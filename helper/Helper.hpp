#pragma once
// What the helper does for an authenticated caller: make a read-only snapshot of the
// computer and mount it as a view of the caller's own (built in a mount namespace of
// its own by a thread whose tables of mounts show none of it, copied out into no
// namespace at all, and handed over as an open folder; a new folder of the caller's own
// names it), give such a mount back
// (unmount it and delete its snapshots), and report the contract version. It makes
// nothing on disk but its mount root, one folder per user in it (open to that user
// alone), the mount folders in those, and its store, where each mount has a record of
// whose it is and what was made for it. A mount belongs to the user who asked for it:
// only that user or root may give it back, the helper acts only on what its records
// name (and on the subvolumes in its own store that a stopped run could not record),
// and each user holds a few at most. A mount whose holding process is gone (at once
// when it ends), or that was held too long, is given back without being asked. Every failure
// becomes a reply text, and every refusal a line in the log; no request ends the process.

#include "core/util/Clock.hpp"
#include "helper-protocol/HelperSocket.hpp"
#include "helper-protocol/SnapshotHelperProtocol.hpp"
#include "helper/HelperPlaces.hpp"
#include "helper/MountRecord.hpp"
#include "helper/ReadPlan.hpp"
#include "helper/SnapshotSystem.hpp"
#include "helper/TrustedFolder.hpp"
#include "platform/files/FileDescriptor.hpp"

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tandrel {

class Helper {
public:
    static constexpr std::string_view notRootText =
        "TandrelHelper runs only as the installed helper.\n";
    static constexpr std::string_view notASnapshotText =
        "That is not a snapshot this helper mounts.";
    static constexpr std::string_view noFolderText =
        "The helper could not make a folder to mount into: ";
    static constexpr std::string_view notAFolderText = "That is not a folder this helper mounted.";
    static constexpr std::string_view callerGoneText =
        "The process that asked is gone, so nothing was mounted for it.";
    // Snapshots one user may hold mounted at once.
    static constexpr std::size_t maximumSnapshotsPerUser = 2;
    static constexpr std::string_view tooManyText =
        "This user already holds 2 mounted snapshots, as many as the helper mounts for one "
        "user at a time; the next is mounted once one of them is given back.";
    // How long a mount may be held before the helper gives it back unasked: longer than
    // any one backup should take, short enough that a forgotten one does not pin its
    // snapshots' space for good.
    static constexpr std::chrono::hours longestHold{72};
    // Said when the user's mounts at the limit include ones given back but still open.
    static constexpr std::string_view stillOpenText =
        "This user already holds 2 snapshots, as many as the helper mounts for one user at a "
        "time, and some of them were given back but are still open in a process; the next is "
        "mounted once those processes have closed them.";
    // How long one mount may take to make, well within the time a caller waits for it.
    static constexpr std::chrono::seconds longestMount{90};
    // How long giving back, or a user at the limit, waits for a deleted snapshot that
    // nothing holds to go.
    static constexpr std::chrono::milliseconds settleTime{1500};

    // The refusal for a volume on a file system that keeps no snapshots.
    static std::string notBTRFSText(const std::string& volume, const std::string& kind);
    // The sentence a mount ends with when it takes longer than `limit`.
    static std::string tooSlowText(const std::string& snapshot, std::chrono::seconds limit);

    // Works through `system`, which must outlive it.
    Helper(HelperPlaces places, SnapshotSystem& system, const Clock& clock = Clock::system(),
           std::chrono::seconds holdLimit = longestHold,
           std::chrono::seconds mountLimit = longestMount);

    SnapshotHelperProtocol::Reply handle(const SnapshotHelperProtocol::Request& request,
                                         const PeerCredentials& caller);

    // A folder (with the places read live) and no error, or no folder and an error. The
    // view to read waits for `takeView`. Only counting the caller's mounts waits for
    // another request of the same user; nothing waits for a mount being made.
    SnapshotHelperProtocol::Reply mount(std::string_view snapshot, const PeerCredentials& caller);
    // The view of the mount just made at `folder`, handed over once; nothing when none
    // waits. Whoever holds it holds its mounts; its snapshots count against their owner
    // until nothing of them remains.
    FileDescriptor takeView(const std::string& folder);
    // Holds the mount just handed over at `folder` on `connection`, which stays open
    // meanwhile: blocks until the mount is given back, which shuts the connection before
    // the view's namespace goes, so that its caller knows the view is lost. The end of
    // the process that asked (`caller.pid`) gives it back at once. Returns at once when
    // the mount is given back already.
    void holdUntilGivenBack(const std::string& folder, const HelperSocket& connection,
                            const PeerCredentials& caller);
    // No error once unmounted and its snapshots deleted. With `unasked` (why, ending a
    // log line's clause), it is the helper's own clean-up of the mount it made for
    // `caller`, and logged as that.
    SnapshotHelperProtocol::Reply unmount(std::string_view folder, const PeerCredentials& caller,
                                          std::optional<std::string> unasked = std::nullopt);
    SnapshotHelperProtocol::Reply version() const;

    // Gives back every mount whose holder is gone or that was held too long.
    void giveBackAbandoned();
    // Whether the store holds any mount's entry (one being made or given back too).
    bool holdsMounts() const;
    // At start, before anyone is served: gives back every mount an earlier run made
    // (no view outlives the run that held its namespace; one an earlier version mounted
    // in the system's table is unmounted there), and removes empty mount folders that
    // no record names.
    void removeLeftovers();

    // The mount root (mode 0711: passed through, never listed), made with any missing
    // folders above it (0755) when it is missing, and checked with every folder on the
    // way; throws TrustedFolderError.
    TrustedFolder prepareMountRoot() const;

private:
    enum class Sweep { abandoned, atStart };
    // Serialises counting, and giving back, one user's mounts, so the count of them holds.
    // Never held while a mount is made.
    std::mutex& lockFor(uid_t user);
    // The mounts of `owner` (all owners when none) that `sweep` finds given up, given
    // back; the caller holds the lock of `owner` when one is named.
    void sweep(Sweep sweep, std::optional<uid_t> owner);
    // The store, made as a subvolume of its own where there is none, so that snapshots
    // of the volume show it as one empty folder: neither the records nor the
    // snapshots in it are ever part of what a backup reads. Throws TrustedFolderError.
    void makeStore() const;
    bool isAbandoned(const MountRecord& record, Sweep sweep);
    // What stands for the record of a mount of `owner` whose own cannot be read.
    MountRecord unreadable(uid_t owner) const;
    // The user in whose folder the mount folder `id` is; nothing when none is.
    std::optional<uid_t> ownerByPlace(const std::string& id) const;
    // Whether the store entry was made (or last changed) longer ago than a mount may
    // be held.
    bool heldTooLong(const TrustedFolder& entry) const;
    // Takes the mount `id` apart: the mounts, the snapshots its record names (only
    // those), the record and the folders. Nothing when all is gone, else why not; the
    // record then stays, marked given back, for a later sweep to finish.
    std::optional<std::string> giveBack(const TrustedFolder& store, const std::string& id,
                                        MountRecord record);
    // Deletes every subvolume in the store entry `id`, then its record and the entry;
    // nothing when all is gone, else why not (the record then stays).
    std::optional<std::string> emptyEntry(const TrustedFolder& store, const TrustedFolder& entry,
                                          const std::string& id);
    // Mounts what the plan of a fresh mount `id` for `caller` holds; nothing when done,
    // else why not. Places below the volume the caller could reach that could be
    // neither snapshotted nor read as they are go into `leftOut`, each with why (and
    // those only counted into its count); those gone meanwhile are simply not there.
    // `mounted` is the table of mounts it is planned from; past `deadline` it ends with
    // the sentence that says so.
    struct LeftOut {
        std::vector<ReadPlan::Left> places;
        std::size_t unnamed = 0;
        std::vector<SnapshotHelperProtocol::Counted> counted;  // of `unnamed`
    };
    std::optional<std::string> makeMount(const TrustedFolder& entry, const TrustedFolder& folders,
                                         const std::string& id, const PeerCredentials& caller,
                                         const std::vector<Mount>& mounted,
                                         std::chrono::steady_clock::time_point deadline,
                                         MountRecord& record, LeftOut& leftOut);
    // Whether something of a snapshot `record` names, deleted, still remains (held open)
    // once the file system has been asked to take apart what nothing holds; with `wait`,
    // given settleTime to go.
    bool lingers(const TrustedFolder& entry, const MountRecord& record, bool wait);
    // The mounts of `owner` in the store: all that count against them (being made, held,
    // or given back with something of them still open), and of those the ones given back.
    // Entries given back of which nothing remains are removed on the way.
    struct Held {
        std::size_t all = 0;
        std::size_t lingering = 0;
    };
    Held heldBy(const TrustedFolder& store, const TrustedFolder& folders, uid_t owner);
    // Whether the mount `id` is being made: no sweep or give-back touches it meanwhile.
    bool isBuilding(const std::string& id);
    // Whether the store entry `id` is known to be a mount of someone other than `owner`,
    // from its record read or written before (a record's owner never changes, and an id
    // is never used again): counting or sweeping one user's mounts then reads no other
    // user's record, however many places it names.
    bool isKnownOthers(const std::string& id, uid_t owner);
    void noteOwner(const std::string& id, uid_t owner);

    HelperPlaces places_;
    SnapshotSystem& system_;
    const Clock& clock_;
    std::chrono::seconds holdLimit_;
    std::chrono::seconds mountLimit_;
    std::mutex locksLock_;
    std::map<uid_t, std::unique_ptr<std::mutex>> locks_;
    // By mount id: the holder of each held mount; the views not yet handed to their
    // callers; the connection each held one was handed over on, with what wakes its
    // holding thread; and the mounts being made.
    struct Watch {
        int connection;
        int wake;
    };
    std::mutex viewsLock_;
    std::map<std::string, Holder> holders_;
    std::map<std::string, FileDescriptor> views_;
    std::map<std::string, Watch> watches_;
    std::set<std::string> building_;
    std::map<std::string, uid_t> owners_;  // of the store's entries, as far as known
};

}  // namespace tandrel
