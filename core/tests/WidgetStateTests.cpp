/*
 * Checks the backup standing as it is written for the widget and the watch, from its JSON form
 * through the texts derived from it to the store that keeps the last record. Each test hands in
 * its moments as offsets from one fixed noon, so no result depends on the machine's clock. The
 * store tests then show that unreadable or missing data falls back to the "nothing heard"
 * snapshot.
 */
#include "core/wording/WidgetState.hpp"

#include "core/util/Base64.hpp"
#include "core/wording/WatchSnapshotStore.hpp"
#include "platform/defaults/InMemoryUserDefaults.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tandrel::widgetStateTests {
namespace {

// 2026-12-11 12:00:00 UTC.
constexpr Date noon(818'683'200);
// Shared by several tests; its attention tone is what makes needsAttention true in the states and
// contents built from it.
const ScreenStanding::Headline attention{"Back up soon", ScreenStanding::Tone::attention,
                                         "exclamationmark.shield.fill"};

TEST(WidgetStateTest, theFileHasSortedKeysWholeSecondsAndReadsBack) {
    // The last success lies 7200 seconds back, which gives 10:00 in the text, and the writing time
    // carries 0.7 seconds to show what encoding does with a fraction.
    const WidgetState state = WidgetState::make(attention, noon.addingTimeInterval(-7200), 2,
                                                noon.addingTimeInterval(0.7));
    const std::string json = WidgetState::encode(state);
    EXPECT_EQ(json,
              "{\"confirmedCopies\":2,\"detailed\":true,\"headline\":\"Back up soon\","
              "\"lastSuccess\":\"2026-12-11T10:00:00Z\",\"symbol\":\"exclamationmark.shield.fill\","
              "\"tone\":\"attention\",\"writtenAt\":\"2026-12-11T12:00:00Z\"}");
    const WidgetState read = WidgetState::decode(json);
    EXPECT_EQ(read.writtenAt, noon);  // the fraction is dropped
    // The original still holds its 0.7 seconds, so it differs from what was read. Once the
    // fraction is gone, a further round trip loses nothing.
    EXPECT_NE(read, state);
    EXPECT_TRUE(read.needsAttention());
    EXPECT_EQ(WidgetState::decode(WidgetState::encode(read)), read);
}

TEST(WidgetStateTest, readingAcceptsOnlyTheRecordsForm) {
    // Holds the required fields except writtenAt, so each record below can add its own form of
    // that moment.
    const std::string base = R"("confirmedCopies":0,"headline":"h","symbol":"s","tone":"good")";
    const WidgetState noSuccess =
        WidgetState::decode("{" + base + R"(,"writtenAt":"2026-12-11T12:00:00Z"})");
    // A missing lastSuccess reads as no backup yet, and a missing detailed reads as false,
    // although make() produces true. Neither absence is an error.
    EXPECT_EQ(noSuccess.lastSuccess, std::nullopt);
    EXPECT_FALSE(noSuccess.detailed);
    // The first five records each break one rule: three concern the writing time, then come an
    // unknown tone and a count given as text. The last is no JSON at all, and it must raise the
    // same error type as the others.
    for (
        const std::string& bad : std::vector<std::string>{
            "{" + base + "}",                                            // no writtenAt
            "{" + base + R"(,"writtenAt":"2026-12-11T12:00:00.500Z"})",  // a fraction
            "{" + base + R"(,"writtenAt":"2026-12-11 12:00:00"})",       // another form
            R"({"confirmedCopies":0,"headline":"h","symbol":"s","tone":"fine","writtenAt":"2026-12-11T12:00:00Z"})",
            R"({"confirmedCopies":"0","headline":"h","symbol":"s","tone":"good","writtenAt":"2026-12-11T12:00:00Z"})",
            std::string("not json")}) {
        EXPECT_THROW(WidgetState::decode(bad), WidgetStateError) << bad;
    }
}

TEST(WidgetStateTest, nothingKnownYetAndStaleness) {
    const WidgetState nothing = WidgetState::nothingKnownYet();
    EXPECT_FALSE(nothing.wasEverWritten());
    EXPECT_FALSE(nothing.needsAttention());
    EXPECT_EQ(nothing.headline, "Open Tandrel");
    // A state that was never written has no age, so it gets no note however late it is read.
    EXPECT_EQ(nothing.stalenessNote(noon), std::nullopt);
    // The note starts at exactly three hours, 10,800 seconds; one second less gives none.
    EXPECT_EQ(WidgetSummary::stalenessNote(noon.addingTimeInterval(-10'799), noon), std::nullopt);
    EXPECT_EQ(WidgetSummary::stalenessNote(noon.addingTimeInterval(-10'800), noon),
              "as of 3 hours ago");
    // Ages are rounded down to whole units: 1.5 days, or 129,600 seconds, reads as 1 day.
    EXPECT_EQ(WidgetSummary::stalenessNote(noon.addingTimeInterval(-1.5 * 86'400), noon),
              "as of 1 day ago");
    // A writing time 60 seconds in the future gives no note instead of a negative age.
    EXPECT_EQ(WidgetSummary::stalenessNote(noon.addingTimeInterval(60), noon), std::nullopt);
}

TEST(WidgetStateTest, theWidgetsDetailBySizeAndLastSuccess) {
    const Date twoHoursAgo = noon.addingTimeInterval(-7200);
    using Size = WidgetSummary::Size;
    struct Case {
        Size size;
        std::optional<Date> lastSuccess;
        std::int64_t copies;
        std::optional<std::string> detail;
    };
    // The medium size states the age and the number of copies, with the singular for exactly 1.
    // The small size leaves out the count and the full stop, and without a last success it has no
    // detail, even with 3 copies.
    for (const Case& c :
         {Case{Size::medium, std::nullopt, 0, "Never backed up."},
          Case{Size::medium, twoHoursAgo, 1, "Backed up 2 hours ago. 1 confirmed copy."},
          Case{Size::medium, twoHoursAgo, 0, "Backed up 2 hours ago. 0 confirmed copies."},
          Case{Size::small, std::nullopt, 3, std::nullopt},
          Case{Size::small, twoHoursAgo, 3, "Backed up 2 hours ago"}}) {
        const auto content =
            WidgetSummary::content(attention, c.lastSuccess, c.copies, c.size, noon);
        EXPECT_EQ(content.detail, c.detail);
        // This follows the headline's tone, which is the same in every case, and not the copies or
        // the last success.
        EXPECT_TRUE(content.needsAttention);
        EXPECT_EQ(content.asOf, noon);
    }
}

TEST(WatchSummaryTest, aRecordIsTrustedForSixHours) {
    const WidgetState good =
        WidgetState::make({"Protected", ScreenStanding::Tone::good, "s"}, std::nullopt, 1, noon);
    const WidgetState bad = WidgetState::make(attention, std::nullopt, 1, noon);
    using State = WatchSummary::State;
    // The second argument is when the record was received and the third is the present moment. At
    // 21,599 seconds the record still counts; at 21,600, exactly six hours, the summary turns
    // unknown.
    EXPECT_EQ(WatchSummary::snapshot(good, noon, noon.addingTimeInterval(21'599)).summary,
              State::protected_);
    EXPECT_EQ(WatchSummary::snapshot(bad, noon, noon).summary, State::needsAttention);
    EXPECT_EQ(WatchSummary::snapshot(good, noon, noon.addingTimeInterval(21'600)).summary,
              State::unknown);
    // A record received after the present moment, as when a clock is set back, is unknown too.
    EXPECT_EQ(WatchSummary::snapshot(good, noon, noon.addingTimeInterval(-1)).summary,
              State::unknown);
    EXPECT_EQ(WatchSummary::snapshot(good, noon, noon).sentence(noon), "Protected");
    EXPECT_EQ(WatchSummary::Snapshot::nothingHeardYet().sentence(noon),
              "No word from your iPhone yet. Open Tandrel there to pair them.");
    // Searching backwards from position 0 can only match at the start, so a result of 0 means the
    // sentence begins with this text. The rest of the sentence is left unchecked.
    EXPECT_EQ(WatchSummary::snapshot(good, noon.addingTimeInterval(-7 * 3600), noon)
                  .sentence(noon)
                  .rfind("Out of touch with your iPhone, last heard from ", 0),
              0u);
    EXPECT_EQ(WatchSummary::symbol(State::unknown), "questionmark.circle");
    EXPECT_EQ(WatchSummary::shortText(State::unknown), "?");
}

// A settings store that refuses every change, as a full or read-only disk does.
class RefusingDefaults final : public UserDefaults {
public:
    std::optional<nlohmann::json> value(std::string_view) const override { return std::nullopt; }
    // Throws on every write, which lets the test below see whether record() lets a store's error
    // escape.
    void set(std::string_view, const nlohmann::json&) override {
        throw UserDefaultsError("The settings could not be saved.");
    }
};

TEST(WatchSnapshotStoreTest, keepsTheLastRecordAndReadsAnythingElseAsNothingHeard) {
    InMemoryUserDefaults shared;
    // All moments here are whole seconds, so the state can come back equal although encoding drops
    // fractions.
    const WidgetState sent = WidgetState::make(attention, noon.addingTimeInterval(-60), 3, noon);
    WatchSnapshotStore::record(&shared, sent, noon.addingTimeInterval(5));
    const WatchSummary::Snapshot heard =
        WatchSnapshotStore::current(&shared, noon.addingTimeInterval(65));
    EXPECT_EQ(heard.state, sent);
    EXPECT_EQ(heard.receivedAt, noon.addingTimeInterval(5));
    EXPECT_EQ(heard.summary, WatchSummary::State::needsAttention);
    // The age runs from the receipt at noon plus 5 seconds, not from the writing time at noon,
    // hence the 5 added to the six hours.
    EXPECT_EQ(WatchSnapshotStore::current(&shared, noon.addingTimeInterval(5 + 21'600)).summary,
              WatchSummary::State::unknown);

    const std::string notJSON = "not a record";
    // The first two cases reuse the valid record from the shared store, so only the moment is at
    // fault. The last two have a usable moment and spoil the record instead.
    const struct {
        const char* what;
        nlohmann::json lastState;
        nlohmann::json receivedAt;
    } unreadable[] = {
        {"no moment", shared.value(WatchSnapshotStore::lastStateKey).value(), nullptr},
        {"a moment that is no date", shared.value(WatchSnapshotStore::lastStateKey).value(),
         "yesterday"},
        {"bytes that are not base64", "%%%", 1.0},
        {"bytes that are no record",
         Base64::encode(std::vector<std::uint8_t>(notJSON.begin(), notJSON.end())), 1.0},
    };
    for (const auto& c : unreadable) {
        // A fresh store for each case keeps one case's values from reaching the next.
        InMemoryUserDefaults store;
        store.set(WatchSnapshotStore::lastStateKey, c.lastState);
        // A null moment in the table means the key is left unset, not that null is stored.
        if (!c.receivedAt.is_null()) store.set(WatchSnapshotStore::receivedAtKey, c.receivedAt);
        EXPECT_EQ(WatchSnapshotStore::current(&store, noon),
                  WatchSummary::Snapshot::nothingHeardYet())
            << c.what;
    }
    EXPECT_EQ(WatchSnapshotStore::current(nullptr, noon),
              WatchSummary::Snapshot::nothingHeardYet());

    // A store that cannot be written, or opened, keeps the watch where it was.
    RefusingDefaults refusing;
    // There is nothing to compare afterwards: the test passes if neither call throws, so a failed
    // write must not reach the caller.
    WatchSnapshotStore::record(&refusing, sent, noon);
    WatchSnapshotStore::record(nullptr, sent, noon);
}

}  // namespace
}  // namespace tandrel::widgetStateTests
