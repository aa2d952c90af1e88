#include "repository/store/ReadAheadBudget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tandrel {
namespace {

// Reads ahead take their share in the consumer's order and within the bound; one
// larger than the whole bound goes alone; a closed budget holds nothing up, so reads
// still waiting when the consumer stops end.
TEST(ReadAheadBudget, BoundsReadsAheadInTurnAndLetsThemGoOnceClosed) {
    ReadAheadBudget budget(10);
    budget.take(0, 8);
    std::atomic<bool> secondTook{false};
    std::thread second([&] {
        budget.take(1, 5);
        secondTook = true;
    });
    budget.give(8);
    second.join();
    EXPECT_TRUE(secondTook);
    budget.give(5);

    // Nothing held: a read larger than the whole bound goes alone.
    budget.take(2, 1000);
    std::thread waiting([&] { budget.take(3, 1); });
    budget.close();
    waiting.join();
    // Out of turn and over the bound alike.
    budget.take(9, 1 << 20);
}

}  // namespace
}  // namespace tandrel
