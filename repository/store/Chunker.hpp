#pragma once
// Content-defined chunking: cut points that depend on the bytes themselves, so an
// insertion moves only the cuts near it and unchanged chunks keep deduplicating.
// A gear rolling hash with normalized chunking: a stricter mask before the average
// size, a looser one after it, and hard minimum and maximum sizes.
//
// Immutable; any number of threads may share one.

#include "storage/Destination.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tandrel {

class Chunker {
public:
    // Requires 0 < minSize <= avgSize <= maxSize and a small normalization level.
    Chunker(std::int64_t minSize, std::int64_t avgSize, std::int64_t maxSize, int normalization);

    // The length of the first chunk of `buffer`, between 0 and its size. It depends
    // only on the first min(maxSize, size) bytes, so a caller streaming a file gets
    // the cuts of the whole file as long as each call sees at least maxSize bytes or
    // everything that is left.
    std::int64_t nextBoundary(std::span<const std::uint8_t> buffer) const;

    // The chunks covering the whole buffer in order, in the buffer's own positions.
    std::vector<ByteRange> split(std::span<const std::uint8_t> buffer) const;

    std::int64_t minSize() const { return minSize_; }
    std::int64_t avgSize() const { return avgSize_; }
    std::int64_t maxSize() const { return maxSize_; }
    std::uint64_t maskShort() const { return maskShort_; }
    std::uint64_t maskLong() const { return maskLong_; }

    // The 256 gear values, one per byte value, shared by every chunker.
    static const std::array<std::uint64_t, 256>& gearTable();

private:
    std::int64_t minSize_;
    std::int64_t avgSize_;
    std::int64_t maxSize_;
    std::uint64_t maskShort_;
    std::uint64_t maskLong_;
};

}  // namespace tandrel
