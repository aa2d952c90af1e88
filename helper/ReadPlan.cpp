#include "helper/ReadPlan.hpp"

#include "core/model/Exclusions.hpp"
#include "core/model/WholeComputer.hpp"
#include "core/util/PathText.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

namespace tandrel {
namespace {

bool isInside(const std::string& path, const std::string& folder) {
    if (folder == "/") return path.starts_with("/");
    return path == folder ||
           (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

// `relative` below `folder` into `path`, whose room is used again: a walk of thousands
// of long places builds them in one string.
void join(std::string& path, const std::string& folder, const std::string& relative) {
    path.assign(folder);
    if (relative.empty()) return;
    if (folder != "/") path += '/';
    path += relative;
}

std::string joined(const std::string& folder, const std::string& relative) {
    std::string path;
    join(path, folder, relative);
    return path;
}

// Whether `folders` (places, "" being the top) holds a folder that `place` lies
// strictly below. Looked up by what the place shares with its neighbours in order, not
// once for every folder above it: a place thousands of folders deep costs a few
// look-ups. (A folder above the place, sorted before it, is a beginning of every entry
// sorted between the two; so the nearest entry before the place shows how far up the
// next one to look at lies.)
bool holdsAnyFolder(const std::set<std::string, std::less<>>& folders, std::string_view place) {
    if (place.empty() || folders.empty()) return false;
    if (folders.contains(std::string_view())) return true;
    std::string_view probe = place;
    for (;;) {
        auto before = folders.lower_bound(probe);
        if (before != folders.end() && *before == probe && probe.size() < place.size()) return true;
        if (before == folders.begin()) return false;
        --before;
        const std::string& folder = *before;
        const std::size_t most = std::min(folder.size(), probe.size());
        std::size_t common = 0;
        while (common < most && folder[common] == probe[common])
            ++common;
        if (common == folder.size() && place.size() > common && place[common] == '/') return true;
        // The next folder to look for lies above the part both share.
        const auto slash = probe.substr(0, common).rfind('/');
        if (slash == std::string_view::npos) return false;
        probe = place.substr(0, slash);
    }
}

// `path` (inside `volume`) relative to it.
std::string relativeTo(const std::string& path, const std::string& volume) {
    if (path == volume) return {};
    return path.substr(volume == "/" ? 1 : volume.size() + 1);
}

// `path` (inside `volume`) relative to it, without a copy.
std::string_view relativeView(const std::string& path, const std::string& volume) {
    if (path == volume) return {};
    return std::string_view(path).substr(volume == "/" ? 1 : volume.size() + 1);
}

// The places never read, as paths of the live system: `leaveOutGiven`, the kernel's
// folders and the rest a whole-computer backup never reads.
std::vector<std::string> neverRead(const std::string& volume,
                                   const std::vector<std::string>& leaveOutGiven) {
    std::vector<std::string> leaveOut;
    for (const std::string& path : leaveOutGiven)
        leaveOut.push_back(PathText::standardizing(path));
    for (const std::string& folder : WholeComputer::systemFolders())
        if (folder.starts_with("/") && !folder.starts_with("/System/"))
            leaveOut.push_back(joined(volume, relativeTo(folder, "/")));
    return leaveOut;
}

// Matched as the backup's exclusions match them: a "*" component of a system folder
// (every user's cache, rootless container stores) stands for any one name.
bool isWithin(const std::string& path, const std::vector<std::string>& folders) {
    return std::any_of(folders.begin(), folders.end(),
                       [&](const std::string& folder) { return Exclusions::within(path, folder); });
}

}  // namespace

bool ReadPlan::isNeverRead(const std::string& volume, const std::string& path,
                           const std::vector<std::string>& leaveOut) {
    return isWithin(path, neverRead(PathText::standardizing(volume), leaveOut));
}

ReadPlan ReadPlan::make(const std::string& volumeGiven, const std::vector<Mount>& mounts,
                        const Nested& nested, const std::vector<std::string>& leaveOutGiven,
                        const Judge& judge, std::size_t maximum, std::size_t most) {
    const std::string volume = PathText::standardizing(volumeGiven);
    const std::vector<std::string> leaveOut = neverRead(volume, leaveOutGiven);
    // Whether a path lies at or below a place never read is told by as many of its first
    // names as the deepest such place has: a place thousands of folders deep costs no
    // more to tell than one near the top.
    std::size_t deepest = 0;
    for (const std::string& place : leaveOut)
        deepest = std::max<std::size_t>(deepest, std::count(place.begin(), place.end(), '/'));
    // Told once for each such beginning, however many places share it.
    std::unordered_map<std::string, bool> leftOutBeginnings;
    const auto leftOut = [&](const std::string& path) {
        std::size_t cut = 0;
        for (std::size_t names = 0; names <= deepest && cut != std::string::npos; ++names)
            cut = path.find('/', cut + 1);
        if (cut == std::string::npos) return isWithin(path, leaveOut);
        std::string beginning = path.substr(0, cut);
        if (const auto known = leftOutBeginnings.find(beginning); known != leftOutBeginnings.end())
            return known->second;
        const bool within = isWithin(beginning, leaveOut);
        leftOutBeginnings.emplace(std::move(beginning), within);
        return within;
    };
    // Judged once per place listed: the walk asks before it counts a place, the plan
    // after. A place passed over is not kept, so no heap costs its paths twice.
    std::unordered_map<std::string, Standing> judged;
    const auto standingOf = [&](const std::string& path) {
        if (!judge) return Standing{};
        const auto known = judged.find(path);
        if (known != judged.end()) return known->second;
        return judged.emplace(path, judge(path)).first->second;
    };

    // What is mounted where now: a later mount hides what was mounted at or below it.
    std::map<std::string, Mount> visible;
    std::string volumeSource;
    for (const Mount& mount : mounts) {
        const std::string point = PathText::standardizing(mount.mountPoint);
        if (point == volume) {
            volumeSource = mount.type == "btrfs" ? mount.source : std::string();
            visible.clear();
            continue;
        }
        if (!isInside(point, volume)) continue;
        std::erase_if(visible, [&](const auto& entry) { return isInside(entry.first, point); });
        visible[point] = mount;
    }
    std::vector<Mount> shown;
    for (const auto& [point, mount] : visible) {
        Mount one = mount;
        one.mountPoint = point;
        shown.push_back(one);
    }
    const std::set<std::string> notRead = WholeComputer::mountsLeftOut(shown, volume);

    // Every place the mount could hold: what could have a snapshot, and what is read
    // as it is in any case (another file system).
    struct Candidate {
        Item item;
        bool snapshot = false;  // of this file system, so it may have a snapshot
        bool first = false;     // the system's or the person's own
        bool isNested = false;  // a subvolume, not a mount of its own
        bool snapshotted = false;
        bool kept = false;  // read as it is
        std::uint32_t account = 0;
        bool snapshotFirst = false;  // could have had a snapshot, as `snapshot` first said
    };
    ReadPlan plan;
    std::vector<Candidate> candidates{{{"", volume, false, true}, true, true, false}};
    // Places past the walk's share, by the folder they lie in and their standing
    // (account, first, may be read as it is), by which their reason is told once the
    // snapshots are given out; at most mostCountedFolders of these in all.
    using CountedStanding = std::tuple<std::uint32_t, bool, bool>;
    std::map<std::string, std::map<CountedStanding, std::size_t>, std::less<>> countedIn;
    std::size_t countedKinds = 0;
    std::vector<std::string> listed{volume};           // subvolumes whose nested ones are wanted
    std::set<std::string, std::less<>> closedFolders;  // whose places the person cannot reach
    // Places the walks have listed: the system's and the person's own, and by account.
    struct Share {
        std::size_t places = 0;
        std::size_t bytes = 0;
        // Counts `path` in, unless that would take the share past `most` places or
        // `mostBytes` bytes.
        bool take(const std::string& path, std::size_t most, std::size_t mostBytes) {
            if (places >= most || bytes + path.size() > mostBytes) return false;
            ++places;
            bytes += path.size();
            return true;
        }
    };
    Share foundFirst;
    Share foundOthers;
    std::map<std::uint32_t, Share> foundBy;
    for (const auto& [point, mount] : visible) {
        if (leftOut(point) ||
            std::any_of(notRead.begin(), notRead.end(),
                        [&](const std::string& folder) { return isInside(point, folder); }))
            continue;
        const Standing standing = standingOf(point);
        if (!standing.reachable) continue;
        const bool sameVolume =
            mount.type == "btrfs" && !volumeSource.empty() && mount.source == volumeSource;
        candidates.push_back({{relativeTo(point, volume), point, !sameVolume, standing.mayBeLive},
                              sameVolume,
                              standing.first,
                              false,
                              false,
                              false,
                              standing.account});
        if (sameVolume) listed.push_back(point);
    }
    // Subvolumes nested in each, unless a mount covers their place; none is looked
    // for in a place never read.
    for (const std::string& subvolume : listed) {
        if (!nested) break;
        // A place the person cannot reach is passed over before the walk counts it,
        // with all that lies below it. Whether they reach it is the folders' above it,
        // so one judged closed closes its siblings too, however many.
        std::string path;
        const Found found = nested(subvolume, [&](const std::string& relative) {
            join(path, subvolume, relative);
            const std::string_view folder = std::string_view(path).substr(0, path.rfind('/'));
            if (closedFolders.contains(folder) || leftOut(path)) return true;
            // Asked again of a place it listed (the walk may), the answer stays.
            if (!judge || judged.contains(path)) return !standingOf(path).reachable;
            const Standing standing = judge(path);
            if (!standing.reachable) {
                closedFolders.emplace(folder);
                return true;
            }
            const bool withinShare =
                standing.first
                    ? foundFirst.take(path, mostFoundFirst, mostFoundBytesFirst)
                    : foundBy[standing.account].places < mostFoundPerAccount &&
                          foundBy[standing.account].bytes + path.size() <=
                              mostFoundBytesPerAccount &&
                          foundOthers.take(path, mostFoundOthers, mostFoundBytesOthers) &&
                          foundBy[standing.account].take(path, mostFoundPerAccount,
                                                         mostFoundBytesPerAccount);
            if (withinShare) {
                judged.emplace(path, standing);
                return false;
            }
            // Past its share: counted by its folder, with nothing below it looked for.
            ++plan.leftOutUnnamed;
            const CountedStanding key{standing.account, standing.first, standing.mayBeLive};
            auto known = countedIn.find(folder);
            if (known != countedIn.end() && known->second.contains(key)) {
                ++known->second[key];
            } else if (countedKinds < mostCountedFolders) {
                if (known == countedIn.end())
                    known = countedIn.try_emplace(std::string(folder)).first;
                known->second.emplace(key, 1);
                ++countedKinds;
            } else {
                ++countedIn[subvolume][key];
            }
            return true;
        });
        plan.leftOutUnnamed += found.unnamed;
        for (std::size_t index = 0; index < found.subvolumes.size(); ++index) {
            const std::string& relative = found.subvolumes[index];
            std::string path = joined(subvolume, relative);
            const bool covered = std::any_of(visible.begin(), visible.end(), [&](const auto& e) {
                return e.first != subvolume && isInside(path, e.first) &&
                       isInside(e.first, subvolume);
            });
            if (covered || leftOut(path)) continue;
            const Standing standing = standingOf(path);
            if (!standing.reachable) continue;
            const std::string identity =
                index < found.identities.size() ? found.identities[index] : std::string();
            candidates.push_back(
                {{relativeTo(path, volume), std::move(path), false, standing.mayBeLive, identity,
                  identity.empty() ? std::string() : subvolume},
                 true,
                 standing.first,
                 true,
                 false,
                 false,
                 standing.account});
        }
    }

    // The order in which places get the snapshots and the room: the system's and the
    // person's own first, then every other account's in turn, one place each, so that
    // one account's heap of subvolumes leaves everyone else's their share.
    std::vector<Candidate*> order;
    std::map<std::uint32_t, std::vector<Candidate*>> byAccount;
    std::vector<std::uint32_t> accounts;  // as first met
    for (Candidate& candidate : candidates) {
        if (candidate.first) {
            order.push_back(&candidate);
            continue;
        }
        auto& theirs = byAccount[candidate.account];
        if (theirs.empty()) accounts.push_back(candidate.account);
        theirs.push_back(&candidate);
    }
    for (std::size_t round = 0; order.size() < candidates.size(); ++round)
        for (const std::uint32_t account : accounts)
            if (round < byAccount[account].size()) order.push_back(byAccount[account][round]);

    for (Candidate& candidate : candidates)
        candidate.snapshotFirst = candidate.snapshot;
    std::size_t snapshots = 0;
    std::map<std::uint32_t, std::size_t> snapshotsOf;  // other accounts'
    for (Candidate* candidate : order)
        if (candidate->snapshot && snapshots < maximum &&
            (candidate->first || snapshotsOf[candidate->account] < maximumSnapshotsPerAccount)) {
            candidate->snapshot = false;
            candidate->snapshotted = true;
            ++snapshots;
            if (!candidate->first) ++snapshotsOf[candidate->account];
        }
    std::size_t places = snapshots;
    for (Candidate* candidate : order)
        if (!candidate->snapshotted && candidate->item.mayBeLive && places < most) {
            candidate->item.live = true;
            candidate->kept = true;
            ++places;
        }
    std::vector<const Candidate*> kept;
    std::set<std::string, std::less<>> outSet;  // places
    for (Candidate& candidate : candidates) {
        Item& item = candidate.item;
        if (candidate.snapshotted) {
            item.live = false;
            kept.push_back(&candidate);
        } else if (candidate.kept) {
            kept.push_back(&candidate);
        } else {
            outSet.insert(item.place);
            // One that may be read as it is had no room among the places; one that may
            // not, none among the snapshots (unless no snapshot could show it at all).
            const Why why = item.mayBeLive            ? Why::pastPlaces
                            : candidate.snapshotFirst ? Why::pastSnapshots
                                                      : Why::unread;
            plan.leftOut.push_back({item.source, why, candidate.account, candidate.first});
        }
    }
    // What lies in a place left out is named with it, and is not mounted either.
    std::erase_if(plan.leftOut, [&](const Left& left) {
        return holdsAnyFolder(outSet, relativeView(left.source, volume));
    });
    // Of those the walk only counted, one that may be read as it is lies past the most
    // places; one that may not lies past the most snapshots where its account's (or
    // all) are taken, and else past the most places the walk lists. So a folder is
    // counted under the reason that truly kept each place out, and once per reason.
    std::map<std::pair<std::string, Why>, std::size_t> countedWhy;
    for (const auto& [folder, standings] : countedIn)
        for (const auto& [standing, places] : standings) {
            const auto [account, first, mayBeLive] = standing;
            const bool roomForSnapshot =
                snapshots < maximum && (first || snapshotsOf[account] < maximumSnapshotsPerAccount);
            countedWhy[{folder, mayBeLive || roomForSnapshot ? Why::pastPlaces
                                                             : Why::pastSnapshots}] += places;
        }
    for (const auto& [where, places] : countedWhy)
        plan.leftOutCounted.push_back({where.first, places, where.second});
    // A subvolume below a place read as it is is seen through it, unless it has a
    // snapshot of its own.
    std::set<std::string, std::less<>> livePlaces;
    for (const Candidate* candidate : kept)
        if (candidate->item.live) livePlaces.insert(candidate->item.place);
    for (const Candidate* candidate : kept) {
        const Item& item = candidate->item;
        if (holdsAnyFolder(outSet, item.place)) continue;
        if (candidate->isNested && item.live && holdsAnyFolder(livePlaces, item.place)) continue;
        plan.items.push_back(item);
    }
    std::stable_sort(plan.items.begin(), plan.items.end(),
                     [](const Item& a, const Item& b) { return a.place < b.place; });
    std::sort(plan.leftOut.begin(), plan.leftOut.end(),
              [](const Left& a, const Left& b) { return a.source < b.source; });
    return plan;
}

std::vector<std::string> ReadPlan::leftOutPlaces() const {
    std::vector<std::string> places;
    for (const Left& left : leftOut)
        places.push_back(left.source);
    return places;
}

void ReadPlan::orderForNaming(std::vector<Left>& leftOut) {
    // In each turn: the system's, then others' by account, then the person's own.
    const auto turnOf = [](const Left& left) {
        const int rank = !left.first ? 1 : left.account == 0 ? 0 : 2;
        return std::pair{rank, left.first && left.account != 0 ? 0 : left.account};
    };
    std::map<std::pair<int, std::uint32_t>, std::vector<Left>> byAccount;
    for (Left& left : leftOut)
        byAccount[turnOf(left)].push_back(std::move(left));
    for (auto& [account, theirs] : byAccount)
        std::stable_sort(theirs.begin(), theirs.end(), [](const Left& a, const Left& b) {
            const bool aUnread = a.why == Why::unread;
            const bool bUnread = b.why == Why::unread;
            if (aUnread != bUnread) return aUnread;
            return a.source.size() < b.source.size();
        });
    const std::size_t all = leftOut.size();
    leftOut.clear();
    for (std::size_t turn = 0; leftOut.size() < all; ++turn)
        for (auto& [account, theirs] : byAccount)
            if (turn < theirs.size()) leftOut.push_back(std::move(theirs[turn]));
}

std::vector<std::string> ReadPlan::livePlaces() const {
    std::vector<std::string> places;
    for (const Item& item : items)
        if (item.live) places.push_back(item.source);
    return places;
}

}  // namespace tandrel
