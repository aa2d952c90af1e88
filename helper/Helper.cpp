#include "helper/Helper.hpp"

#include "core/model/SnapshotMount.hpp"
#include "helper-protocol/SnapshotHelper.hpp"
#include "helper/HelperLog.hpp"
#include "helper/ReadPlan.hpp"
#include "platform/files/SystemCalls.hpp"
#include "platform/uuid/UUID.hpp"

#include <fcntl.h>

#include <algorithm>

namespace tandrel {
namespace {

using SnapshotHelperProtocol::Reply;
using SnapshotHelperProtocol::Request;

Reply failed(std::string text) {
    return Reply{std::nullopt, std::move(text), std::nullopt, {}};
}

// Logs why `caller` was turned away and gives the reply that says so.
Reply refused(const PeerCredentials& caller, const std::string& request, std::string_view why,
              std::string_view reply) {
    HelperLog::write("Refused " + HelperLog::who(caller) + " " + request + ": " + std::string(why));
    Reply refusal = failed(std::string(reply));
    refusal.refused = true;
    return refusal;
}

// The folder at `path`; nothing when it does not exist. Throws TrustedFolderError
// when it exists but fails the checks.
std::optional<TrustedFolder> openIfThere(const HelperPlaces& places, const std::string& path) {
    try {
        return TrustedFolder::open(places.trustedTop, path, places.owner, std::nullopt);
    } catch (const TrustedFolderError& error) {
        if (error.missing()) return std::nullopt;
        throw;
    }
}

// The folder at `path` for a clean-up; nothing when it is missing, or when it fails
// the checks, which is logged: what lies there is `leftAlone` then.
std::optional<TrustedFolder> openForCleanUp(const HelperPlaces& places, const std::string& path,
                                            const std::string& leftAlone) {
    try {
        return openIfThere(places, path);
    } catch (const TrustedFolderError& error) {
        HelperLog::write("Left " + leftAlone + " alone: " + error.what());
        return std::nullopt;
    }
}

// The places, the first few named (quoted: users name their own folders) and the rest
// counted, so that one line stays short whatever the layout.
std::string joinedPlaces(const std::vector<std::string>& places) {
    constexpr std::size_t named = 16;
    std::string text;
    for (std::size_t i = 0; i < places.size() && i < named; ++i)
        text += (text.empty() ? "" : ", ") + HelperLog::quoted(places[i]);
    if (places.size() > named) text += " and " + std::to_string(places.size() - named) + " more";
    return text;
}

}  // namespace

std::string Helper::notBTRFSText(const std::string& volume, const std::string& kind) {
    return volume + " is on " +
           (kind.empty() ? std::string("a file system that could not be told") : kind) +
           ", not on btrfs, so there is no snapshot of it for the helper to mount.";
}

Helper::Helper(HelperPlaces places, SnapshotSystem& system, const Clock& clock,
               std::chrono::seconds holdLimit)
    : places_(std::move(places)), system_(system), clock_(clock), holdLimit_(holdLimit) {}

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
    return TrustedFolder::open(places_.trustedTop, places_.mountRoot, places_.owner, 0755);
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

    const std::lock_guard guard(lockFor(caller.uid));
    sweep(Sweep::abandoned, caller.uid);
    const std::string id = UUID::random().uuidString();
    std::optional<TrustedFolder> store;
    std::optional<TrustedFolder> entry;
    std::optional<TrustedFolder> folders;
    MountRecord record{caller.uid, *holder, std::string(snapshot), clock_.now().unixTime(), {}, {},
                       false,      false};
    try {
        prepareMountRoot();
        makeStore();
        // Snapshots are made in the store, so it is checked like the root.
        store.emplace(
            TrustedFolder::open(places_.trustedTop, places_.snapshotStore, places_.owner, 0700));
        folders.emplace(TrustedFolder::open(places_.trustedTop, places_.userFolder(caller.uid),
                                            places_.owner, 0700));
        folders->letInOnly(caller.uid);
        std::size_t held = 0;
        for (const std::string& name : store->names()) {
            if (!SnapshotMount::isFolderName(name)) continue;
            const auto other = openIfThere(places_, places_.storeEntry(name));
            const auto theirs = other ? MountRecord::readIn(*other) : std::nullopt;
            if (theirs && theirs->owner == caller.uid && !theirs->givenBack) ++held;
        }
        if (held >= maximumSnapshotsPerUser)
            return refused(caller, request, "already holds the most snapshots", tooManyText);
        store->makeFolder(id, 0700);
        entry.emplace(TrustedFolder::open(places_.trustedTop, places_.storeEntry(id), places_.owner,
                                          std::nullopt));
        record.writeIn(*entry);
        folders->makeFolder(id, 0755);
    } catch (const TrustedFolderError& error) {
        HelperLog::write("Could not mount for " + HelperLog::who(caller) + ": " + error.what());
        if (entry) giveBack(*store, id, record);
        return failed(std::string(noFolderText) + error.what());
    }

    std::vector<std::string> leftOut;
    std::size_t leftOutUnnamed = 0;
    if (auto why = makeMount(*entry, *folders, id, caller, record, leftOut, leftOutUnnamed)) {
        if (const auto left = giveBack(*store, id, record))
            HelperLog::write("Could not take apart the failed mount " + id + ": " + *left);
        HelperLog::write("Could not mount for " + HelperLog::who(caller) + ": " +
                         HelperLog::quoted(*why));
        return failed(std::move(*why));
    }
    const std::string folder = places_.userFolder(caller.uid) + "/" + id;
    HelperLog::write(
        "Mounted the snapshot " + record.snapshot + " of " + places_.dataVolume + " for " +
        HelperLog::who(caller) + " at " + folder +
        (record.live.empty() ? std::string() : "; read as they are: " + joinedPlaces(record.live)) +
        (leftOut.empty() ? std::string() : "; left out: " + joinedPlaces(leftOut)) +
        (leftOutUnnamed == 0 ? std::string()
                             : "; left out without a name: " + std::to_string(leftOutUnnamed)));
    Reply reply{folder, std::nullopt, std::nullopt, record.live};
    reply.leftOut = std::move(leftOut);
    reply.moreLeftOut = leftOutUnnamed;
    return SnapshotHelperProtocol::fitted(std::move(reply));
}

std::optional<std::string> Helper::makeMount(const TrustedFolder& entry,
                                             const TrustedFolder& folders, const std::string& id,
                                             const PeerCredentials& caller, MountRecord& record,
                                             std::vector<std::string>& leftOut,
                                             std::size_t& leftOutUnnamed) {
    const auto nested = [this](const std::string& path, const ReadPlan::PassOver& passOver) {
        return system_.nestedSubvolumes(path, passOver);
    };
    // Root's mount holds everything; anyone else's only what they could reach as it is,
    // with nothing of another account's read as it is below folders frozen in the
    // snapshot. The snapshots go to the system's and the caller's own first.
    const auto judge = [&](const std::string& path) {
        const auto standing = system_.standingOf(places_.dataVolume, path, caller);
        const bool ours = standing.owner && (*standing.owner == 0 || *standing.owner == caller.uid);
        if (caller.uid == 0) return ReadPlan::Standing{true, ours, true};
        return ReadPlan::Standing{standing.reachable, ours, ours && !standing.othersOnTheWay};
    };
    const ReadPlan plan = ReadPlan::make(places_.dataVolume, system_.mounts(), nested,
                                         {places_.snapshotStore, places_.mountRoot}, judge);
    // One line for them all, however many.
    if (!plan.leftOut.empty())
        HelperLog::write(
            "Left out, past the most places a mount holds or another account's "
            "that may not be read as it is: " +
            joinedPlaces(plan.leftOut));
    leftOut = plan.leftOut;
    leftOutUnnamed = plan.leftOutUnnamed;
    if (leftOutUnnamed > 0)
        HelperLog::write("Left out " + std::to_string(leftOutUnnamed) +
                         " nested subvolumes whose places could not be told");
    const auto save = [&]() -> std::optional<std::string> {
        try {
            record.writeIn(entry);
            return std::nullopt;
        } catch (const TrustedFolderError& error) {
            return std::string(error.what());
        }
    };
    // The intent first: every snapshot's name is recorded before any is made, so that a
    // helper stopped in between finds them at its next start and deletes them.
    for (const ReadPlan::Item& item : plan.items)
        if (!item.live)
            record.snapshots.push_back({std::to_string(record.snapshots.size()), "", item.place});
    if (auto why = save()) return why;

    // What each place shows: its snapshot, itself as it is, or nothing at all (gone,
    // or left out with what lies in it).
    std::vector<std::optional<std::string>> sources;
    std::vector<std::string> unattached;
    std::vector<MountRecord::Made> made;
    std::size_t next = 0;
    // Every snapshot first, so that they are as close to one moment as can be.
    for (const ReadPlan::Item& item : plan.items) {
        if (item.live) {
            sources.emplace_back(item.source);
            continue;
        }
        const std::string name = record.snapshots[next++].name;
        const SnapshotSystem::Made snapshot = system_.snapshot(item.source, entry.fd(), name);
        if (snapshot.subvolume) {
            made.push_back({name, *snapshot.subvolume, item.place});
            sources.emplace_back(entry.path() + "/" + name);
        } else if (sources.empty()) {
            // Only the volume's own snapshot failing fails the mount.
            return snapshot.failure.text;
        } else if (snapshot.failure.gone) {
            HelperLog::write(
                "Passed over " + HelperLog::quoted(item.source) +
                ", gone before its snapshot: " + HelperLog::quoted(snapshot.failure.text));
            sources.emplace_back(std::nullopt);
        } else if (item.mayBeLive) {
            // A subvolume below the volume that cannot be snapshotted (one a user made
            // and the kernel will not let even this helper copy) is read as it is,
            // rather than costing everyone the snapshot of everything else.
            HelperLog::write("Read " + HelperLog::quoted(item.source) +
                             " as it is: " + HelperLog::quoted(snapshot.failure.text));
            sources.emplace_back(item.source);
        } else {
            // Another account's, in a mount made for someone else: left out rather than
            // read as it is under permissions frozen in the snapshot above it.
            HelperLog::write("Left out " + HelperLog::quoted(item.source) + ": " +
                             HelperLog::quoted(snapshot.failure.text));
            leftOut.push_back(item.source);
            sources.emplace_back(std::nullopt);
            unattached.push_back(item.place);
        }
    }
    record.snapshots = std::move(made);
    if (auto why = save()) return why;
    if (auto why = system_.attach(*sources.front(), folders.fd(), id, places_.dataVolume))
        return why->text;
    // Opened again now, so that it is the mounted snapshot's top and not the folder under it.
    const FileDescriptor top = SystemCalls::openAt(folders.fd(), id.c_str(),
                                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (!top.isOpen())
        return "The mounted snapshot could not be opened (" + SystemCalls::errorText(errno) + ").";
    const auto below = [](const std::string& place, const std::string& folder) {
        return place.starts_with(folder) && place.size() > folder.size() &&
               place[folder.size()] == '/';
    };
    std::vector<std::string> leftOutPlaces = std::move(unattached);
    for (std::size_t i = 1; i < plan.items.size(); ++i) {
        const ReadPlan::Item& item = plan.items[i];
        if (!sources[i]) continue;
        // What lies in a place left out is named with it.
        if (std::any_of(leftOutPlaces.begin(), leftOutPlaces.end(),
                        [&](const std::string& out) { return below(item.place, out); }))
            continue;
        const bool live = *sources[i] == item.source;
        const auto failure = system_.attach(*sources[i], top.get(), item.place, item.source);
        if (!failure) {
            if (live) record.live.push_back(item.source);
        } else if (failure->gone) {
            // Taken away before the snapshot above it was made: not there, as then.
            HelperLog::write(
                "Passed over " + HelperLog::quoted(item.source) +
                ", gone before the snapshot around it: " + HelperLog::quoted(failure->text));
        } else {
            // Neither snapshotted nor read: named, so the backup says so and no one takes
            // the empty folder in its place for what it held.
            HelperLog::write("Left out " + HelperLog::quoted(item.source) + ": " +
                             HelperLog::quoted(failure->text));
            leftOut.push_back(item.source);
            leftOutPlaces.push_back(item.place);
        }
    }
    record.mounted = true;
    return save();
}

Reply Helper::unmount(std::string_view folder, const PeerCredentials& caller) {
    const std::string request = "to unmount " + HelperLog::quoted(folder);
    const auto named = SnapshotMount::mountFolderOf(folder, places_.mountRoot);
    // Root may give back anyone's mount; everyone else only their own.
    if (!named || (caller.uid != 0 && named->user != caller.uid))
        return refused(caller, request, "not a mount folder of theirs", notAFolderText);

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
    const auto record = entry ? MountRecord::readIn(*entry) : std::nullopt;
    if (!record || record->givenBack)
        return refused(caller, request, "the helper has no record of such a mount", notAFolderText);
    if (record->owner != named->user)
        return refused(caller, request,
                       "the mount belongs to user " + std::to_string(record->owner),
                       notAFolderText);

    const std::string of = "the snapshot " + record->snapshot + " of user " +
                           std::to_string(record->owner) + " (held by process " +
                           std::to_string(record->holder.pid) + ") at " + std::string(folder) +
                           ", asked by " + HelperLog::who(caller);
    if (auto left = giveBack(*store, named->id, *record)) {
        HelperLog::write("Could not give back " + of + ": " + *left);
        return failed(std::move(*left));
    }
    HelperLog::write("Unmounted and deleted " + of);
    return Reply{};
}

Reply Helper::version() const {
    return Reply{std::nullopt, std::nullopt, std::string(SnapshotHelper::version), {}};
}

std::optional<std::string> Helper::giveBack(const TrustedFolder& store, const std::string& id,
                                            MountRecord record) {
    std::optional<TrustedFolder> folders;
    std::optional<TrustedFolder> entry;
    try {
        folders = openIfThere(places_, places_.userFolder(record.owner));
        entry = openIfThere(places_, places_.storeEntry(id));
    } catch (const TrustedFolderError& error) {
        return std::string(error.what());
    }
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
        if (auto left = emptyEntry(store, *entry, id)) return left;
    }
    if (folders) folders->removeFolder(id);
    return std::nullopt;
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

bool Helper::isAbandoned(const MountRecord& record, Sweep sweep, const std::string& id) {
    if (record.givenBack || record.holder.isGone()) return true;
    const double held = clock_.now().unixTime() - record.madeAt;
    if (held > static_cast<double>(holdLimit_.count())) return true;
    if (sweep != Sweep::atStart) return false;
    // At start, a mount the helper was stopped in the middle of making, whose caller
    // never heard of it, is given back.
    if (!record.mounted) return true;
    // At start, a mount that is not there any more (the system restarted) is given back.
    try {
        const auto folders = openIfThere(places_, places_.userFolder(record.owner));
        return !folders || !system_.isMountPoint(folders->fd(), id);
    } catch (const TrustedFolderError&) {
        return false;
    }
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
        const auto entry =
            openForCleanUp(places_, places_.storeEntry(id), store->path() + "/" + id);
        auto record = entry ? MountRecord::readIn(*entry) : std::nullopt;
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
        if (!record || !isAbandoned(*record, kind, id)) continue;
        const std::string what = "the snapshot " + record->snapshot + " of user " +
                                 std::to_string(record->owner) + " (held by process " +
                                 std::to_string(record->holder.pid) + ")";
        const std::string why =
            record->givenBack                            ? "given back before"
            : record->holder.isGone()                    ? "its holder is gone"
            : kind == Sweep::atStart && !record->mounted ? "the helper stopped while making it"
            : kind == Sweep::atStart && clock_.now().unixTime() - record->madeAt <=
                                            static_cast<double>(holdLimit_.count())
                ? "its mount is gone"
                : "held longer than the helper allows";
        if (auto left = giveBack(*store, id, *record)) {
            HelperLog::write("Could not give back " + what + ", " + why + ": " + *left);
        } else {
            HelperLog::write("Gave back " + what + ": " + why);
        }
    }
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
