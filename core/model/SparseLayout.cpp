/*
 * Finds the parts of a file that hold data as the complement of its holes. `dataRegions` clips,
 * sorts and merges the holes, then collects the gaps; each step relies on the one before.
 */
#include "core/model/SparseLayout.hpp"

#include <algorithm>

namespace tandrel::SparseLayout {

std::vector<Region> dataRegions(std::uint64_t size, std::span<const Region> holes) {
    if (size == 0) return {};
    if (holes.empty()) return {Region{0, size}};

    // Clip before anything adds offset and length, so no end can wrap past 2^64.
    std::vector<Region> clipped;
    clipped.reserve(holes.size());
    for (const Region& hole : holes) {
        if (hole.offset >= size || hole.length == 0) continue;
        clipped.push_back(Region{hole.offset, std::min(hole.length, size - hole.offset)});
    }
    std::stable_sort(clipped.begin(), clipped.end(),
                     [](const Region& a, const Region& b) { return a.offset < b.offset; });

    std::vector<Region> merged;
    for (const Region& hole : clipped) {
        // After sorting, only the last merged hole can reach this one. Holes 0+4 and 4+2 become
        // 0+6, and `max` keeps the longer end when one lies within another.
        if (!merged.empty() && merged.back().end() >= hole.offset) {
            Region& last = merged.back();
            last.length = std::max(last.end(), hole.end()) - last.offset;
        } else {
            merged.push_back(hole);
        }
    }

    std::vector<Region> regions;
    std::uint64_t position = 0;
    for (const Region& hole : merged) {
        // With size 10 and holes 0+2 and 5+3, the data is 2+3 and, after the loop, 8+2.
        if (hole.offset > position) regions.push_back(Region{position, hole.offset - position});
        position = std::max(position, hole.end());
    }
    if (position < size) regions.push_back(Region{position, size - position});
    return regions;
}

std::uint64_t dataByteCount(std::uint64_t size, std::span<const Region> holes) {
    std::uint64_t total = 0;
    for (const Region& region : dataRegions(size, holes))
        total += region.length;
    return total;
}

}  // namespace tandrel::SparseLayout
