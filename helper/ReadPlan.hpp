#pragma once
// What one whole-computer mount holds, and from where: the volume's own snapshot at the
// mount folder, and below it, at the places they have in the live system, a snapshot
// of every btrfs subvolume nested in it or mounted below it from the same file system,
// and every other local file system the whole-computer backup reads, mounted as it is
// (read-only too). Without the places below, the backup would record their folders
// empty. Which mounts a whole-computer backup reads is the backup's own rule
// (WholeComputer); what lies in the kernel's folders or the helper's own places is never
// mounted.

#include "platform/system/MountTable.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tandrel {

struct ReadPlan {
    struct Item {
        std::string place;   // below the mount folder, "" for the folder itself
        std::string source;  // the live path it shows
        bool live = false;   // mounted as it is rather than from a snapshot
        friend bool operator==(const Item&, const Item&) = default;
    };
    // Parents before what lies in them; the first is the volume itself.
    std::vector<Item> items;

    // The subvolumes nested below the subvolume at a path, at any depth, as paths
    // relative to it.
    using Nested = std::function<std::vector<std::string>(const std::string& subvolume)>;

    // Snapshots one mount makes at most; further nested subvolumes are mounted as they
    // are, so that no one can make the helper take thousands.
    static constexpr std::size_t maximumSnapshots = 64;

    // `mounts` in the kernel's order (a later mount at a place hides the earlier ones
    // at and below it); `leaveOut` are absolute paths never mounted (the helper's own
    // store and mount root).
    static ReadPlan make(const std::string& volume, const std::vector<Mount>& mounts,
                         const Nested& nested, const std::vector<std::string>& leaveOut,
                         std::size_t maximum = maximumSnapshots);

    // The places mounted as they are, as absolute paths of the live system.
    std::vector<std::string> livePlaces() const;

    friend bool operator==(const ReadPlan&, const ReadPlan&) = default;
};

}  // namespace tandrel
