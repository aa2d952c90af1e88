#include "helper/Helper.hpp"

#include "core/model/SnapshotMount.hpp"
#include "helper-protocol/SnapshotHelper.hpp"
#include "helper/HelperLog.hpp"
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

std::string joinedPlaces(const std::vector<ReadPlan::Left>& places) {
    std::vector<std::string> sources;
    for (const ReadPlan::Left& left : places)
        sources.push_back(left.source);
    return joinedPlaces(sources);
}

// Room kept in a record for the places found again after a move, whose new names
// may be longer.
constexpr std::size_t roomForMoves = 64 << 10;

// Whether `path` lies strictly below `folder` ("" being the top of a mount, below
// which every other place lies).
bool isBelow(const std::string& path, const std::string& folder) {
    if (folder.empty() || folder == "/") return !path.empty() && path != "/";
    return path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/';
}

// Leaves out of `plan` the places past what one record of `record`'s mount can hold,
// naming them: a record the helper could not read back would leave the mount
// uncounted, and neither its owner nor the sweep could give it back. Places are in
// order, parents first, so what is kept holds every parent of what it holds.
void fitToRecord(ReadPlan& plan, const MountRecord& record,
                 const std::function<ReadPlan::Left(const std::string& source)>& pastPlaces) {
    std::size_t used = record.encode().size() + roomForMoves;
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        const ReadPlan::Item& item = plan.items[i];
        used += MountRecord::roomFor(item.place, item.source);
        if (i == 0 || used <= MountRecord::largest) continue;
        std::vector<std::string> out;  // places
        for (std::size_t j = i; j < plan.items.size(); ++j) {
            const ReadPlan::Item& dropped = plan.items[j];
            if (std::none_of(out.begin(), out.end(), [&](const std::string& folder) {
                    return isBelow(dropped.place, folder);
                }))
                plan.leftOut.push_back(pastPlaces(dropped.source));
            out.push_back(dropped.place);
        }
        plan.items.resize(i);
        return;
    }
}

}  // namespace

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

std::optional<std::string> Helper::makeMount(const TrustedFolder& entry,
                                             const TrustedFolder& folders, const std::string& id,
                                             const PeerCredentials& caller,
                                             const std::vector<Mount>& mounted,
                                             std::chrono::steady_clock::time_point deadline,
                                             MountRecord& record, LeftOut& leftOut) {
    // However many places a layout holds, and however deep, a mount ends in time: past
    // its deadline nothing more is looked for, and it ends with the sentence that says so.
    bool late = false;
    const auto pastDeadline = [&] {
        if (!late && std::chrono::steady_clock::now() > deadline) late = true;
        return late;
    };
    // A place whose standing cannot be told is neither shown nor named to the caller on
    // a guess: the mount ends with the sentence that says why, and nothing more is
    // looked for meanwhile.
    std::optional<std::string> unjudged;
    const auto stopped = [&] { return pastDeadline() || unjudged.has_value(); };
    const std::string tooSlow = tooSlowText(record.snapshot, mountLimit_);
    const auto nested = [&](const std::string& path, const ReadPlan::PassOver& passOver) {
        ReadPlan::Found found = system_.nestedSubvolumes(
            path,
            [&](const std::string& relative) {
                return stopped() || (passOver && passOver(relative));
            },
            stopped);
        // Out of time: nothing of it is planned, which could cost as long again.
        if (stopped()) return ReadPlan::Found{};
        return found;
    };
    // Root's mount holds everything; anyone else's only what they could reach as it is,
    // with nothing of another account's read as it is below folders frozen in the
    // snapshot. The snapshots go to the system's and the caller's own first.
    const SnapshotSystem::Standings standings = system_.standingsFor(places_.dataVolume, caller);
    const auto judge = [&](const std::string& path) {
        if (stopped()) return ReadPlan::Standing{false, false, false, 0};
        const auto standing = standings(path);
        const bool ours = standing.owner && (*standing.owner == 0 || *standing.owner == caller.uid);
        const std::uint32_t account = standing.owner.value_or(0);
        if (caller.uid == 0) return ReadPlan::Standing{true, ours, true, account};
        if (standing.unjudged) {
            unjudged = standing.unjudged;
            return ReadPlan::Standing{false, false, false, 0};
        }
        return ReadPlan::Standing{standing.reachable, ours, ours && !standing.othersOnTheWay,
                                  account};
    };
    const std::vector<std::string> leaveOut = {places_.snapshotStore, places_.mountRoot};
    ReadPlan plan = ReadPlan::make(places_.dataVolume, mounted, nested, leaveOut, judge);
    if (unjudged) return unjudged;
    if (pastDeadline()) return tooSlow;
    // Whose a place left out by the helper itself is, to name it fairly.
    const auto leftAs = [&](const std::string& source, ReadPlan::Why why) {
        const ReadPlan::Standing standing = judge(source);
        unjudged.reset();
        return ReadPlan::Left{source, why, standing.account, standing.first};
    };
    fitToRecord(plan, record, [&](const std::string& source) {
        return leftAs(source, ReadPlan::Why::pastPlaces);
    });
    // One line for them all, however many.
    if (!plan.leftOut.empty())
        HelperLog::write(
            "Left out, past the most snapshots or places a mount holds or another account's "
            "that may not be read as it is: " +
            joinedPlaces(plan.leftOut));
    leftOut.places = std::move(plan.leftOut);
    leftOut.unnamed = plan.leftOutUnnamed;
    leftOut.counted = std::move(plan.leftOutCounted);
    if (leftOut.unnamed > 0)
        HelperLog::write("Left out " + std::to_string(leftOut.unnamed) +
                         " nested subvolumes, only counted: past the most places a mount lists, "
                         "or where their places could not be told");
    const auto save = [&]() -> std::optional<std::string> {
        try {
            record.writeIn(entry);
            return std::nullopt;
        } catch (const TrustedFolderError& error) {
            return std::string(error.what());
        }
    };
    // Where a subvolume the walk found, gone from its place since, lies now: found by
    // its id, and only where the caller could find it and the helper reads (and, to be
    // read as it is, where it may be).
    std::size_t movesRoom = roomForMoves;
    const auto movedTo = [&](const ReadPlan::Item& item, bool live) -> std::optional<std::string> {
        if (item.identity.empty()) return std::nullopt;
        auto now = system_.placeOfSubvolume(item.foundIn, item.identity);
        if (!now || *now == item.source || !isBelow(*now, places_.dataVolume) ||
            ReadPlan::isNeverRead(places_.dataVolume, *now, leaveOut))
            return std::nullopt;
        const auto standing = judge(*now);
        if (unjudged) {
            // Named where it was found, which was judged; not looked for where it cannot be.
            HelperLog::write("Did not follow " + HelperLog::quoted(item.source) + " to " +
                             HelperLog::quoted(*now) + ": " + HelperLog::quoted(*unjudged));
            unjudged.reset();
            return std::nullopt;
        }
        if (!standing.reachable || (live && !standing.mayBeLive)) return std::nullopt;
        // Its new names must fit in the record too.
        const std::size_t room = MountRecord::roomFor(*now, *now);
        if (room > movesRoom) return std::nullopt;
        movesRoom -= room;
        return now;
    };
    const auto placeOf = [&](const std::string& path) {
        return path.substr(places_.dataVolume == "/" ? 1 : places_.dataVolume.size() + 1);
    };
    // A place the walk found that is in this mount neither whole nor read as it is:
    // named, so the backup says so and no one takes its empty folder for what it held.
    const auto notInThisMount = [&](const ReadPlan::Item& item, const std::string& why) {
        HelperLog::write("Left out " + HelperLog::quoted(item.source) + ": " +
                         HelperLog::quoted(why));
        leftOut.places.push_back(leftAs(item.source, ReadPlan::Why::unread));
    };

    // The intent first: every snapshot's name is recorded before any is made, so that a
    // helper stopped in between finds them at its next start and deletes them.
    for (const ReadPlan::Item& item : plan.items)
        if (!item.live)
            record.snapshots.push_back({std::to_string(record.snapshots.size()), "", item.place});
    if (auto why = save()) return why;

    // What each place shows: its snapshot, or itself as it is (at `found`, where it
    // was found again after a move), or nothing at all (left out with what lies in it).
    struct Source {
        std::string path;
        bool live = false;
        std::string found;  // the live path it was found at, when moved
    };
    std::vector<std::optional<Source>> sources;
    std::vector<std::string> unattached;
    std::vector<MountRecord::Made> made;
    std::size_t next = 0;
    // Every snapshot first, so that they are as close to one moment as can be.
    for (const ReadPlan::Item& item : plan.items) {
        if (pastDeadline()) {
            // What was made so far is recorded, to be deleted with the mount.
            record.snapshots = std::move(made);
            save();
            return tooSlow;
        }
        if (item.live) {
            sources.emplace_back(Source{item.source, true, {}});
            continue;
        }
        const std::string name = record.snapshots[next++].name;
        // What lies in a place left out is named with it.
        if (std::any_of(unattached.begin(), unattached.end(),
                        [&](const std::string& out) { return isBelow(item.place, out); })) {
            sources.emplace_back(std::nullopt);
            continue;
        }
        SnapshotSystem::Made snapshot = system_.snapshot(item.source, entry.fd(), name);
        std::string found;
        // Renamed or moved since the walk found it: looked for again by its id, a few
        // times, as it may be moving still.
        for (int tries = 0;
             tries < 3 && !snapshot.subvolume && snapshot.failure.gone && !sources.empty();
             ++tries) {
            const auto now = movedTo(item, false);
            if (!now) break;
            const SnapshotSystem::Made again = system_.snapshot(*now, entry.fd(), name);
            if (again.subvolume) {
                HelperLog::write("Found " + HelperLog::quoted(item.source) + " again at " +
                                 HelperLog::quoted(*now) + ", moved before its snapshot");
                snapshot = again;
                found = *now;
            }
        }
        if (snapshot.subvolume) {
            made.push_back({name, *snapshot.subvolume, item.place});
            sources.emplace_back(Source{entry.path() + "/" + name, false, found});
        } else if (sources.empty()) {
            // Only the volume's own snapshot failing fails the mount.
            return snapshot.failure.text;
        } else if (snapshot.failure.gone) {
            notInThisMount(
                item, "gone before its snapshot and not found again: " + snapshot.failure.text);
            sources.emplace_back(std::nullopt);
            unattached.push_back(item.place);
        } else if (item.mayBeLive) {
            // A subvolume below the volume that cannot be snapshotted (one a user made
            // and the kernel will not let even this helper copy) is read as it is,
            // rather than costing everyone the snapshot of everything else.
            HelperLog::write("Read " + HelperLog::quoted(item.source) +
                             " as it is: " + HelperLog::quoted(snapshot.failure.text));
            sources.emplace_back(Source{item.source, true, {}});
        } else {
            // Another account's, in a mount made for someone else: left out rather than
            // read as it is under permissions frozen in the snapshot above it.
            notInThisMount(item, snapshot.failure.text);
            sources.emplace_back(std::nullopt);
            unattached.push_back(item.place);
        }
    }
    record.snapshots = std::move(made);
    if (auto why = save()) return why;
    if (auto why = system_.attach(sources.front()->path, folders.fd(), id, places_.dataVolume))
        return why->text;
    // Opened again now, so that it is the mounted snapshot's top and not the folder under it.
    const FileDescriptor top = SystemCalls::openAt(folders.fd(), id.c_str(),
                                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (!top.isOpen())
        return "The mounted snapshot could not be opened (" + SystemCalls::errorText(errno) + ").";
    std::vector<std::string> leftOutPlaces = std::move(unattached);
    for (std::size_t i = 1; i < plan.items.size(); ++i) {
        if (pastDeadline()) return tooSlow;
        const ReadPlan::Item& item = plan.items[i];
        if (!sources[i]) continue;
        // What lies in a place left out is named with it.
        if (std::any_of(leftOutPlaces.begin(), leftOutPlaces.end(),
                        [&](const std::string& out) { return isBelow(item.place, out); }))
            continue;
        Source source = *sources[i];
        std::string place = item.place;
        auto failure = system_.attach(source.path, top.get(), place, item.source);
        if (failure && failure->gone) {
            // Moved: as it is from where it lies now, or at its new name where the
            // snapshot around it was made after the move.
            const std::optional<std::string> now =
                !source.found.empty() ? std::optional(source.found) : movedTo(item, source.live);
            if (now && source.live) {
                source.path = *now;
                failure = system_.attach(source.path, top.get(), place, item.source);
            }
            if (now && failure && failure->gone) {
                place = placeOf(*now);
                failure = system_.attach(source.path, top.get(), place, item.source);
            }
            if (!failure)
                HelperLog::write("Found " + HelperLog::quoted(item.source) + " again at " +
                                 HelperLog::quoted(*now) + ", moved while the mount was made");
        }
        if (!failure) {
            if (source.live) record.live.push_back(source.path);
            for (MountRecord::Made& one : record.snapshots)
                if (!source.live && one.place == item.place) one.place = place;
        } else {
            notInThisMount(item, failure->gone ? "gone before the snapshot around it and not found "
                                                 "again: " +
                                                     failure->text
                                               : failure->text);
            leftOutPlaces.push_back(item.place);
        }
    }
    record.mounted = true;
    return save();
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
