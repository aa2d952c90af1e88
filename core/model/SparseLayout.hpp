#pragma once
// Turns a file size and the holes the file system reported into the ranges that
// hold data, so that backup reads and restore writes only those.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace tandrel::SparseLayout {

struct Region {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;

    // The first byte after the range. Regions made by this namespace never wrap.
    constexpr std::uint64_t end() const { return offset + length; }
    friend constexpr bool operator==(const Region&, const Region&) = default;
};

// Data regions in ascending order, none empty, none touching another; the holes may
// come in any order, overlap, touch or reach past the end of the file.
std::vector<Region> dataRegions(std::uint64_t size, std::span<const Region> holes);
std::uint64_t dataByteCount(std::uint64_t size, std::span<const Region> holes);

}  // namespace tandrel::SparseLayout

template <>
struct std::hash<tandrel::SparseLayout::Region> {
    std::size_t operator()(const tandrel::SparseLayout::Region& region) const noexcept {
        return std::hash<std::uint64_t>{}(region.offset * 0x9E3779B97F4A7C15ULL ^ region.length);
    }
};
