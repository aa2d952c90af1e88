#include "repository/store/Chunker.hpp"

#include <algorithm>
#include <cmath>

namespace tandrel {
namespace {

// The first 256 outputs of SplitMix64 started from its increment.
constexpr std::array<std::uint64_t, 256> makeGearTable() {
    std::array<std::uint64_t, 256> table{};
    for (std::uint64_t k = 0; k < table.size(); ++k) {
        std::uint64_t z = 0x3C6EF372FE94F82AULL + k * 0x9E3779B97F4A7C15ULL;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        table[k] = z ^ (z >> 31);
    }
    return table;
}

constexpr std::array<std::uint64_t, 256> gear = makeGearTable();

// Mask bits are taken in this order, so that short masks sit in the well-mixed
// middle of the hash (the first 32 positions lie between bits 16 and 47).
constexpr std::array<int, 64> maskBitOrder{
    16, 20, 24, 28, 32, 36, 40, 44, 17, 21, 25, 29, 33, 37, 41, 45, 18, 22, 26, 30, 34, 38,
    42, 46, 19, 23, 27, 31, 35, 39, 43, 47, 12, 13, 14, 15, 48, 49, 50, 51, 8,  9,  10, 11,
    52, 53, 54, 55, 4,  5,  6,  7,  56, 57, 58, 59, 0,  1,  2,  3,  60, 61, 62, 63};

std::uint64_t spreadMask(int bits) {
    std::uint64_t mask = 0;
    for (int i = 0; i < bits; ++i)
        mask |= std::uint64_t{1} << maskBitOrder[static_cast<std::size_t>(i)];
    return mask;
}

// Runs the gear hash over [from, to) and returns the position just past the first
// byte that leaves no bit of `mask` set, or 0 when none does. Written as h + h so
// the loop-carried step is one add (a shift-and-add would be two).
inline std::int64_t scan(const std::uint8_t* bytes, std::int64_t from, std::int64_t to,
                         std::uint64_t& hash, std::uint64_t mask) {
    std::uint64_t h = hash;
    std::int64_t i = from;
    for (; i + 4 <= to; i += 4) {
        h = h + h + gear[bytes[i]];
        if ((h & mask) == 0) return i + 1;
        h = h + h + gear[bytes[i + 1]];
        if ((h & mask) == 0) return i + 2;
        h = h + h + gear[bytes[i + 2]];
        if ((h & mask) == 0) return i + 3;
        h = h + h + gear[bytes[i + 3]];
        if ((h & mask) == 0) return i + 4;
    }
    for (; i < to; ++i) {
        h = h + h + gear[bytes[i]];
        if ((h & mask) == 0) return i + 1;
    }
    hash = h;
    return 0;
}

}  // namespace

const std::array<std::uint64_t, 256>& Chunker::gearTable() {
    return gear;
}

Chunker::Chunker(std::int64_t minSize, std::int64_t avgSize, std::int64_t maxSize,
                 int normalization)
    : minSize_(minSize), avgSize_(avgSize), maxSize_(maxSize) {
    const int bits = static_cast<int>(std::lround(std::log2(static_cast<double>(avgSize))));
    maskShort_ = spreadMask(std::min(bits + normalization, 63));
    maskLong_ = spreadMask(std::max(bits - normalization, 1));
}

std::int64_t Chunker::nextBoundary(std::span<const std::uint8_t> buffer) const {
    const auto n = static_cast<std::int64_t>(buffer.size());
    if (n <= minSize_) return n;
    const std::int64_t limit = std::min(maxSize_, n);
    const std::int64_t normal = std::min(avgSize_, limit);
    // The first minSize bytes never count: no cut can fall there.
    std::uint64_t hash = 0;
    if (const std::int64_t cut = scan(buffer.data(), minSize_, normal, hash, maskShort_))
        return cut;
    if (const std::int64_t cut = scan(buffer.data(), normal, limit, hash, maskLong_)) return cut;
    return limit;
}

std::vector<ByteRange> Chunker::split(std::span<const std::uint8_t> buffer) const {
    std::vector<ByteRange> ranges;
    const auto size = static_cast<std::int64_t>(buffer.size());
    std::int64_t start = 0;
    while (start < size) {
        const std::int64_t length = nextBoundary(buffer.subspan(static_cast<std::size_t>(start)));
        ranges.push_back({start, start + length});
        start += length;
    }
    return ranges;
}

}  // namespace tandrel
