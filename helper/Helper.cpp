// Serving requests: the version, a mount asked for and made, handing its view over and
// holding it until it is given back, and an unmount.
#include "helper/Helper.hpp"

#include "core/model/SnapshotMount.hpp"
#include "helper-protocol/SnapshotHelper.hpp"
#include "helper/HelperFolders.hpp"
#include "helper/HelperLog.hpp"
#include "helper/HelperReplies.hpp"
#include "helper/ReadPlan.hpp"
#include "platform/files/SystemCalls.hpp"
#include "platform/uuid/UUID.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>

namespace tandrel {

using namespace helperReplies;
using namespace helperFolders;
using SnapshotHelperProtocol::Reply;
using SnapshotHelperProtocol::Request;

std::string Helper::notBTRFSText(const std::string& volume, const std::string& kind) {
    return volume + " is on " +
           (kind.empty() ? std::string("a file system that could not be told") : kind) +
           ", not on btrfs, so there is no snapshot of it for the helper to mount.";
}

std::string Helper::tooSlowText(const std::string& snapshot, std::chrono::seconds limit) {
    return "Mounting the snapshot " + snapshot + " took longer than the " +
           std::to_string(limit.count()) +
           " seconds the helper gives one mount, so it was stopped and nothing was mounted.";
}

Helper::Helper(HelperPlaces places, SnapshotSystem& system, const Clock& clock,
               std::chrono::seconds holdLimit, std::chrono::seconds mountLimit)
    : places_(std::move(places)),
      system_(system),
      clock_(clock),
      holdLimit_(holdLimit),
      mountLimit_(mountLimit) {}

Reply Helper::handle(const Request& request, const PeerCredentials& caller) {
    if (request.method != Request::Method::version &&
        request.speaks.value_or("1") != SnapshotHelper::version) {
        const std::string speaks = request.speaks.value_or("1");
        return refused(caller,
                       "to " + std::string(SnapshotHelperProtocol::methodName(request.method)),
                       "it speaks version " + HelperLog::quoted(speaks) + " of the protocol",
                       SnapshotHelperProtocol::versionMismatch(SnapshotHelper::version, speaks));
    }
    switch (request.method) {
        case Request::Method::mount:
            return mount(request.argument, caller);
        case Request::Method::unmount:
            return unmount(request.argument, caller);
        case Request::Method::version:
            HelperLog::write("Told " + HelperLog::who(caller) + " the protocol's version");
            return version();
    }
    return version();
}

TrustedFolder Helper::prepareMountRoot() const {
    TrustedFolder root =
        TrustedFolder::open(places_.trustedTop, places_.mountRoot, places_.owner, 0755);
    // Each user passes through it to their own folder, but no one lists it: which
    // accounts use the helper is no one else's business. An earlier run's 0755 too.
    if (const int error = SystemCalls::changeMode(root.fd(), 0711); error != 0)
        throw TrustedFolderError(places_.mountRoot + " could not be closed to listing (" +
                                 SystemCalls::errorText(error) + ").");
    return root;
}

std::mutex& Helper::lockFor(uid_t user) {
    const std::lock_guard guard(locksLock_);
    auto& lock = locks_[user];
    if (!lock) lock = std::make_unique<std::mutex>();
    return *lock;
}

Reply Helper::mount(std::string_view snapshot, const PeerCredentials& caller) {
    const std::string request = "to mount " + HelperLog::quoted(snapshot);
    if (!SnapshotMount::isSnapshotName(snapshot))
        return refused(caller, request, "not a snapshot name", notASnapshotText);
    // Checked before anything is made: a volume of another kind has no snapshot to take.
    if (const std::string kind = system_.fileSystemOf(places_.dataVolume); kind != "btrfs") {
        const std::string text = notBTRFSText(places_.dataVolume, kind);
        return refused(caller, request, text, text);
    }
    const auto holder = Holder::of(caller.pid);
    if (!holder) return refused(caller, request, "the process is gone", callerGoneText);

    const std::string id = UUID::random().uuidString();
    std::optional<TrustedFolder> store;
    std::optional<TrustedFolder> entry;
    std::optional<TrustedFolder> folders;
    MountRecord record{caller.uid, *holder, std::string(snapshot), clock_.now().unixTime(), {}, {},
                       false,      false};
    {
        // Held only while the mount is counted and its entry made, so that the count holds;
        // the mount itself is made without it, and nothing else waits for it.
        const std::lock_guard guard(lockFor(caller.uid));
        sweep(Sweep::abandoned, caller.uid);
        try {
            prepareMountRoot();
            makeStore();
            // Snapshots are made in the store, so it is checked like the root.
            store.emplace(TrustedFolder::open(places_.trustedTop, places_.snapshotStore,
                                              places_.owner, 0700));
            folders.emplace(TrustedFolder::open(places_.trustedTop, places_.userFolder(caller.uid),
                                                places_.owner, 0700));
            folders->letInOnly(caller.uid);
            const Held held = heldBy(*store, *folders, caller.uid);
            if (held.all >= maximumSnapshotsPerUser)
                return refused(caller, request,
                               held.lingering == 0 ? "already holds the most snapshots"
                                                   : "already holds the most snapshots, " +
                                                         std::to_string(held.lingering) +
                                                         " of them given back but still open",
                               held.lingering == 0 ? tooManyText : stillOpenText);
            store->makeFolder(id, 0700);
            entry.emplace(TrustedFolder::open(places_.trustedTop, places_.storeEntry(id),
                                              places_.owner, std::nullopt));
            record.writeIn(*entry);
            noteOwner(id, caller.uid);
            folders->makeFolder(id, 0755);
        } catch (const TrustedFolderError& error) {
            HelperLog::write("Could not mount for " + HelperLog::who(caller) + ": " + error.what());
            if (entry) giveBack(*store, id, record);
            return failed(std::string(noFolderText) + error.what());
        }
        const std::lock_guard hold(viewsLock_);
        building_.insert(id);
    }
    const auto built = [&] {
        const std::lock_guard hold(viewsLock_);
        building_.erase(id);
    };

    LeftOut leftOut;
    FileDescriptor view;
    std::optional<std::string> why;
    std::exception_ptr thrown;
    const auto deadline = std::chrono::steady_clock::now() + mountLimit_;
    // Built on a thread of its own, in a mount namespace of its own (no mount of it
    // enters the system's table, where every account reads it and all share its limits)
    // and with its root in the mount's empty store entry, so that the thread's own table,
    // which every account reads too, lists none of it. The view is a copy of what was
    // built, in no namespace at all; what was built goes with the thread.
    try {
        std::thread([&] {
            try {
                why = system_.isolate();
                if (why) return;
                const std::vector<Mount> mounted = system_.mounts();
                // Opened again in the view's namespace, where its mounts go.
                const TrustedFolder own = TrustedFolder::open(
                    places_.trustedTop, places_.userFolder(caller.uid), places_.owner, 0700);
                why = system_.conceal(entry->fd());
                if (!why)
                    why = makeMount(*entry, own, id, caller, mounted, deadline, record, leftOut);
                if (!why) why = system_.seal(own.fd(), id, view);
            } catch (const TrustedFolderError& error) {
                why = error.what();
            } catch (...) {
                thrown = std::current_exception();
            }
        }).join();
    } catch (const std::system_error& error) {
        // No thread to build it on (the system is out of them for a moment).
        why = "The snapshot could not be given a place of its own to be mounted in (" +
              std::string(error.what()) + ").";
    }
    if (!why && !thrown) {
        const std::lock_guard hold(viewsLock_);
        holders_.insert_or_assign(id, *holder);
        views_[id] = std::move(view);
    }
    // A view not made whole goes before its snapshots are deleted, and the mount is
    // taken apart before any sweep may look at it.
    view.reset();
    if (thrown) {
        giveBack(*store, id, record);
        built();
        std::rethrow_exception(thrown);
    }
    if (why) {
        if (const auto left = giveBack(*store, id, record))
            HelperLog::write("Could not take apart the failed mount " + id + ": " + *left);
        built();
        HelperLog::write("Could not mount for " + HelperLog::who(caller) + ": " +
                         HelperLog::quoted(*why));
        return failed(std::move(*why));
    }
    built();
    const std::string folder = places_.userFolder(caller.uid) + "/" + id;
    HelperLog::write(
        "Mounted the snapshot " + record.snapshot + " of " + places_.dataVolume + " for " +
        HelperLog::who(caller) + " at " + folder +
        (record.live.empty() ? std::string() : "; read as they are: " + joinedPlaces(record.live)) +
        (leftOut.places.empty() ? std::string() : "; left out: " + joinedPlaces(leftOut.places)) +
        (leftOut.unnamed == 0 ? std::string()
                              : "; left out without a name: " + std::to_string(leftOut.unnamed)));
    // Named while the reply has room in the order a person finds what matters by.
    ReadPlan::orderForNaming(leftOut.places);
    Reply reply{folder, std::nullopt, std::nullopt, record.live};
    for (ReadPlan::Left& left : leftOut.places) {
        reply.leftOut.push_back(std::move(left.source));
        reply.leftOutWhy.push_back(left.why);
    }
    reply.moreLeftOut = leftOut.unnamed;
    reply.leftOutCounted = std::move(leftOut.counted);
    return SnapshotHelperProtocol::fitted(std::move(reply));
}

Reply Helper::unmount(std::string_view folder, const PeerCredentials& caller,
                      std::optional<std::string> unasked) {
    const std::string request = "to unmount " + HelperLog::quoted(folder);
    // The helper's own clean-up is logged as such, never as a request of the user's.
    const auto refused = [&](const PeerCredentials& who, const std::string& asked,
                             std::string_view why, std::string_view reply) {
        if (!unasked) return tandrel::refused(who, asked, why, reply);
        HelperLog::write("Did not give back " + HelperLog::quoted(folder) + " of " +
                         HelperLog::who(who) + ", " + *unasked + ": " + std::string(why));
        return failed(std::string(reply));
    };
    const auto named = SnapshotMount::mountFolderOf(folder, places_.mountRoot);
    // Root may give back anyone's mount; everyone else only their own.
    if (!named || (caller.uid != 0 && named->user != caller.uid))
        return refused(caller, request, "not a mount folder of theirs", notAFolderText);

    if (isBuilding(named->id))
        return refused(caller, request, "that mount is still being made", notAFolderText);
    const std::lock_guard guard(lockFor(named->user));
    std::optional<TrustedFolder> store;
    std::optional<TrustedFolder> entry;
    try {
        store = openIfThere(places_, places_.snapshotStore);
        if (store) entry = openIfThere(places_, places_.storeEntry(named->id));
    } catch (const TrustedFolderError& error) {
        HelperLog::write("Could not unmount for " + HelperLog::who(caller) + ": " + error.what());
        return failed(error.what());
    }
    auto record = entry ? MountRecord::readIn(*entry) : std::nullopt;
    // A mount whose record cannot be read is still given back to the owner of the
    // folder it was made in: they hold it, and it counts against them until then.
    if (!record && entry) {
        struct stat status {};
        const auto folders =
            openForCleanUp(places_, places_.userFolder(named->user),
                           "the mount folders of user " + std::to_string(named->user));
        if (folders && SystemCalls::statusAt(folders->fd(), named->id.c_str(), status))
            record = unreadable(named->user);
    }
    if (!record || record->givenBack)
        return refused(caller, request, "the helper has no record of such a mount", notAFolderText);
    if (record->owner != named->user)
        return refused(caller, request,
                       "the mount belongs to user " + std::to_string(record->owner),
                       notAFolderText);

    const std::string of = "the snapshot " + record->snapshot + " of user " +
                           std::to_string(record->owner) + " (held by process " +
                           std::to_string(record->holder.pid) + ") at " + std::string(folder) +
                           (unasked ? ", " + *unasked : ", asked by " + HelperLog::who(caller));
    if (auto left = giveBack(*store, named->id, *record)) {
        HelperLog::write("Could not give back " + of + ": " + *left);
        return failed(std::move(*left));
    }
    HelperLog::write("Unmounted and deleted " + of);
    return Reply{};
}

FileDescriptor Helper::takeView(const std::string& folder) {
    const auto named = SnapshotMount::mountFolderOf(folder, places_.mountRoot);
    if (!named) return FileDescriptor();
    const std::lock_guard hold(viewsLock_);
    const auto view = views_.find(named->id);
    if (view == views_.end()) return FileDescriptor();
    FileDescriptor taken = std::move(view->second);
    views_.erase(view);
    return taken;
}

void Helper::holdUntilGivenBack(const std::string& folder, const HelperSocket& connection,
                                const PeerCredentials& caller) {
    const auto named = SnapshotMount::mountFolderOf(folder, places_.mountRoot);
    if (!named) return;
    // The process itself, whatever takes its id later; none once it has ended.
    FileDescriptor ended(static_cast<int>(::syscall(SYS_pidfd_open, caller.pid, 0)));
    const bool endedAlready = !ended.isOpen() && errno == ESRCH;
    const FileDescriptor wake(::eventfd(0, EFD_CLOEXEC));
    const int wakeError = errno;
    bool holderGone = false;
    {
        const std::lock_guard hold(viewsLock_);
        const auto holder = holders_.find(named->id);
        if (holder == holders_.end()) return;
        // An id taken by another process since is a holder gone.
        holderGone = endedAlready || (ended.isOpen() && holder->second.isGone());
        if (!holderGone && wake.isOpen())
            watches_.insert_or_assign(named->id, Watch{connection.fd(), wake.get()});
    }
    const auto giveBackIfGone = [&] {
        const std::lock_guard guard(lockFor(caller.uid));
        sweep(Sweep::abandoned, caller.uid);
    };
    if (holderGone) return giveBackIfGone();
    if (!wake.isOpen()) {
        // Nothing could wake this thread once the mount is given back: it is given back
        // now, while its caller can still be told.
        HelperLog::write("Gave back the mount " + named->id + " of " + HelperLog::who(caller) +
                         " at once: it could not be watched (" + SystemCalls::errorText(wakeError) +
                         ")");
        unmount(folder, caller, "as it could not be watched");
        return;
    }
    // Without a descriptor of the process (a kernel without them), the sweep finds its
    // end within a minute.
    pollfd watching[2] = {{wake.get(), POLLIN, 0}, {ended.get(), POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(watching, ended.isOpen() ? 2 : 1, -1);
        if (ready < 0 && errno != EINTR && errno != EAGAIN && errno != ENOMEM) break;
        if (ready <= 0) continue;
        if (watching[0].revents != 0) break;
        if (watching[1].revents != 0) {
            giveBackIfGone();
            break;
        }
    }
    // Given back by now, which ended the watch, unless waiting failed.
    const std::lock_guard hold(viewsLock_);
    if (const auto watch = watches_.find(named->id);
        watch != watches_.end() && watch->second.wake == wake.get())
        watches_.erase(watch);
}

Reply Helper::version() const {
    return Reply{std::nullopt, std::nullopt, std::string(SnapshotHelper::version), {}};
}

}  // namespace tandrel
