// Giving mounts back: taking one apart, counting what each user holds, and the sweeps
// that give back what was abandoned or left by an earlier run.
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

std::optional<std::string> Helper::giveBack(const TrustedFolder& store, const std::string& id,
                                            MountRecord record) {
    {
        // The view's namespace goes first, whatever stays for a later sweep, and with it
        // every mount in it: whoever still holds the view sees its top alone from now on.
        // Its caller is told before, by its connection's end, so that nothing read after
        // can pass for the whole snapshot.
        const std::lock_guard hold(viewsLock_);
        if (const auto watch = watches_.find(id); watch != watches_.end()) {
            ::shutdown(watch->second.connection, SHUT_RDWR);
            (void)!::eventfd_write(watch->second.wake, 1);
            watches_.erase(watch);
        }
        holders_.erase(id);
        views_.erase(id);
    }
    std::optional<TrustedFolder> folders;
    std::optional<TrustedFolder> entry;
    try {
        folders = openIfThere(places_, places_.userFolder(record.owner));
        entry = openIfThere(places_, places_.storeEntry(id));
    } catch (const TrustedFolderError& error) {
        return std::string(error.what());
    }
    // A mount an earlier version made in the system's own table.
    if (folders && system_.isMountPoint(folders->fd(), id)) {
        const auto unmounted = system_.unmount(folders->fd(), id);
        if (unmounted.kind == SnapshotSystem::Unmounted::Kind::failed) return unmounted.text;
    }
    // Unmounted: from here on it is no longer the owner's, even if a snapshot stays.
    if (entry && !record.givenBack) {
        record.givenBack = true;
        try {
            record.writeIn(*entry);
        } catch (const TrustedFolderError& error) {
            return std::string(error.what());
        }
    }
    if (entry) {
        // What the record names, and only while it is the very subvolume made.
        for (auto made = record.snapshots.rbegin(); made != record.snapshots.rend(); ++made)
            if (!made->subvolume.empty())
                if (auto left = system_.deleteSnapshot(entry->fd(), made->name, made->subvolume))
                    return left;
        // A snapshot deleted while a descriptor of its caller's (or of a process it
        // passed one to) still holds something of it keeps its space until that closes:
        // its record stays, given back, and counts against its owner until nothing of it
        // remains, whatever the owner does with descriptors.
        if (lingers(*entry, record, true)) {
            if (folders) folders->removeFolder(id);
            return std::nullopt;
        }
        if (auto left = emptyEntry(store, *entry, id)) return left;
    }
    if (folders) folders->removeFolder(id);
    return std::nullopt;
}

bool Helper::lingers(const TrustedFolder& entry, const MountRecord& record, bool wait) {
    const auto remains = [&] {
        return std::any_of(record.snapshots.begin(), record.snapshots.end(),
                           [&](const MountRecord::Made& made) {
                               return !made.subvolume.empty() &&
                                      system_.subvolumeRemains(entry.fd(), made.subvolume);
                           });
    };
    if (!remains()) return false;
    // Deleted and held by nothing, a snapshot is taken apart within moments once the file
    // system is asked to; held, it stays.
    system_.settle(entry.fd());
    const auto until =
        std::chrono::steady_clock::now() + (wait ? settleTime : std::chrono::milliseconds(0));
    for (;;) {
        if (!remains()) return false;
        if (std::chrono::steady_clock::now() >= until) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

Helper::Held Helper::heldBy(const TrustedFolder& store, const TrustedFolder& folders, uid_t owner) {
    Held held;
    struct Lingering {
        std::string id;
        TrustedFolder entry;
        MountRecord record;
    };
    std::vector<Lingering> lingering;
    for (const std::string& name : store.names()) {
        if (!SnapshotMount::isFolderName(name) || isKnownOthers(name, owner)) continue;
        auto other = openIfThere(places_, places_.storeEntry(name));
        if (!other) continue;
        auto theirs = MountRecord::readIn(*other);
        if (theirs) noteOwner(name, theirs->owner);
        struct stat status {};
        // One whose record cannot be read is the owner's by its mount folder's place.
        if (theirs ? theirs->owner != owner
                   : !SystemCalls::statusAt(folders.fd(), name.c_str(), status))
            continue;
        ++held.all;
        // Given back, it stays in the store only while something of it remains.
        if (theirs && theirs->givenBack)
            lingering.push_back({name, std::move(*other), std::move(*theirs)});
    }
    // At the limit, a view closed just before is given a moment to go.
    const auto until = std::chrono::steady_clock::now() + settleTime;
    for (bool first = true; !lingering.empty(); first = false) {
        for (auto one = lingering.begin(); one != lingering.end();) {
            if (lingers(one->entry, one->record, false)) {
                ++one;
                continue;
            }
            emptyEntry(store, one->entry, one->id);
            --held.all;
            one = lingering.erase(one);
        }
        if (held.all < maximumSnapshotsPerUser || std::chrono::steady_clock::now() >= until) break;
        if (!first) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    held.lingering = lingering.size();
    return held;
}

std::optional<std::string> Helper::emptyEntry(const TrustedFolder& store,
                                              const TrustedFolder& entry, const std::string& id) {
    const std::string recordName(MountRecord::fileName);
    const std::string unfinished = recordName + ".new";
    // The store is the helper's own (root's, closed to everyone else): a subvolume left
    // in an entry is one it made and could not record, or whose record named it
    // before it was made.
    for (const std::string& name : entry.names()) {
        if (name == recordName || name == unfinished) continue;
        if (const auto subvolume = system_.subvolumeID(entry.fd(), name))
            if (auto left = system_.deleteSnapshot(entry.fd(), name, *subvolume)) return left;
    }
    // The record goes last, so that a failure above leaves it for a later sweep.
    SystemCalls::removeAt(entry.fd(), unfinished.c_str());
    SystemCalls::removeAt(entry.fd(), recordName.c_str());
    if (!store.removeFolder(id))
        return entry.path() + " holds something the helper did not make, so it was left.";
    const std::lock_guard hold(viewsLock_);
    owners_.erase(id);
    return std::nullopt;
}

void Helper::makeStore() const {
    const auto slash = places_.snapshotStore.rfind('/');
    const std::string above = slash == 0 ? "/" : places_.snapshotStore.substr(0, slash);
    const std::string name = places_.snapshotStore.substr(slash + 1);
    const TrustedFolder parent =
        TrustedFolder::open(places_.trustedTop, above, places_.owner, std::nullopt);
    struct stat status {};
    if (SystemCalls::statusAt(parent.fd(), name.c_str(), status)) return;
    if (auto why = system_.makeSubvolume(parent.fd(), name, 0700)) throw TrustedFolderError(*why);
}

bool Helper::isAbandoned(const MountRecord& record, Sweep sweep) {
    if (record.givenBack || record.holder.isGone()) return true;
    const double held = clock_.now().unixTime() - record.madeAt;
    if (held > static_cast<double>(holdLimit_.count())) return true;
    if (sweep != Sweep::atStart) return false;
    // At start, a mount the helper was stopped in the middle of making, whose caller
    // never heard of it, is given back.
    if (!record.mounted) return true;
    // At start, every other mount is given back too: each view lived in a namespace held
    // by the run that made it, gone with it, and one an earlier version mounted in the
    // system's own table is given back from there.
    return true;
}

void Helper::sweep(Sweep kind, std::optional<uid_t> owner) {
    const auto store = openForCleanUp(places_, places_.snapshotStore, "earlier snapshots");
    if (!store) return;
    for (const std::string& id : store->names()) {
        if (!SnapshotMount::isFolderName(id)) {
            if (kind == Sweep::atStart && id != std::string(MountRecord::fileName))
                HelperLog::write("Left " + store->path() + "/" + id +
                                 " alone: the helper did not make it");
            continue;
        }
        if (isBuilding(id) || (owner && isKnownOthers(id, *owner))) continue;
        const auto entry =
            openForCleanUp(places_, places_.storeEntry(id), store->path() + "/" + id);
        auto record = entry ? MountRecord::readIn(*entry) : std::nullopt;
        if (record) noteOwner(id, record->owner);
        // One whose record cannot be read (written by an earlier version, or damaged)
        // is known by the mount folder it was made in: given back at start, when no
        // holder can be told, and otherwise once held longer than any mount may be.
        const auto placed = !record && entry && !owner ? ownerByPlace(id) : std::nullopt;
        if (placed) {
            const std::lock_guard guard(lockFor(*placed));
            if (MountRecord::readIn(*entry) || (kind != Sweep::atStart && !heldTooLong(*entry)))
                continue;
            const std::string what = "the mount " + id + " of user " + std::to_string(*placed) +
                                     ", whose record could not be read";
            if (auto left = giveBack(*store, id, unreadable(*placed))) {
                HelperLog::write("Could not give back " + what + ": " + *left);
            } else {
                HelperLog::write("Gave back " + what);
            }
            continue;
        }
        if (!record) {
            // An entry without a record (the helper stopped just after making it) is
            // its own leftover, whatever it holds; only at start, when no mount is
            // being made.
            if (kind != Sweep::atStart || !entry) continue;
            if (auto left = emptyEntry(*store, *entry, id)) {
                HelperLog::write("Could not remove " + entry->path() +
                                 ", left without a record by an earlier run: " + *left);
            } else {
                HelperLog::write("Removed " + entry->path() +
                                 ", left without a record by an earlier run");
            }
            continue;
        }
        if (owner && record->owner != *owner) continue;
        // The owner's lock is held already when the sweep is for one owner.
        std::unique_lock<std::mutex> guard;
        if (!owner) guard = std::unique_lock(lockFor(record->owner));
        if (!owner) record = MountRecord::readIn(*entry);
        // Reserved meanwhile by a mount that is being made now.
        if (!owner && isBuilding(id)) continue;
        if (!record || !isAbandoned(*record, kind)) continue;
        // Given back already, and still held open: nothing to do until it is closed.
        if (record->givenBack && lingers(*entry, *record, false)) continue;
        const std::string what = "the snapshot " + record->snapshot + " of user " +
                                 std::to_string(record->owner) + " (held by process " +
                                 std::to_string(record->holder.pid) + ")";
        // Given back before (and logged then): what goes now is what remained of it,
        // once nothing holds it.
        if (record->givenBack) {
            if (auto left = giveBack(*store, id, *record)) {
                HelperLog::write("Could not remove what remained of " + what +
                                 ", given back before: " + *left);
            } else {
                HelperLog::write("Removed what remained of " + what +
                                 ", given back before, now that nothing holds it open");
            }
            continue;
        }
        const std::string why =
            record->holder.isGone()                      ? "its holder is gone"
            : kind == Sweep::atStart && !record->mounted ? "the helper stopped while making it"
            : kind == Sweep::atStart && clock_.now().unixTime() - record->madeAt <=
                                            static_cast<double>(holdLimit_.count())
                ? "the helper started again, and no mount outlives the run that made it"
                : "held longer than the helper allows";
        if (auto left = giveBack(*store, id, *record)) {
            HelperLog::write("Could not give back " + what + ", " + why + ": " + *left);
        } else {
            HelperLog::write("Gave back " + what + ": " + why);
        }
    }
}

MountRecord Helper::unreadable(uid_t owner) const {
    // Nothing of it is known but whose it is: every subvolume in its entry is the
    // helper's own, and is deleted as one it could not record.
    return MountRecord{owner, Holder{}, {}, clock_.now().unixTime(), {}, {}, false, true};
}

std::optional<uid_t> Helper::ownerByPlace(const std::string& id) const {
    const auto root = openForCleanUp(places_, places_.mountRoot, "earlier mount folders");
    if (!root) return std::nullopt;
    for (const std::string& user : root->names()) {
        if (user.empty() || user.size() > 10 ||
            user.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const auto owner = static_cast<uid_t>(std::stoul(user));
        if (std::to_string(owner) != user) continue;
        const auto folders =
            openForCleanUp(places_, places_.userFolder(owner), "the mount folders of user " + user);
        struct stat status {};
        if (folders && SystemCalls::statusAt(folders->fd(), id.c_str(), status)) return owner;
    }
    return std::nullopt;
}

bool Helper::isBuilding(const std::string& id) {
    const std::lock_guard hold(viewsLock_);
    return building_.contains(id);
}

bool Helper::isKnownOthers(const std::string& id, uid_t owner) {
    const std::lock_guard hold(viewsLock_);
    const auto known = owners_.find(id);
    return known != owners_.end() && known->second != owner;
}

void Helper::noteOwner(const std::string& id, uid_t owner) {
    const std::lock_guard hold(viewsLock_);
    owners_.insert_or_assign(id, owner);
}

bool Helper::heldTooLong(const TrustedFolder& entry) const {
    struct stat status {};
    if (!SystemCalls::status(entry.fd(), status)) return false;
    const double made = static_cast<double>(status.st_ctim.tv_sec);
    return clock_.now().unixTime() - made > static_cast<double>(holdLimit_.count());
}

void Helper::giveBackAbandoned() {
    sweep(Sweep::abandoned, std::nullopt);
}

bool Helper::holdsMounts() const {
    try {
        const auto store = openIfThere(places_, places_.snapshotStore);
        if (!store) return false;
        const auto names = store->names();
        return std::any_of(names.begin(), names.end(), [](const std::string& name) {
            return SnapshotMount::isFolderName(name);
        });
    } catch (const TrustedFolderError&) {
        // A store that fails the checks is not known to be empty.
        return true;
    }
}

void Helper::removeLeftovers() {
    sweep(Sweep::atStart, std::nullopt);
    const auto root = openForCleanUp(places_, places_.mountRoot, "earlier mount folders");
    if (!root) return;
    for (const std::string& user : root->names()) {
        const auto folders = openForCleanUp(places_, places_.mountRoot + "/" + user,
                                            "the mount folders of user " + user);
        if (!folders) continue;
        for (const std::string& id : folders->names()) {
            struct stat status {};
            if (!SnapshotMount::isFolderName(id) || system_.isMountPoint(folders->fd(), id) ||
                SystemCalls::statusAt(AT_FDCWD, places_.storeEntry(id).c_str(), status))
                continue;
            if (folders->removeFolder(id))
                HelperLog::write("Removed the mount folder " + folders->path() + "/" + id +
                                 ", where nothing was mounted any more");
        }
    }
}

}  // namespace tandrel
