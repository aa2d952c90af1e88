/*
 * Checks how many packs a verification picks for a given depth, which packs it picks, and what its
 * report concludes from the counts and the damage found. The size table fixes the arithmetic
 * first, and the drawing test then relies on it: 5% of 300 candidates must give 15 distinct
 * members. The last test needs neither, since it fills a report by hand and reads its verdicts
 * after each change.
 */
#include "repository/verify/Verification.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

namespace tandrel::verificationSampleTests {
namespace {

using Verification::Depth;

// Spreads the low 16 bits of the number over the first two bytes, so identifiers stay distinct up
// to 65,536 packs; number 299 gives bytes 43 and 1.
std::vector<PackID> packs(std::size_t count) {
    std::vector<PackID> result;
    for (std::size_t number = 0; number < count; ++number) {
        PackID::Bytes bytes{};
        bytes[0] = static_cast<std::uint8_t>(number);
        bytes[1] = static_cast<std::uint8_t>(number >> 8);
        result.emplace_back(bytes);
    }
    return result;
}

TEST(VerificationSample, SizeRoundsUpAndChecksAtLeastOne) {
    struct Case {
        std::size_t candidates;
        Depth depth;
        std::size_t expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // A fraction of a pack counts as a whole one: 21 × 0.05 = 1.05 gives 2. Shares of zero or less
    // still check one pack, shares above 1 stop at the candidate count, and NaN checks everything.
    // With no candidates the result is 0 at either depth.
    const std::vector<Case> cases{
        {100, Depth::sampling(0.05), 5},     {97, Depth::sampling(0.05), 5},
        {1, Depth::sampling(0.05), 1},       {21, Depth::sampling(0.05), 2},
        {10, Depth::sampling(0), 1},         {10, Depth::sampling(-3), 1},
        {10, Depth::sampling(1), 10},        {10, Depth::sampling(7.5), 10},
        {10, Depth::sampling(infinity), 10}, {10, Depth::sampling(-infinity), 1},
        {10, Depth::sampling(nan), 10},      {10, Depth::deep(), 10},
        {0, Depth::sampling(0.05), 0},       {0, Depth::deep(), 0},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(Verification::sampleSize(item.candidates, item.depth), item.expected)
            << item.candidates << " " << item.depth;
    }
}

TEST(VerificationSample, DrawsDistinctPacksFromTheCandidates) {
    const auto candidates = packs(300);
    const std::unordered_set<PackID> all(candidates.begin(), candidates.end());
    // Gathers the picks of all rounds. Independent even draws would leave a pack unseen with
    // chance 0.95^20, about 0.36, so roughly 192 of the 300 should turn up, well clear of the
    // bound below.
    std::unordered_set<PackID> everSeen;
    for (int round = 0; round < 20; ++round) {
        const auto chosen = Verification::choosePacks(candidates, Depth::sampling(0.05));
        ASSERT_EQ(chosen.size(), 15U);
        const std::unordered_set<PackID> distinct(chosen.begin(), chosen.end());
        EXPECT_EQ(distinct.size(), chosen.size());
        for (const PackID& id : chosen)
            EXPECT_TRUE(all.contains(id));
        everSeen.insert(chosen.begin(), chosen.end());
    }
    // 300 draws from 300 packs: a fixed or badly skewed choice would repeat itself.
    EXPECT_GT(everSeen.size(), 150U);
    // Comparing vectors also requires a deep check to keep the candidates' order.
    EXPECT_EQ(Verification::choosePacks(candidates, Depth::deep()), candidates);
}

TEST(VerificationDepth, EqualityAndReportProperties) {
    EXPECT_EQ(Depth::sampling(0.05), Depth::sampling(0.05));
    EXPECT_NE(Depth::sampling(0.05), Depth::sampling(0.1));
    // NaN equals nothing, itself included, so two such depths differ.
    EXPECT_NE(Depth::sampling(std::nan("")), Depth::sampling(std::nan("")));
    // Both select every candidate, yet they remain different depths.
    EXPECT_NE(Depth::sampling(1), Depth::deep());
    EXPECT_EQ(Depth::deep(), Depth::deep());

    Verification::Report report;
    report.packsTotal = 100;
    report.packsChecked = 5;
    report.startedAt = Date(10);
    report.finishedAt = Date(12.5);
    EXPECT_TRUE(report.isHealthy());
    EXPECT_FALSE(report.isFullyVerified());
    EXPECT_EQ(report.duration(), 2.5);
    report.packsChecked = 100;
    EXPECT_TRUE(report.isFullyVerified());
    // All 100 packs still count as checked here, so the damage entry alone turns both verdicts.
    report.damaged.emplace_back(packs(1)[0], "it is missing");
    EXPECT_FALSE(report.isHealthy());
    EXPECT_FALSE(report.isFullyVerified());
}

}  // namespace
}  // namespace tandrel::verificationSampleTests
