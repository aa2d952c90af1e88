/*
 * Checks the wording about how many confirmed copies exist and which copies have fallen behind.
 * Copies with an optional last date go into fallenBehind, which filters them by age against a
 * limit in days, and sentence turns such a list into text or into nothing. A fixed present moment
 * makes the ages exact, and a scoped locale fixes the digit grouping.
 */
#include "core/model/Copies.hpp"

#include "platform/text/TextLocale.hpp"

#include <gtest/gtest.h>

namespace tandrel::copiesTests {
namespace {

using CopyFallingBehind::Copy;

constexpr Date now(800'000'000);
constexpr double day = 86'400;

Date ago(double seconds) {
    return now.addingTimeInterval(-seconds);
}

// Holds en_US for the length of each test, so that 1,250 is grouped with a comma whatever the
// machine's own locale is.
class CopiesTest : public ::testing::Test {
protected:
    text::ScopedLocale locale{"en_US"};
};

TEST_F(CopiesTest, CopyCountSentences) {
    // Zero and negative counts share one sentence. One and two are spelled out, and digits start
    // at three.
    EXPECT_EQ(CopyCount::sentence(-1), "Nothing has been copied anywhere yet.");
    EXPECT_EQ(CopyCount::sentence(0), "Nothing has been copied anywhere yet.");
    EXPECT_EQ(CopyCount::sentence(1),
              "One confirmed copy. A second location in a different place is what protects you "
              "from losing this one.");
    EXPECT_EQ(CopyCount::sentence(2), "Two confirmed copies.");
    EXPECT_EQ(CopyCount::sentence(3), "3 confirmed copies.");
    EXPECT_EQ(CopyCount::sentence(1'250), "1,250 confirmed copies.");
    // Takes over from the fixture's locale while it is in scope. The grouping mark changes but the
    // sentence stays English.
    const text::ScopedLocale german("de_DE");
    EXPECT_EQ(CopyCount::sentence(1'250), "1.250 confirmed copies.");
}

TEST_F(CopiesTest, FallenBehindFromTheLimitOn) {
    const std::vector<Copy> copies{
        {"Almost", ago(10 * day - 3'600)},
        {"Exactly", ago(10 * day)},
        {"Never", std::nullopt},
        {"Ancient", Date::distantPast},
        {"Future", now.addingTimeInterval(1)},
        {"Fresh", now},
    };
    const auto names = [](const std::vector<Copy>& list) {
        std::vector<std::string> result;
        for (const auto& copy : list)
            result.push_back(copy.name);
        return result;
    };
    // The limit is inclusive, so exactly ten days counts and an hour less does not. A copy without
    // a date is left out, and the input order is kept.
    EXPECT_EQ(names(CopyFallingBehind::fallenBehind(copies, now, 10)),
              (std::vector<std::string>{"Exactly", "Ancient"}));
    // At a limit of zero an age of zero counts, but a date one second ahead has a negative age and
    // does not.
    EXPECT_EQ(names(CopyFallingBehind::fallenBehind(copies, now, 0)),
              (std::vector<std::string>{"Almost", "Exactly", "Ancient", "Fresh"}));
    // This many days cannot be turned into seconds in 64-bit integers; the answer must still be an
    // empty list.
    EXPECT_EQ(names(CopyFallingBehind::fallenBehind(copies, now, INT64_MAX)),
              std::vector<std::string>{});
    // Minus one day lets in the future copy, whose age is minus one second. The undated copy stays
    // out even here.
    EXPECT_EQ(names(CopyFallingBehind::fallenBehind(copies, now, -1)),
              (std::vector<std::string>{"Almost", "Exactly", "Ancient", "Future", "Fresh"}));
}

TEST_F(CopiesTest, FallingBehindSentences) {
    EXPECT_EQ(CopyFallingBehind::sentence(std::vector<Copy>{}, now), std::nullopt);
    EXPECT_EQ(CopyFallingBehind::sentence(
                  std::vector<Copy>{{"Old", std::nullopt}, {"Soon", ago(9 * day)}}, now),
              std::nullopt);
    // Part days are dropped: 12 days and 20 hours reads as 12 days.
    EXPECT_EQ(CopyFallingBehind::sentence(
                  std::vector<Copy>{{"Archive", ago(12 * day + 20 * 3'600)}}, now),
              "Archive has not kept up for 12 days. Until it does, what it holds is an older "
              "backup than this computer has.");
    EXPECT_EQ(
        CopyFallingBehind::sentence(
            std::vector<Copy>{{"A", ago(11 * day)}, {"B", ago(day)}, {"C", ago(30 * day)}}, now),
        "2 of your copies have not kept up with your backups. Until they do, what they hold is "
        "an older backup than this computer has.");
    EXPECT_TRUE(CopyFallingBehind::sentence(std::vector<Copy>{{"Ancient", Date::distantPast}}, now)
                    .has_value());
}

}  // namespace
}  // namespace tandrel::copiesTests
