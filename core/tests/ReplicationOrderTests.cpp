/*
 * Pins how a list of locations is ordered. Those whose flag is false come first; within a flag,
 * speeds that are missing or not a number lead, the rest run from fastest to slowest, and ties
 * keep their input order. A small table tries the rules separately, and a list of 200 entries
 * tries them together.
 */
#include "core/policy/ReplicationOrder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tandrel::replicationOrderTests {
namespace {

using ReplicationOrder::Location;

std::vector<std::string> names(const std::vector<Location>& locations) {
    std::vector<std::string> result;
    for (const auto& location : locations)
        result.push_back(location.name);
    return result;
}

TEST(ReplicationOrder, ConfirmedFirstThenFastestThenInputOrder) {
    const std::optional<double> unmeasured;
    const double nan = std::nan("");
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<Location> input;
        std::vector<std::string> expected;
    };
    // In the third row A is fastest at 50e6 but goes last for its true flag, and C at 10e6 passes
    // B at 1e6. In the last row the unmeasured C does not overtake infinity, and -1 and minus
    // infinity sort as ordinary slow speeds.
    const Case cases[] = {
        {{}, {}},
        {{{"A", 5, true}}, {"A"}},
        {{{"A", 50e6, true}, {"B", 1e6, false}, {"C", 10e6, false}}, {"C", "B", "A"}},
        {{{"A", 10e6, false}, {"B", unmeasured, false}}, {"B", "A"}},
        {{{"A", unmeasured, false}, {"B", unmeasured, false}}, {"A", "B"}},
        {{{"A", 3, false}, {"B", 3, false}}, {"A", "B"}},
        {{{"A", 1, true}, {"B", unmeasured, true}, {"C", 9, true}, {"D", unmeasured, true}},
         {"B", "D", "C", "A"}},
        // A speed that is not a number counts as never measured; the order stays total.
        {{{"A", 1, false}, {"B", nan, false}, {"C", unmeasured, false}, {"D", nan, false}},
         {"B", "C", "D", "A"}},
        {{{"A", -1, false},
          {"B", infinity, false},
          {"C", unmeasured, false},
          {"D", -infinity, false}},
         {"B", "C", "A", "D"}},
    };
    for (const auto& c : cases) {
        const auto ordered = ReplicationOrder::order(c.input);
        EXPECT_EQ(names(ordered), c.expected);
    }
}

TEST(ReplicationOrder, ManyNotANumberSpeedsKeepTheirOrder) {
    std::vector<Location> input;
    for (int i = 0; i < 200; ++i) {
        // Comparisons with NaN are false, so ordering by it directly would break the strict weak
        // ordering that the standard sorts require.
        const std::optional<double> speed =
            i % 3 == 0 ? std::optional<double>(std::nan("")) : std::optional<double>(i);
        input.push_back({std::to_string(i), speed, i % 2 == 0});
    }
    const auto ordered = ReplicationOrder::order(input);
    ASSERT_EQ(ordered.size(), input.size());
    std::vector<std::string> expectedNames;
    // The false group is the odd numbers: 3, 9, 15 and so on in input order, then 199, 197, 193
    // and down. The even numbers follow in the same pattern.
    for (bool unconfirmed : {false, true}) {
        for (int i = 0; i < 200; ++i) {
            if ((i % 2 == 0) == unconfirmed && i % 3 == 0)
                expectedNames.push_back(std::to_string(i));
        }
        for (int i = 199; i >= 0; --i) {
            if ((i % 2 == 0) == unconfirmed && i % 3 != 0)
                expectedNames.push_back(std::to_string(i));
        }
    }
    EXPECT_EQ(names(ordered), expectedNames);
}

}  // namespace
}  // namespace tandrel::replicationOrderTests
