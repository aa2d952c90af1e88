// Making a mount: what it holds, planned from the table of mounts and the walk of nested
// subvolumes, then each snapshot made and each place attached, and what is left out named
// with why.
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

namespace {

// Room kept in a record for the places found again after a move, whose new names
// may be longer.
constexpr std::size_t roomForMoves = 64 << 10;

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

}  // namespace tandrel
