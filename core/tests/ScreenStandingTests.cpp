/*
 * Checks which single headline is shown when several conditions hold at once, and how a tone is
 * stored as JSON. Headlines are computed from a set of flags and the standing of the backup
 * schedule, with no state kept between calls. Most table rows switch on competing conditions so
 * that the expected text shows which one wins.
 */
#include "core/policy/ScreenStanding.hpp"

#include "platform/text/TextLocale.hpp"

#include <gtest/gtest.h>

namespace tandrel::screenStandingTests {
namespace {

using ScreenStanding::Conditions;
using ScreenStanding::Headline;
using ScreenStanding::Tone;
using Standing = BackupSchedule::Standing;

constexpr Date t(800'000'000);

class ScreenStandingTest : public ::testing::Test {
protected:
    // The fixture is built anew for each test, so the locale is in place before the body runs and
    // goes away after it.
    text::ScopedLocale locale{"en_US"};
};

TEST_F(ScreenStandingTest, HeadlinePrecedence) {
    const Standing upToDate = Standing::upToDate(t, std::nullopt);
    const Standing failing = Standing::failing(t, std::nullopt, std::nullopt);
    const Standing overdue = Standing::overdue(t, 1);
    // The attention headlines with this symbol differ only in wording, so the text is left empty
    // here and filled in by the helper below.
    const Headline triangle{"", Tone::attention, "exclamationmark.triangle.fill"};
    // Takes the headline by value, so the shared template keeps its empty text.
    const auto with = [](Headline headline, const char* text) {
        headline.text = text;
        return headline;
    };
    struct Case {
        Conditions conditions;
        Headline expected;
    };
    // The rows fix an order. The fifth flag, an unreachable backup, beats all the others; then
    // come the first flag, an unreliable drive, and the second, backups not working. The sixth
    // flag, no protected folder, yields to the second but beats a failing or overdue standing.
    // Those standings in turn beat the third flag, which asks the user to check what changed. A
    // schedule that has not run yet still reads "Ready to protect your files" without a folder,
    // yet gives way to the third flag.
    const Case cases[] = {
        {{false, false, false, upToDate, false, false},
         {"You're protected", Tone::good, "checkmark.circle.fill"}},
        {{false, false, false, Standing::manual(t), false, false},
         {"Backed up", Tone::good, "checkmark.circle.fill"}},
        {{false, false, false, Standing::neverRun(), false, false},
         {"Ready to protect your files", Tone::neutral, "circle.dashed"}},
        {{false, false, false, Standing::manual(std::nullopt), false, false},
         {"Ready to protect your files", Tone::neutral, "circle.dashed"}},
        {{true, true, true, failing, false, false},
         {"This drive is not reliable", Tone::attention, "externaldrive.badge.xmark"}},
        {{false, true, true, overdue, false, false}, with(triangle, "Backups are not working")},
        {{false, false, true, failing, false, false}, with(triangle, "Backups are not working")},
        {{false, false, true, overdue, false, false}, with(triangle, "Your backup is out of date")},
        {{false, false, true, upToDate, false, false}, with(triangle, "Check what changed")},
        {{false, false, true, Standing::neverRun(), false, false},
         with(triangle, "Check what changed")},
        {{true, true, true, upToDate, true, true},
         {"Your backup cannot be reached", Tone::attention, "cable.connector.slash"}},
        {{false, false, false, upToDate, false, true}, with(triangle, "No folder is protected")},
        {{false, false, false, Standing::manual(t), false, true},
         with(triangle, "No folder is protected")},
        {{false, false, false, Standing::neverRun(), false, true},
         {"Ready to protect your files", Tone::neutral, "circle.dashed"}},
        {{false, false, false, overdue, false, true}, with(triangle, "No folder is protected")},
        {{false, false, false, failing, false, true}, with(triangle, "No folder is protected")},
        {{false, true, false, failing, false, true}, with(triangle, "Backups are not working")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScreenStanding::headline(c.conditions), c.expected) << c.expected.text;
}

TEST_F(ScreenStandingTest, ToneIsStoredAsItsRawValue) {
    const JSONEncoder encoder(DateCodingStrategy::iso8601WithMilliseconds, false);
    const JSONDecoder decoder(DateCodingStrategy::iso8601WithMilliseconds);
    for (Tone tone : {Tone::good, Tone::neutral, Tone::attention}) {
        const std::string json = encoder.encode(tone);
        // The JSON is just the raw value in quotes, with no object around it, so renaming a raw
        // value would make stored tones unreadable.
        EXPECT_EQ(json, "\"" + std::string(ScreenStanding::rawValue(tone)) + "\"");
        EXPECT_EQ(decoder.decode<Tone>(json), tone);
    }
    EXPECT_EQ(ScreenStanding::toneFromRawValue("attention"), Tone::attention);
    // Matching is case-sensitive: "Good" is not accepted for good. A number is refused as well, so
    // a tone cannot be stored by its position in the enum.
    EXPECT_THROW(decoder.decode<Tone>(std::string_view("\"Good\"")), DecodingError);
    EXPECT_THROW(decoder.decode<Tone>(std::string_view("1")), DecodingError);
}

}  // namespace
}  // namespace tandrel::screenStandingTests
