#include "core/model/SparseLayout.hpp"

#include <gtest/gtest.h>

namespace tandrel::sparseLayoutTests {
namespace {

using SparseLayout::Region;
using Regions = std::vector<Region>;

TEST(SparseLayout, DataRegionsFromHoles) {
    struct Case {
        std::uint64_t size;
        Regions holes;
        Regions data;
    };
    const Case cases[] = {
        {0, {{0, 10}}, {}},
        {100, {}, {{0, 100}}},
        {100, {{0, 100}}, {}},
        {20, {{10, 5}, {0, 10}}, {{15, 5}}},
        {20, {{0, 10}, {5, 10}}, {{15, 5}}},
        {20, {{15, 100}}, {{0, 15}}},
        {20, {{20, 5}, {3, 0}, {40, 1}}, {{0, 20}}},
        {30, {{0, 20}, {5, 5}}, {{20, 10}}},
        {12, {{2, 3}, {8, 2}}, {{0, 2}, {5, 3}, {10, 2}}},
        // Holes near the top of the offset range must not wrap.
        {UINT64_MAX, {{UINT64_MAX - 5, UINT64_MAX}}, {{0, UINT64_MAX - 5}}},
        {100, {{UINT64_MAX - 1, 10}, {50, UINT64_MAX}}, {{0, 50}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SparseLayout::dataRegions(c.size, c.holes), c.data) << "size " << c.size;
        std::uint64_t total = 0;
        for (const Region& r : c.data)
            total += r.length;
        EXPECT_EQ(SparseLayout::dataByteCount(c.size, c.holes), total);
    }
}

TEST(SparseLayout, RegionsHashAndCompareOnBothMembers) {
    EXPECT_EQ((Region{1, 2}), (Region{1, 2}));
    EXPECT_NE((Region{1, 2}), (Region{2, 1}));
    EXPECT_EQ(std::hash<Region>{}(Region{1, 2}), std::hash<Region>{}(Region{1, 2}));
    EXPECT_EQ((Region{5, 3}).end(), 8u);
}

}  // namespace
}  // namespace tandrel::sparseLayoutTests
