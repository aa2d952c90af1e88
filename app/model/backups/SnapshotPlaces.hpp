#pragma once
// What a whole-computer backup's summary says of the places its snapshot did not hold
// whole: those left out, by why (could not be read; past the most snapshots or places
// one backup takes, with what brings them back), and those read as they are. However
// many there are, and however long their paths, each sentence names a few (a long path
// by its first folders and its own name) and counts the rest by the folder they lie
// in, so that it stays readable and a person still finds what matters.

#include "helper-protocol/SnapshotHelperProtocol.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tandrel::model {

struct SnapshotPlaces {
    // Places named in one sentence at most, in the order the helper gave them (what a
    // person most needs to find first); and folders whose places are counted.
    static constexpr std::size_t mostNamed = 8;
    static constexpr std::size_t mostFolders = 4;
    // Bytes of names (places and folders, as shown) one sentence holds; past them the
    // rest are counted. The first is always named: a shortened path is short.
    static constexpr std::size_t mostListBytes = 2000;

    std::vector<std::string> leftOut;
    std::vector<SnapshotHelperProtocol::LeftOutWhy> leftOutWhy;  // alike in order
    std::size_t leftOutUnnamed = 0;
    std::vector<SnapshotHelperProtocol::Counted> leftOutCounted;  // of leftOutUnnamed
    std::vector<std::string> readLive;
    std::size_t readLiveUnnamed = 0;

    // Nothing when every place came from the snapshot.
    std::optional<std::string> sentence() const;
};

}  // namespace tandrel::model
