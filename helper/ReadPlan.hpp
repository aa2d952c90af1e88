#pragma once
// What one whole-computer mount holds, and from where: the volume's own snapshot at the
// mount folder, and below it, at the places they have in the live system, a snapshot
// of every btrfs subvolume nested in it or mounted below it from the same file system,
// and every other local file system the whole-computer backup reads, mounted as it is
// (read-only too). Without the places below, the backup would record their folders
// empty. Which mounts a whole-computer backup reads is the backup's own rule
// (WholeComputer); what lies in the kernel's folders or the helper's own places is never
// mounted, and no nested subvolume is even looked for there.
//
// A mount is made for one person, and holds only what that person could reach when it
// was made: a place inside a folder closed to them is neither in it nor named to them.
// Whatever the plan leaves out of what they could reach (past its bounds, or another
// account's subvolume that may not be read as it is) it names with why, or counts by
// the folder it lies in, so that nothing is taken for empty.

#include "helper-protocol/SnapshotHelperProtocol.hpp"
#include "platform/system/MountTable.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tandrel {

struct ReadPlan {
    struct Item {
        std::string place;   // below the mount folder, "" for the folder itself
        std::string source;  // the live path it shows
        bool live = false;   // mounted as it is rather than from a snapshot
        // Whether it may be read as it is should its snapshot fail: never for another
        // account's subvolume in a mount made for someone else, whose live folders
        // would then be read under the permissions frozen in the snapshot above.
        bool mayBeLive = true;
        // The subvolume's id where the walk told it (empty otherwise), and the
        // subvolume it was found in, by which it is looked for again should it have
        // moved before its snapshot.
        std::string identity{};
        std::string foundIn{};
        friend bool operator==(const Item&, const Item&) = default;
    };
    using Why = SnapshotHelperProtocol::LeftOutWhy;
    // A place left out, as a live path, with what lies below it: why, and whose it is
    // (as the judge told), by which what is left out is named fairly.
    struct Left {
        std::string source;
        Why why = Why::unread;
        std::uint32_t account = 0;
        bool first = true;  // the system's or the person's own
        friend bool operator==(const Left&, const Left&) = default;
    };
    // Parents before what lies in them; the first is the volume itself.
    std::vector<Item> items;
    // Places the person may reach that are neither snapshotted nor read as they are;
    // how many more were found and not listed (past the walk's share, counted by the
    // folder they lie in, in leftOutCounted; or where their place could not be told).
    std::vector<Left> leftOut;
    std::size_t leftOutUnnamed = 0;
    std::vector<SnapshotHelperProtocol::Counted> leftOutCounted{};
    // Folders the walk's places past its share are counted in at most (each once for
    // every standing of what it holds); more are counted in the subvolume walked.
    static constexpr std::size_t mostCountedFolders = 4096;

    // The places left out, in order.
    std::vector<std::string> leftOutPlaces() const;
    // `leftOut` in the order in which they are named to the person while room lasts:
    // every account in turn, one place each (the system's, then other accounts' the
    // person reads, then the person's own), so that no heap of one account leaves
    // another's only counted; in each account's, those that could not be read first,
    // then the shortest.
    static void orderForNaming(std::vector<Left>& leftOut);

    // The subvolumes nested below a subvolume, at any depth, as paths relative to it,
    // parents before what lies in them; none is looked for below a place `passOver`
    // (given a path relative to the subvolume) answers true for.
    struct Found {
        std::vector<std::string> subvolumes;
        std::size_t unnamed = 0;  // found, but their place could not be told
        // Each subvolume's id, in the order of `subvolumes`, where the walk tells them.
        std::vector<std::string> identities{};
    };
    using PassOver = std::function<bool(const std::string& relative)>;
    using Nested = std::function<Found(const std::string& subvolume, const PassOver& passOver)>;

    // What the person a mount is made for may have of a place (a live path).
    struct Standing {
        bool reachable = true;  // every folder on the way lets them list it
        bool first = true;      // the system's or their own: snapshotted before the rest
        bool mayBeLive = true;  // may be read as it is
        // Whose it is: the places left once the bounds are near go to every account
        // in turn, so that no account's heap pushes out another's.
        std::uint32_t account = 0;
    };
    // Nothing: everything reachable, first and readable as it is (tests).
    using Judge = std::function<Standing(const std::string& path)>;

    // Snapshots one mount makes at most, so that no one can make the helper take
    // thousands; and places it mounts at most, so that no one can fill the system's
    // table of mounts. Past either, a place is read as it is where it may be, and
    // named as left out where not. What the person cannot reach is never looked into
    // and counts toward neither: another account's closed heap of subvolumes takes no
    // one else's room.
    static constexpr std::size_t maximumSnapshots = 64;
    // Of those, at most this many of any one account other than the system and the
    // person: each snapshot waits for a commit of the file system, and another's heap
    // of subvolumes must not cost the person's mount dozens of them.
    static constexpr std::size_t maximumSnapshotsPerAccount = 8;
    static constexpr std::size_t maximumPlaces = 4096;
    // Places the walk of nested subvolumes lists at most: the system's and the person's
    // own, up to mostFoundFirst of them, whatever others hold; and every other account's,
    // up to mostFoundPerAccount each and mostFoundOthers in all, so that one account's
    // heap leaves the others' named. Past these a place is counted, never listed, which
    // bounds what a walk holds whatever anyone makes.
    static constexpr std::size_t mostFoundFirst = 65536;
    static constexpr std::size_t mostFoundPerAccount = 32768;
    static constexpr std::size_t mostFoundOthers = 65536;
    static constexpr std::size_t mostFound = mostFoundFirst + mostFoundOthers;
    // And in bytes of their paths, in the same shares: a heap of places thousands of
    // folders deep costs no more memory, nor time to plan, than these, whoever made it.
    // A mount holds 4,096 places and names as many as its reply holds, so these leave
    // every place any layout has room to be held or named.
    static constexpr std::size_t mostFoundBytesFirst = std::size_t{4} << 20;
    static constexpr std::size_t mostFoundBytesPerAccount = std::size_t{1} << 20;
    static constexpr std::size_t mostFoundBytesOthers = std::size_t{4} << 20;

    // `mounts` in the kernel's order (a later mount at a place hides the earlier ones
    // at and below it); `leaveOut` are absolute paths never mounted (the helper's own
    // store and mount root).
    static ReadPlan make(const std::string& volume, const std::vector<Mount>& mounts,
                         const Nested& nested, const std::vector<std::string>& leaveOut,
                         const Judge& judge = {}, std::size_t maximum = maximumSnapshots,
                         std::size_t most = maximumPlaces);

    // Whether the helper never reads `path` (absolute, inside `volume`): the kernel's
    // folders and the rest a whole-computer backup never reads, and `leaveOut`.
    static bool isNeverRead(const std::string& volume, const std::string& path,
                            const std::vector<std::string>& leaveOut);

    // The places mounted as they are, as absolute paths of the live system.
    std::vector<std::string> livePlaces() const;

    friend bool operator==(const ReadPlan&, const ReadPlan&) = default;
};

}  // namespace tandrel
