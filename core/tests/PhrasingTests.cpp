/*
 * Checks the small pieces of text that sentences are built from: counts, sizes, lists, shortened
 * paths, ages, and a sentence fitted inside another. Inputs at the edges, such as the largest
 * integers, times in the future and a date that is not a number, must still give readable words.
 * Number formats follow the locale, so the fixture fixes one, and ages are measured from a fixed
 * moment.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "core/wording/InnerSentence.hpp"
#include "core/wording/Phrasing.hpp"
#include "platform/text/TextLocale.hpp"

namespace tandrel::phrasingTests {
namespace {

class PhrasingTest : public ::testing::Test {
protected:
    text::ScopedLocale locale{"en_US"};
    const Date now = Date(800'000'000);
};

TEST_F(PhrasingTest, CountsAndGroupedNumbers) {
    EXPECT_EQ(Phrasing::count(1, "file"), "1 file");
    EXPECT_EQ(Phrasing::count(0, "file"), "0 files");
    EXPECT_EQ(Phrasing::count(2, "copy", "copies"), "2 copies");
    EXPECT_EQ(Phrasing::count(1, "copy", "copies"), "1 copy");
    EXPECT_EQ(Phrasing::count(1234, "file"), "1,234 files");
    // Only exactly 1 takes the singular; 0 and -1 take the plural.
    EXPECT_EQ(Phrasing::count(-1, "file"), "-1 files");
    EXPECT_EQ(Phrasing::count(std::uint64_t{1234}, "file"), "1,234 files");
    // The magnitude is one more than INT64_MAX, so it cannot be had by negating the signed value.
    EXPECT_EQ(Phrasing::count(INT64_MIN, "file"), "-9,223,372,036,854,775,808 files");
    EXPECT_EQ(Phrasing::wasWere(1), "was");
    EXPECT_EQ(Phrasing::wasWere(0), "were");
    EXPECT_EQ(Phrasing::wasWere(2u), "were");
    {
        // The plain "C" locale defines no grouping of its own, yet the comma is still expected.
        // The braces end this locale before the German one begins.
        text::ScopedLocale posix("C");
        EXPECT_EQ(Phrasing::grouped(1234), "1,234");
    }
    text::ScopedLocale german("de_DE");
    EXPECT_EQ(Phrasing::grouped(1234), "1.234");
}

TEST_F(PhrasingTest, Bytes) {
    EXPECT_EQ(Phrasing::bytes(0), "nothing");
    EXPECT_EQ(Phrasing::bytes(1000), "1 KB");
    // Units go by thousands, and the decimals depend on the unit: one for MB, two for GB.
    EXPECT_EQ(Phrasing::bytes(1'234'567), "1.2 MB");
    EXPECT_EQ(Phrasing::bytes(1'250'000'000), "1.25 GB");
    // Checks only that the largest value yields some text, without fixing the wording.
    EXPECT_FALSE(Phrasing::bytes(UINT64_MAX).empty());
}

TEST_F(PhrasingTest, Lists) {
    EXPECT_EQ(Phrasing::list({}), "");
    EXPECT_EQ(Phrasing::list({"a"}), "a");
    EXPECT_EQ(Phrasing::list({"a", "b"}), "a and b");
    EXPECT_EQ(Phrasing::list({"a", "b", "c"}), "a, b and c");
    EXPECT_EQ(Phrasing::list({"a", "b", "c", "d"}), "a, b, c and d");
}

// A path a sentence shows: whole when short; else its first folders, an ellipsis and its
// own name, cut only between names, whatever its folders' names; always as text.
TEST_F(PhrasingTest, Paths) {
    // The chain is 9 characters plus 2 for each step, so its first 79 are "/home/bob" and 35 whole
    // "/d" steps. The cut expected below therefore falls between names.
    std::string chain = "/home/bob";
    while (chain.size() < 4000)
        chain += "/d";
    // With its slash this is 101 characters, more than the 79 kept from the chain.
    const std::string firstFolder = "/" + std::string(100, 'a');
    const struct {
        std::string path;
        std::string shown;
    } cases[] = {
        {"/home/bob/notes.txt", "/home/bob/notes.txt"},
        {chain + "/last.txt", chain.substr(0, 79) + "/\u2026/last.txt"},
        // A first folder longer than the part kept is kept alone, not the whole path.
        {firstFolder + chain + "/last.txt", firstFolder + "/\u2026/last.txt"},
        // A name longer than the part kept, with only the top above it: nothing to cut.
        {"/" + std::string(300, 'b'), "/" + std::string(300, 'b')},
        {"/home/\xff.txt", "/home/\uFFFD.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Phrasing::path(c.path), c.shown) << c.path.substr(0, 120);
}

TEST_F(PhrasingTest, Ago) {
    EXPECT_EQ(Phrasing::ago(now.addingTimeInterval(-59), now), "just now");
    // Seconds are not rounded up: 59.999 is still short of a minute.
    EXPECT_EQ(Phrasing::ago(now.addingTimeInterval(-59.999), now), "just now");
    EXPECT_EQ(Phrasing::ago(now.addingTimeInterval(-60), now), "1 minute ago");
    // A moment ahead of now, as after a clock change, is not given a negative age.
    EXPECT_EQ(Phrasing::ago(now.addingTimeInterval(3600), now), "just now");
    EXPECT_EQ(Phrasing::ago(now.addingTimeInterval(-3 * 3600), now), "3 hours ago");
    // A date that is not a number compares false with everything, so it has to end in a sensible
    // phrase without passing any threshold.
    EXPECT_EQ(Phrasing::ago(Date(std::nan("")), now), "just now");
}

TEST_F(PhrasingTest, Staleness) {
    const double day = 86400;
    // Ages are rounded down: 86,399 seconds are 23 hours. Days run up to 89, and from 90 on a
    // month is 30 days, so 119 days give 3 and 120 give 4. The last figure equals about 9.0e18
    // seconds, just within a signed 64-bit integer, so an enormous age is capped before it is
    // converted.
    const std::pair<double, const char*> cases[] = {
        {0, "less than an hour ago"},
        {-5000, "less than an hour ago"},
        {3599, "less than an hour ago"},
        {3600, "1 hour ago"},
        {7200, "2 hours ago"},
        {86399, "23 hours ago"},
        {day, "1 day ago"},
        {89 * day, "89 days ago"},
        {90 * day, "3 months ago"},
        {119 * day, "3 months ago"},
        {120 * day, "4 months ago"},
        {40000 * day, "1,333 months ago"},
        {1e300, "3,472,222,222,222 months ago"},
    };
    // The elapsed time is subtracted, so the entry of -5000 is a moment in the future.
    for (const auto& [elapsed, expected] : cases) {
        EXPECT_EQ(Phrasing::staleness(now.addingTimeInterval(-elapsed), now), expected) << elapsed;
    }
}

// A sentence set inside another gives up its full stop, and only that.
TEST(InnerSentenceTest, DropsOneClosingFullStopAndNothingElse) {
    // Surrounding white space goes first, which uncovers the full stop before a line break. An
    // ellipsis stays whole, and "Version 1.2." loses only its last dot. A lone full stop leaves
    // nothing.
    const std::pair<const char*, const char*> cases[] = {
        {"Could not connect to the server.", "Could not connect to the server"},
        {"  Access denied.\n", "Access denied"},
        {"the storage provider answered 503", "the storage provider answered 503"},
        {"Copying...", "Copying..."},
        {"Is the server running?", "Is the server running?"},
        {"Version 1.2.", "Version 1.2"},
        {".", ""},
        {"", ""},
        {" \t ", ""},
    };
    for (const auto& [sentence, inner] : cases)
        EXPECT_EQ(innerSentence(sentence), inner) << sentence;
}

}  // namespace
}  // namespace tandrel::phrasingTests
