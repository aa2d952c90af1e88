/*
 * Checks the text helpers against literal results: locale choice, number, size and age formatting,
 * file-name ordering, loose matching, grapheme counting and word splitting. The expected strings
 * for formatting and ordering depend on the calling thread's current locale rather than on an
 * argument, so those tests hold a ScopedLocale while they compare. Most tests walk a table of
 * inputs and print the failing input beside the mismatch. Accented, decomposed and ill-formed
 * UTF-8 is spelled as byte escapes where the exact bytes matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/text/Formatting.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/Matching.hpp"
#include "platform/text/Ordering.hpp"
#include "platform/text/TextLocale.hpp"
#include "platform/text/Words.hpp"

namespace tandrel::text::textFormattingTests {
namespace {

// LC_ALL wins over LC_MESSAGES, which wins over LANG. An empty variable counts as unset, so ""
// falls through to "fr_FR.UTF-8". The encoding after the dot and the modifier after the @ are
// dropped, and C, POSIX or nothing at all give en_US.
TEST(TextLocale, EnvironmentOrderAndPosixMapping) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* expected;
    };
    const Case cases[] = {
        {"de_DE.UTF-8", "fr_FR", "en_GB", "de_DE"}, {"", "fr_FR.UTF-8", "en_GB", "fr_FR"},
        {nullptr, nullptr, "en_GB.UTF-8", "en_GB"}, {nullptr, nullptr, "C", "en_US"},
        {nullptr, nullptr, "POSIX", "en_US"},       {nullptr, nullptr, "C.UTF-8", "en_US"},
        {nullptr, nullptr, "de_DE@euro", "de_DE"},  {nullptr, nullptr, nullptr, "en_US"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(localeNameFromEnvironment(c.lcAll, c.lcMessages, c.lang), c.expected)
            << c.expected;
    }
}

// A pin belongs to one thread and ends with its scope: leaving the inner block brings back de_DE,
// not the environment's locale.
TEST(TextLocale, PinsNestAndStayOnTheirThread) {
    ScopedLocale outer("de_DE");
    {
        ScopedLocale inner("fr_FR");
        EXPECT_EQ(currentLocaleName(), "fr_FR");
    }
    EXPECT_EQ(currentLocaleName(), "de_DE");
    std::string other;
    // The join comes before the read of other, so the two threads never touch the string at once.
    std::thread([&] {
        ScopedLocale pin("en_US");
        other = grouped(1234);
    }).join();
    EXPECT_EQ(other, "1,234");
    // The German point here shows that the other thread's en_US pin did not reach this one.
    EXPECT_EQ(grouped(1234), "1.234");
}

TEST(Formatting, GroupingFollowsTheLocale) {
    {
        ScopedLocale pin("C");
        EXPECT_EQ(grouped(1234), "1,234");
        EXPECT_EQ(grouped(-1234567), "-1,234,567");
        // The magnitude of INT64_MIN does not fit a signed 64-bit integer, so a formatter that
        // negated its argument first would overflow here.
        EXPECT_EQ(grouped(INT64_MIN), "-9,223,372,036,854,775,808");
    }
    ScopedLocale pin("de_DE");
    EXPECT_EQ(grouped(1234), "1.234");
}

TEST(Formatting, ByteCountInFileStyle) {
    ScopedLocale pin("en_US");
    // Bytes and KB show no decimals, MB at most one, GB and above at most two. For example
    // 1,005,000,000 is exactly 1.005 GB, a tie that goes to the even 1.00, and the trailing zeros
    // are dropped to give "1 GB".
    const std::pair<std::uint64_t, const char*> cases[] = {
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {2500, "2 KB"},         // ties go to even
        {999'999, "1,000 KB"},  // the unit is chosen before rounding
        {1'234'567, "1.2 MB"},
        {1'000'000, "1 MB"},
        {1'250'000'000, "1.25 GB"},
        {1'005'000'000, "1 GB"},
        {1'999'999'999'999, "2 TB"},
        {UINT64_MAX, "18.45 EB"},
    };
    for (const auto& [n, expected] : cases)
        EXPECT_EQ(byteCount(n), expected) << n;

    // This pin nests inside the en_US one and changes the decimal sign, while the unit stays the
    // same.
    ScopedLocale german("de_DE");
    EXPECT_EQ(byteCount(1'234'567), "1,2 MB");
}

TEST(Formatting, RelativeAgoTakesTheLargestWholeUnit) {
    ScopedLocale pin("en_US");
    // Ages are cut down, never rounded up: 299.9 s is 4.998 minutes and reads as 4, and 86399 s is
    // one second short of a day and reads as 23 hours. Months count 30 days and years 365, so 800
    // days are 2 years. A negative age counts as zero.
    const std::pair<double, const char*> cases[] = {
        {0, "0 seconds ago"},         {-5, "0 seconds ago"},       {60, "1 minute ago"},
        {299.9, "4 minutes ago"},     {3600, "1 hour ago"},        {86399, "23 hours ago"},
        {2 * 86400, "2 days ago"},    {14 * 86400, "2 weeks ago"}, {60 * 86400, "2 months ago"},
        {800 * 86400, "2 years ago"},
    };
    for (const auto& [seconds, expected] : cases)
        EXPECT_EQ(relativeAgo(seconds), expected) << seconds;
}

TEST(Ordering, FinderStyle) {
    ScopedLocale pin("en_US");
    std::vector<std::string> names{"file10", "File2", "file1", "été",
                                   "ete",    "Zebra", "apple", "file2"};
    // Digits compare by value, so file2 comes before file10. An accent decides only between
    // otherwise equal names (ete, été), and so does case (File2, file2). std::sort is not stable,
    // so such near-equal names must still compare as different for this order to be certain.
    std::vector<std::string> expected{"apple", "ete",   "été",    "file1",
                                      "File2", "file2", "file10", "Zebra"};

    auto byCompare = names;
    std::sort(byCompare.begin(), byCompare.end(),
              [](const auto& a, const auto& b) { return standardCompare(a, b) < 0; });
    EXPECT_EQ(byCompare, expected);

    // Plain comparison of the sort keys must give the same order as standardCompare, so that
    // callers can use either.
    auto byKey = names;
    std::sort(byKey.begin(), byKey.end(),
              [](const auto& a, const auto& b) { return standardSortKey(a) < standardSortKey(b); });
    EXPECT_EQ(byKey, expected);

    EXPECT_EQ(standardCompare("a", "a"), 0);
    EXPECT_NE(standardCompare("\xff", "\xfe"), 0);  // ill-formed names still have an order
}

TEST(Matching, IgnoresCaseAndDiacritics) {
    struct Case {
        const char* text;
        const char* query;
        bool matches;
    };
    // Both sides are folded, so accents may stand in the text, the query or both. Folding can
    // lengthen a text: ß becomes ss, which lets "Straße" match "STRASSE". An empty query matches,
    // and an ill-formed byte neither hides the text after it nor is beyond finding.
    const Case cases[] = {
        {"Report.PDF", "report.pdf", true}, {"Résumé.txt", "resume", true},
        {"resume.txt", "RÉSUMÉ", true},     {"Ñandú", "nan", true},
        {"Straße", "STRASSE", true},        {"photo", "", true},
        {"photo", "video", false},          {"café", "cafe\xcc\x81", true},  // decomposed query
        {"bad\xff\xfename", "name", true},  {"bad\xffname", "\xff", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(containsIgnoringCaseAndDiacritics(c.text, c.query), c.matches)
            << c.text << " / " << c.query;
    }
    // The folded query is reused for several texts, which are themselves passed unfolded.
    const auto folded = foldedForMatching("ÉTÉ");
    EXPECT_TRUE(foldedContains("Un été", folded));
    EXPECT_FALSE(foldedContains("winter", folded));
}

TEST(Graphemes, CountsUserPerceivedCharacters) {
    // The counts are neither bytes nor code points: the flag is two code points in eight bytes yet
    // counts once, and CR LF is one character between a and b. Two ill-formed bytes count as two.
    const std::pair<const char*, std::size_t> cases[] = {
        {"", 0},
        {"plain", 5},
        {"e\xcc\x81t\xc3\xa9", 3},                // e + combining accent, t, é
        {"\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa", 1},  // a flag
        {"a\r\nb", 3},
        {"\xff\xfe", 2},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(graphemeCount(text), expected) << text;
}

// Runs of separators yield no empty words, also at either end. The literals in the no-break space
// case are split because a hex escape would otherwise take the following b or c as a further
// digit.
TEST(Words, SplitAtRunsOfWhitespace) {
    using Words = std::vector<std::string_view>;
    EXPECT_EQ(whitespaceSeparatedWords(""), Words{});
    EXPECT_EQ(whitespaceSeparatedWords(" \t\n "), Words{});
    EXPECT_EQ(whitespaceSeparatedWords("  one two\t\tthree\n"), (Words{"one", "two", "three"}));
    // A no-break space and an ideographic space separate; ill-formed bytes stay in a word.
    EXPECT_EQ(whitespaceSeparatedWords("a\xc2\xa0"
                                       "b\xe3\x80\x80"
                                       "c\xff d"),
              (Words{"a", "b", "c\xff", "d"}));
    EXPECT_EQ(whitespaceSeparatedWords("r\xc3\xa9sum\xc3\xa9"), Words{"r\xc3\xa9sum\xc3\xa9"});
}

}  // namespace
}  // namespace tandrel::text::textFormattingTests
