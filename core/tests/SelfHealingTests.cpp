/*
 * Tests how damaged pieces are sorted into those another location can supply and those it cannot,
 * and how the result is put into words. A plan is computed from two lists of names; unindexed
 * pieces and unrestorable versions are then set on it by the tests. Both canRepair and sentence
 * read the finished plan, so those fields must be filled in before either is called.
 */
#include "core/policy/SelfHealing.hpp"

#include "platform/text/TextLocale.hpp"

#include <gtest/gtest.h>

namespace tandrel::selfHealingTests {
namespace {

TEST(SelfHealing, PlansAndTheirSentences) {
    const text::ScopedLocale locale("en_US");
    // The damaged list is split by what the other location holds: a and c are there, b is not. The
    // x is not damaged, so it is ignored. Both results come out sorted, whatever the input order.
    const auto plan = SelfHealing::plan({"b", "a", "c"}, {"c", "a", "x"}, "Drive");
    EXPECT_EQ(plan, (SelfHealing::Plan{{"a", "c"}, {"b"}, "Drive", {}, 0}));
    EXPECT_TRUE(plan.canRepair());
    EXPECT_EQ(
        SelfHealing::sentence(plan),
        "2 damaged pieces can be repaired from Drive. 1 piece was damaged in every copy Tandrel "
        "can reach, so it "
        "cannot be recovered from here. Another location, if you have one, may still have them.");

    // With nothing damaged, what the other location holds makes no difference.
    const auto nothing = SelfHealing::plan({}, {"a"}, "Drive");
    EXPECT_EQ(nothing, (SelfHealing::Plan{{}, {}, "Drive", {}, 0}));
    EXPECT_FALSE(nothing.canRepair());
    EXPECT_EQ(SelfHealing::sentence(nothing), "Nothing needs repairing.");

    const auto lost = SelfHealing::plan({"9f", "0a", "Z"}, {}, "Cloud");
    // In code order digits come before capital letters, giving 0a, 9f, Z.
    EXPECT_EQ(lost.lostEverywhere, (std::vector<std::string>{"0a", "9f", "Z"}));
    EXPECT_FALSE(lost.canRepair());
    EXPECT_EQ(SelfHealing::sentence(lost),
              "3 pieces were damaged in every copy Tandrel can reach, so they cannot be recovered "
              "from here. Another "
              "location, if you have one, may still have them.");

    const auto one = SelfHealing::plan({"a"}, {"a"}, "Drive");
    EXPECT_EQ(SelfHealing::sentence(one), "1 damaged piece can be repaired from Drive.");

    // Pieces in no index file are listed again whatever the other location holds;
    // versions nothing mends are said to be beyond repair from here.
    SelfHealing::Plan listing = SelfHealing::plan({"a"}, {"a"}, "Drive");
    // These pieces are mended from their own contents, so they count towards canRepair
    // independently of the other location, and their sentence comes first.
    listing.unindexed = {"c", "d"};
    EXPECT_TRUE(listing.canRepair());
    EXPECT_EQ(SelfHealing::sentence(listing),
              "2 pieces missing from this backup's index can be listed in it again from their own "
              "contents. 1 damaged piece can be repaired from Drive.");
    SelfHealing::Plan unmendable = SelfHealing::plan({}, {}, "Drive");
    unmendable.unrestorableVersions = 1;
    // There is something to report but nothing to do, so a sentence other than "Nothing needs
    // repairing." does not mean that a repair is possible.
    EXPECT_FALSE(unmendable.canRepair());
    EXPECT_EQ(SelfHealing::sentence(unmendable),
              "1 version of this backup cannot be restored whole, and repairing cannot mend it "
              "from here. Another location, if you have one, may still have it whole.");
    // The same plan turns repairable through an unindexed piece alone, with no damaged piece in
    // it.
    unmendable.unindexed = {"e"};
    unmendable.unrestorableVersions = 0;
    EXPECT_TRUE(unmendable.canRepair());
    EXPECT_EQ(SelfHealing::sentence(unmendable),
              "1 piece missing from this backup's index can be listed in it again from its own "
              "contents.");

    // Scalar order, not the locale's: "É" (U+00C9) sorts after "z".
    EXPECT_EQ(SelfHealing::plan({"\xC3\x89", "z", "a"}, {}, "").lostEverywhere,
              (std::vector<std::string>{"a", "z", "\xC3\x89"}));
}

}  // namespace
}  // namespace tandrel::selfHealingTests
