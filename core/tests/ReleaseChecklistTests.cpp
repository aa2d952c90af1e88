/*
 * Checks the fixed release checklist against its two halves, the scripted items and those done by
 * hand. Merging the halves by the checkedAutomatically flag has to give back the full list, after
 * which places, ids and wording are checked.
 */
#include "core/policy/ReleaseChecklist.hpp"

#include "platform/text/TextLocale.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tandrel::releaseChecklistTests {
namespace {

using ReleaseChecklist::Item;

TEST(ReleaseChecklist, EighteenItemsSplitIntoScriptedAndByHand) {
    const text::ScopedLocale locale("en_US");
    const auto& items = ReleaseChecklist::items();
    ASSERT_EQ(items.size(), 18u);
    EXPECT_EQ(items.front().what, "Every test passes, including the slow fixtures");
    EXPECT_EQ(items.back().what, "The update signing key is backed up somewhere offline");

    const auto& automatic = ReleaseChecklist::automatic();
    const auto& byHand = ReleaseChecklist::byHand();
    EXPECT_EQ(automatic.size(), 13u);
    // Together they hold every item exactly once, each in its list's order.
    std::vector<Item> merged;
    // Positions in the two halves. An item takes the next unread entry of its own half, so a wrong
    // order there shows up as a mismatch.
    std::size_t a = 0;
    std::size_t h = 0;
    for (const Item& item : items) {
        const auto& from = item.checkedAutomatically ? automatic : byHand;
        std::size_t& next = item.checkedAutomatically ? a : h;
        ASSERT_LT(next, from.size()) << item.what;
        merged.push_back(from[next++]);
    }
    EXPECT_EQ(merged, items);
    // The merge alone would not notice extra entries at the end of a half; this sum does.
    EXPECT_EQ(a + h, automatic.size() + byHand.size());

    std::vector<std::size_t> manualPlaces;
    std::set<std::string> ids;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i].checkedAutomatically) manualPlaces.push_back(i + 1);
        ids.insert(items[i].id());
        EXPECT_EQ(items[i].how.starts_with("By hand."), !items[i].checkedAutomatically)
            << items[i].how;
        EXPECT_FALSE(items[i].how.empty());
    }
    // Counted from 1: 13 scripted items and these five make 18, and byHand[2] below is the item at
    // place 16.
    EXPECT_EQ(manualPlaces, (std::vector<std::size_t>{13, 15, 16, 17, 18}));
    EXPECT_EQ(ids.size(), items.size());
    EXPECT_EQ(byHand[2].how,
              "By hand. It is the one screen where a confusing sentence costs somebody everything");
    EXPECT_EQ(byHand[4].how,
              "By hand. Losing it means no update can ever be shipped to anybody already running "
              "Tandrel");
}

}  // namespace
}  // namespace tandrel::releaseChecklistTests
