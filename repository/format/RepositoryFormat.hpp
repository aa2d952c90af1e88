#pragma once
// Every fixed number and byte string of the repository format. Paths live in
// RepositoryLayout; nothing here changes once written into a repository.

#include "core/model/RepositoryLock.hpp"

#include <array>
#include <cstdint>
#include <ostream>
#include <string_view>

namespace tandrel {

// A closed range of integers, both ends included.
struct ClosedRange {
    std::int64_t lowerBound;
    std::int64_t upperBound;

    constexpr bool contains(std::int64_t value) const {
        return value >= lowerBound && value <= upperBound;
    }
    friend constexpr bool operator==(const ClosedRange&, const ClosedRange&) = default;
};

std::ostream& operator<<(std::ostream& stream, const ClosedRange& range);

struct RepositoryFormat {
    // Format version given to new repositories, and the versions read and created.
    static constexpr std::int64_t version = 2;
    static constexpr ClosedRange supportedVersions{1, 2};
    // The configuration file's "magic" value.
    static constexpr std::string_view magic = "tandrel-repository";

    // An open pack counts as full at this size; also the configuration's packTargetSize.
    static constexpr std::int64_t packTargetBytes = 64 * 1024 * 1024;
    // The largest pack body (header and blobs) a pack writer accepts.
    static constexpr std::int64_t packMaximumBytes = 256 * 1024 * 1024;
    // An open pack also counts as full with this many blobs.
    static constexpr std::int64_t packMostBlobs = 50'000;
    // An index file is written once this many entries wait.
    static constexpr std::int64_t indexFileEntries = 50'000;

    // Content-defined chunk sizes, written into every configuration.
    static constexpr std::int64_t chunkMinBytes = 512 * 1024;
    static constexpr std::int64_t chunkAvgBytes = 1024 * 1024;
    static constexpr std::int64_t chunkMaxBytes = 4 * 1024 * 1024;
    // How far the chunker's two masks lie from the average size, in bits.
    static constexpr int chunkNormalization = 2;

    // Pruning timings, in seconds.
    static constexpr double pruneMinimumPackAge = 7 * 24 * 60 * 60;
    static constexpr double pruneCoolingPeriod = 7 * 24 * 60 * 60;
    // Writer-lock timings, in seconds: the holder refreshes every interval; another
    // device may take over a lock whose refresh is older than lockStaleAfter.
    static constexpr double lockRefreshInterval = RepositoryLock::heartbeatEvery;
    static constexpr double lockStaleAfter = RepositoryLock::staleAfter;

    // The largest file of each kind that is read whole. Nothing this program writes
    // comes near these sizes; a larger file is refused unread.
    struct Largest {
        static constexpr std::int64_t configuration = 1 << 20;
        static constexpr std::int64_t keyFile = 1 << 20;
        // About 40 bytes per snapshot listed.
        static constexpr std::int64_t head = 64 << 20;
        static constexpr std::int64_t snapshot = 16 << 20;
        // Holds and the retention rule.
        static constexpr std::int64_t smallRecord = 1 << 20;
        // A copy's checked packs: about 43 bytes per pack, so room for over a million.
        static constexpr std::int64_t checkedPacks = 64 << 20;
        // A damage record: about 86 bytes per damaged blob, and a writer names at most
        // 50,000 in one record, so every record it writes fits with room to spare, while
        // a planted file costs an opening little.
        static constexpr std::int64_t damage = 8 << 20;
        // About 90 bytes per candidate pack and snapshot.
        static constexpr std::int64_t mark = 256 << 20;
        // A rebuilt or rewritten index file lists every blob, 45 bytes each.
        static constexpr std::int64_t indexFile = std::int64_t{1} << 30;
        // A writer finishes a pack at 64 MiB or 50000 blobs and never passes a 256 MiB
        // body; twice that leaves room for any directory.
        static constexpr std::int64_t pack = 2 * packMaximumBytes;
    };

    // Pack framing: "QVPK" and a 4-byte version in front, then after the blobs and the
    // sealed directory a trailer of the directory length, "QVPKEND" and one zero byte.
    struct PackFile {
        static constexpr std::array<std::uint8_t, 4> magic{'Q', 'V', 'P', 'K'};
        static constexpr std::array<std::uint8_t, 7> endMagic{'Q', 'V', 'P', 'K', 'E', 'N', 'D'};
        static constexpr std::int64_t headerBytes = 8;
        static constexpr std::int64_t trailerBytes = 12;
        static constexpr std::uint32_t version = 1;
    };
};

}  // namespace tandrel
