/*
 * Tables of inputs and exact texts for two pieces of status wording: the progress report's
 * sentence and rate, and the menu bar's icon and line. The present moment is passed in as an
 * argument and derived from a fixed start, so the real clock plays no part in the expected values.
 * The fixture holds the en_US locale during a test, since grouping, units and plurals are compared
 * letter by letter.
 */
#include "core/model/BackupProgressReport.hpp"
#include "core/wording/MenuBarSummary.hpp"

#include "platform/text/TextLocale.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tandrel::progressAndMenuBarTests {
namespace {

constexpr Date start(800'000'000);

class ProgressAndMenuBarTest : public ::testing::Test {
protected:
    text::ScopedLocale locale{"en_US"};
};

TEST_F(ProgressAndMenuBarTest, ProgressSentenceAndRate) {
    struct Case {
        BackupProgressReport report;
        double secondsIn;
        const char* sentence;
        std::optional<std::string> rate;
    };
    // The first number is the file count, the second feeds the rate and the third is the amount
    // stored. 5,000,000 over 10 s gives 500 KB/s; 9,000 over 42.9 s is 209.79, cut to 209, as the
    // seconds are cut to 42. 3 over 10 s is less than one byte and reads "nothing/s", while a
    // second number of zero gives no rate at all. Seconds show at 3 but not at 2.999, a rate at
    // 2.999 but not at 0.999.
    const Case cases[] = {
        {{1, 0, 0, std::nullopt, start}, 2, "1 file", std::nullopt},
        {{1'234, 5'000'000, 0, "/home/ann/a.txt", start},
         10,
         "1,234 files, nothing new so far, 10s",
         "500 KB/s"},
        {{0, 3, 0, std::nullopt, start}, 10, "0 files, nothing new so far, 10s", "nothing/s"},
        {{7, 9'000, 2'500'000, std::nullopt, start},
         42.9,
         "7 files, 2.5 MB stored, 42s",
         "209 bytes/s"},
        {{7, 9'000, 0, std::nullopt, start}, 3, "7 files, nothing new so far, 3s", "3 KB/s"},
        {{7, 9'000, 0, std::nullopt, start}, 2.999, "7 files, nothing new so far", "3 KB/s"},
        {{7, 9'000, 0, std::nullopt, start}, 0.999, "7 files, nothing new so far", std::nullopt},
        // A start in the future: no seconds and no rate.
        {{7, 9'000, 1, std::nullopt, start}, -60, "7 files, 1 byte stored", std::nullopt},
        {{2, 0, 0, std::nullopt, start}, 3'600, "2 files, 3600s", std::nullopt},
    };
    for (const auto& c : cases) {
        const Date asOf = start.addingTimeInterval(c.secondsIn);
        EXPECT_EQ(c.report.sentence(asOf), c.sentence);
        EXPECT_EQ(c.report.rate(asOf), c.rate) << c.sentence;
    }
    // A NaN start makes the elapsed time NaN, which must drop the seconds and the rate just as a
    // future start does.
    const BackupProgressReport report{1, 1, 0, std::nullopt, Date(std::nan(""))};
    EXPECT_EQ(report.sentence(start), "1 file, nothing new so far");
    EXPECT_EQ(report.rate(start), std::nullopt);
}

TEST_F(ProgressAndMenuBarTest, MenuBarSummary) {
    using MenuBarSummary::Icon;
    using MenuBarSummary::Summary;
    using ScreenStanding::Tone;
    const Date now = start;
    const ScreenStanding::Headline good{"You're protected", Tone::good, "checkmark.circle.fill"};
    const ScreenStanding::Headline attention{"Backups are not working", Tone::attention, "x"};
    const ScreenStanding::Headline neutral{"Ready to protect your files", Tone::neutral,
                                           "circle.dashed"};
    struct Case {
        ScreenStanding::Headline headline;
        bool isWorking;
        std::optional<Date> lastSuccess;
        Summary expected;
    };
    // Work in progress wins, then an attention or neutral headline speaks for itself, even with a
    // success at this very moment. Under a good headline the last success is told: 30 s ago and an
    // hour ahead both read "just now", exactly 60 s is "1 minute ago", and without a date the line
    // falls back to "Protected".
    const Case cases[] = {
        {attention, true, now, {Icon::working, "Backing up..."}},
        {good, true, std::nullopt, {Icon::working, "Backing up..."}},
        {attention, false, now, {Icon::needsAttention, "Backups are not working"}},
        {neutral, false, now, {Icon::idle, "Ready to protect your files"}},
        {good, false, now.addingTimeInterval(-30), {Icon::protected_, "Backed up just now"}},
        {good, false, now.addingTimeInterval(3'600), {Icon::protected_, "Backed up just now"}},
        {good, false, now.addingTimeInterval(-60), {Icon::protected_, "Backed up 1 minute ago"}},
        {good,
         false,
         now.addingTimeInterval(-5 * 3'600),
         {Icon::protected_, "Backed up 5 hours ago"}},
        {good, false, std::nullopt, {Icon::protected_, "Protected"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MenuBarSummary::summary(c.headline, c.isWorking, c.lastSuccess, now), c.expected)
            << c.expected.line;
    }
    EXPECT_EQ(MenuBarSummary::nothingOpen(), (Summary{Icon::idle, "No backup is open"}));
    EXPECT_EQ(MenuBarSummary::symbol(Icon::protected_), "checkmark.shield.fill");
    EXPECT_EQ(MenuBarSummary::symbol(Icon::working), "arrow.triangle.2.circlepath");
    EXPECT_EQ(MenuBarSummary::symbol(Icon::needsAttention), "exclamationmark.shield.fill");
    EXPECT_EQ(MenuBarSummary::symbol(Icon::idle), "shield");
}

}  // namespace
}  // namespace tandrel::progressAndMenuBarTests
