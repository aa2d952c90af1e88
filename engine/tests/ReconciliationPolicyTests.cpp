/*
 * Checks which reason, if any, a ReconciliationPolicy gives for a full check, and how each reason
 * is put into words. The decisions are all taken against one fixed moment, with histories built by
 * a helper from an age in seconds, so the machine's clock plays no part. Whole Reason values are
 * compared, the versions or date they carry included. The wording test also fixes the locale and
 * passes a clock, as the overdue text is made when asked for.
 */
#include "engine/ReconciliationPolicy.hpp"

#include "core/util/Clock.hpp"
#include "core/wording/Phrasing.hpp"
#include "platform/text/TextLocale.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tandrel::reconciliationPolicyTests {
namespace {

using Reason = ReconciliationPolicy::Reason;
using History = ReconciliationPolicy::History;

const Date now(800000000);

// The age is subtracted from now, so a negative one lies in the future: -3600 means an hour after
// now. Without an age the date stays unset. The default version equals the "1.3" the tests pass as
// current, so a case sees a version change only if it names another.
History history(std::optional<double> reconciledSecondsAgo, std::set<SnapshotFlag> flags = {},
                std::optional<std::string> version = "1.3") {
    std::optional<Date> at;
    if (reconciledSecondsAgo) at = now.addingTimeInterval(-*reconciledSecondsAgo);
    return History{at, std::move(flags), std::move(version)};
}

TEST(ReconciliationPolicy, TakesTheFirstReasonThatHolds) {
    const auto& standard = ReconciliationPolicy::standard;
    EXPECT_EQ(standard.interval, 604800);
    struct Case {
        const char* what;
        History history;
        std::optional<Reason> expected;
    };
    const Case cases[] = {
        {"empty history", History{}, Reason::noPreviousReconciliation()},
        {"inconsistent beats a version change",
         history(10, {SnapshotFlag::inconsistentSource, SnapshotFlag::partial}, "1.2"),
         Reason::previousRunWasInconsistent()},
        {"version change", history(10, {}, "1.2"), Reason::appVersionChanged("1.2", "1.3")},
        {"no version never counts as a change", history(10, {}, std::nullopt), std::nullopt},
        {"never reconciled", history(std::nullopt), Reason::noPreviousReconciliation()},
        {"just inside the week", history(604799.5), std::nullopt},
        {"exactly a week", history(604800), Reason::overdue(now.addingTimeInterval(-604800))},
        {"clock set back", history(-3600), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(standard.reasonToReconcile(c.history, "1.3", now), c.expected) << c.what;
    }
}

TEST(ReconciliationPolicy, AnEndlessIntervalIsNeverOverdue) {
    // No finite age reaches infinity, so even 1e12 seconds gives no reason, while the two reasons
    // that do not rest on the interval still hold.
    const ReconciliationPolicy never{std::numeric_limits<double>::infinity()};
    EXPECT_EQ(never.reasonToReconcile(history(1e12), "1.3", now), std::nullopt);
    EXPECT_EQ(never.reasonToReconcile(history(1e12, {}, "1.0"), "1.3", now),
              Reason::appVersionChanged("1.0", "1.3"));
    EXPECT_EQ(never.reasonToReconcile(history(std::nullopt), "1.3", now),
              Reason::noPreviousReconciliation());
}

TEST(ReconciliationPolicy, DescribesEachReason) {
    text::ScopedLocale locale("en_US");
    const FixedClock clock(now);
    EXPECT_EQ(Reason::appVersionChanged("1.2", "1.3").description(clock),
              "Tandrel changed from 1.2 to 1.3 since the last full check");
    EXPECT_EQ(Reason::noPreviousReconciliation().description(clock),
              "this backup has never been fully checked against your files");
    EXPECT_EQ(Reason::previousRunWasInconsistent().description(clock),
              "the last backup could not read some files cleanly");
    // Phrased against the clock when asked, not when the reason was decided.
    const Reason overdue = Reason::overdue(now.addingTimeInterval(-8 * 86400));
    EXPECT_EQ(
        overdue.description(clock),
        "the last full check was " + Phrasing::ago(overdue.as<Reason::Overdue>()->since, now));
    // Thirty days on, the same reason is 38 days old instead of 8.
    EXPECT_NE(overdue.description(clock),
              overdue.description(FixedClock(now.addingTimeInterval(30 * 86400))));
}

}  // namespace
}  // namespace tandrel::reconciliationPolicyTests
