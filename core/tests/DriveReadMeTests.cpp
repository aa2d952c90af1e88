/*
 * Checks the read-me text written for a backup drive: its line filling, its date stamp, its
 * section layout and the lookup of the format document that goes with it. wrap and stamp are
 * tested alone first, then text is split into lines and searched for headings, with neighbouring
 * lines checked by their distance from each heading. The format document is read from a resource
 * folder built in a temporary place, and its absence is an ordinary result, not an error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "core/wording/DriveReadMe.hpp"
#include "core/wording/RecoveryGuide.hpp"
#include "platform/testing/TemporaryFolder.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/TextLocale.hpp"

namespace tandrel {

class DriveReadMeTest : public ::testing::Test {
protected:
    text::ScopedLocale locale{"en_US"};
    // 2026-03-05T10:00:00Z
    const Date march5 = Date::fromUnixTime(1772704800);

    // The indent goes on every line; hanging is added to it from the second line on.
    static std::string wrap(std::string_view text, std::size_t indent, std::size_t hanging) {
        return DriveReadMe::wrap(text, indent, hanging);
    }
    static std::string stamp(Date moment) { return DriveReadMe::stamp(moment); }

    // getline drops the line ends, and a final newline yields no extra empty entry. The last
    // element is therefore the last line with text, which the layout test relies on.
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> result;
        std::istringstream stream(text);
        for (std::string line; std::getline(stream, line);)
            result.push_back(line);
        return result;
    }
};

namespace {

TEST_F(DriveReadMeTest, WrapFillsSeventyColumns) {
    // 30 + 1 + 39 characters fill the 70 columns exactly, so one more word has to move to the next
    // line.
    const std::string seventy = std::string(30, 'a') + " " + std::string(39, 'b');
    EXPECT_EQ(wrap(seventy, 0, 0), seventy);
    EXPECT_EQ(wrap(seventy + " c", 0, 0), seventy + "\nc");
    // Runs of spaces, tabs and newlines count as one gap, and outer ones vanish. Text without
    // words gives an empty result, with no indent either.
    EXPECT_EQ(wrap("  many   spaces\n\tbetween  ", 0, 0), "many spaces between");
    EXPECT_EQ(wrap(" \n ", 2, 2), "");
    // A word longer than a line stays whole on its own line.
    const std::string huge(80, 'x');
    EXPECT_EQ(wrap("a " + huge + " b", 0, 0), "a\n" + huge + "\nb");
    EXPECT_EQ(wrap(huge, 3, 0), "   " + huge);
}

TEST_F(DriveReadMeTest, WrapIndentsAndHangs) {
    const std::string words =
        "one two three four five six seven eight nine ten eleven twelve thirteen fourteen";
    // A step title continues under the title's first letter.
    const auto title = lines(wrap("1. " + words, 0, 3));
    ASSERT_EQ(title.size(), 2u);
    // This line is 65 characters long. Adding " thirteen" would make 74, so the break comes here.
    EXPECT_EQ(title[0], "1. one two three four five six seven eight nine ten eleven twelve");
    EXPECT_EQ(title[1], "   thirteen fourteen");
    // A detail is indented on every line.
    for (const auto& line : lines(wrap(words + " " + words, 3, 0))) {
        EXPECT_EQ(line.substr(0, 3), "   ");
        // Together with the check above, this means the indent is exactly three spaces.
        EXPECT_NE(line[3], ' ');
        EXPECT_LE(line.size(), DriveReadMe::lineWidth);
    }
    const auto item = lines(wrap("- " + words, 0, 2));
    ASSERT_EQ(item.size(), 2u);
    EXPECT_EQ(item[1].substr(0, 3), "  t");
}

TEST_F(DriveReadMeTest, WrapCountsCharactersAsTheyAreSeen) {
    // "é" written as e and a combining accent: 3 bytes, one character.
    std::string accented;
    for (int i = 0; i < 33; ++i)
        accented += "e\xcc\x81";
    const std::string start = accented + "e\xcc\x81 " + accented;  // 34 + 1 + 33 characters
    // 68 characters plus " a" make exactly 70 and stay on one line, while " ab" makes 71 and
    // breaks. Counted in bytes, the text would be far past the limit already.
    EXPECT_EQ(wrap(start + " a", 0, 0), start + " a");
    EXPECT_EQ(wrap(start + " ab", 0, 0), start + "\nab");
}

TEST_F(DriveReadMeTest, StampIsTheDateInUTC) {
    EXPECT_EQ(stamp(march5), "5 March 2026");
    // 00:30 on 1 January 2026 an hour ahead of UTC is still 31 December 2025 in UTC.
    EXPECT_EQ(stamp(Date::fromUnixTime(1767223800 - 3600)), "31 December 2025");
    // The first second of 2026 in UTC; the day has no leading zero.
    EXPECT_EQ(stamp(Date::fromUnixTime(1767225600)), "1 January 2026");
    EXPECT_EQ(stamp(Date::fromUnixTime(1709164800)), "29 February 2024");
    // NaN belongs to no calendar day, but stamp must still return some text.
    EXPECT_FALSE(stamp(Date(std::nan(""))).empty());
}

TEST_F(DriveReadMeTest, ReadMeLayout) {
    const std::string text = DriveReadMe::text(march5, "1.4.2", true);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(0, 32), "TANDREL BACKUP\n==============\n\nT");
    const std::string ending =
        "\n----------------------------------------------------------------------\nWritten by "
        "Tandrel 1.4.2 on 5 March 2026.\nThis file is rewritten by each backup. Editing it changes "
        "nothing else.\n";
    // Compares the tail as a whole, which also fixes the single newline at the very end.
    EXPECT_EQ(text.substr(text.size() - ending.size()), ending);
    EXPECT_NE(text.substr(text.size() - 2), "\n\n");

    const auto all = lines(text);
    for (const auto& line : all) {
        // The closing sentence is fixed, not filled, and is the one line of 71.
        if (line != all.back()) {
            EXPECT_LE(text::graphemeCount(line), DriveReadMe::lineWidth) << line;
        }
        // On an empty line the search returns npos, and adding 1 wraps it to 0, which equals the
        // size. A line made of spaces alone fails.
        EXPECT_EQ(line.find_last_not_of(' ') + 1, line.size()) << "trailing space: " << line;
    }
    // Matches whole lines and returns all.size() when there is no match, so a result has to be
    // checked before it is used as an index.
    const auto find = [&](const std::string& wanted) {
        return static_cast<std::size_t>(std::find(all.begin(), all.end(), wanted) - all.begin());
    };
    const std::size_t steps = find("GETTING THE FILES BACK");
    ASSERT_LT(steps, all.size());
    // The rule is as long as the heading, 22 characters. A blank line follows it, which puts the
    // first step three lines below the heading.
    EXPECT_EQ(all[steps + 1], std::string(22, '-'));
    EXPECT_EQ(all[steps + 3], "1. Install Linux");
    EXPECT_EQ(all[steps + 4].substr(0, 21), "   A new computer may");
    for (const char* heading : {"WHAT COMES BACK", "WHAT DOES NOT", "IF TANDREL IS GONE"}) {
        const std::size_t at = find(heading);
        ASSERT_LT(at, all.size()) << heading;
        EXPECT_EQ(all[at - 1], "") << heading;
        EXPECT_EQ(all[at + 2], "") << heading;
    }
    const std::size_t comesBack = find("WHAT COMES BACK");
    // A list item starts with a dash, and its continuation is indented by two spaces to line up
    // with the text.
    EXPECT_EQ(all[comesBack + 3].substr(0, 16), "- Your files, ex");
    EXPECT_EQ(all[comesBack + 4].substr(0, 2), "  ");
    EXPECT_NE(find("  Repository Format.md"), all.size());
    // It points only at what exists: the package and the format document beside it.
    EXPECT_NE(text.find("the package tandrel"), std::string::npos);
    for (const char* promise : {"https://", "tandrel-read", "free tool"})
        EXPECT_EQ(text.find(promise), std::string::npos) << promise;
    // The first "1.4.2" must stand right after the 19 characters of "Written by Tandrel ", so the
    // version appears nowhere earlier in the text.
    EXPECT_EQ(text.find("1.4.2"), text.find("Written by Tandrel ") + 19);
}

TEST_F(DriveReadMeTest, FormatDocumentComesFromTheBundleWhenItIsThere) {
    namespace fs = std::filesystem;
    const TemporaryFolder scratch;
    const fs::path root = scratch.path();
    // Creates the folder for the core texts before find is asked to look under the root.
    fs::create_directories(ResourceFolder{root, true}.textsOf(ResourceFolder::coreTextsName));
    const ResourceFolder resources = ResourceFolder::find({root}, ResourceFolder{});

    // A missing document, a missing folder and a directory bearing the document's name must all
    // give no result.
    EXPECT_FALSE(DriveReadMe::formatDocument(resources));
    EXPECT_FALSE(DriveReadMe::formatDocument(ResourceFolder{root / "nowhere", false}));
    fs::create_directories(resources.folder / "RepositoryFormat.md");  // a folder, not a document
    EXPECT_FALSE(DriveReadMe::formatDocument(resources));
    // Frees the name; a file could not be created while the directory holds it.
    fs::remove(resources.folder / "RepositoryFormat.md");

    using namespace std::string_literals;
    // The s suffix keeps the full length. Built from a plain literal, the string would end at the
    // \0 and the test would miss bytes behind it.
    const std::string document = "# Repository format\n\nPacks, \xc3\xa9 and \0 bytes.\n"s;
    // The unnamed stream closes at the end of this statement, so the content is written out before
    // formatDocument reads it. Binary mode keeps the newlines as they are.
    std::ofstream(resources.folder / "RepositoryFormat.md", std::ios::binary) << document;
    EXPECT_EQ(DriveReadMe::formatDocument(resources),
              std::vector<std::uint8_t>(document.begin(), document.end()));

    // The read-me never depends on the document.
    EXPECT_FALSE(DriveReadMe::text(march5, "1.0", true).empty());
}

}  // namespace
}  // namespace tandrel
