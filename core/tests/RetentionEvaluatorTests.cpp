/*
 * Checks which snapshots a retention policy keeps and which it gives up for pruning. Snapshots are
 * built at known ages before a fixed now, passed to RetentionEvaluator with a policy, holds and
 * stored sizes, and the resulting ids are turned back into small numbers to compare with a table.
 * Tests that depend on calendar periods or elapsed days run again in several time zones, since the
 * answer must not change with the zone. Two randomised tests compare the evaluator with gmtime_r
 * and check that retained and prunable split the snapshots between them.
 */
#include "core/policy/RetentionEvaluator.hpp"
#include "core/tests/SnapshotTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <random>
#include <set>
#include <string>

namespace tandrel::retentionEvaluatorTests {
namespace {

using testing::holdBefore;
using testing::snapshotAt;
using testing::snapshotID;
using Ids = std::set<std::uint64_t>;

// Lengths in seconds. A day is a fixed 86400, with no daylight-saving change.
constexpr double hour = 3600;
constexpr double day = 86400;
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();

// 2026-03-10T12:00:00Z
const Date now = Date::fromUnixTime(1773144000.0);

// Snapshot numbers of a set of ids made by snapshotID(n).
Ids numbers(const std::unordered_set<SnapshotID>& ids) {
    Ids result;
    for (const SnapshotID& id : ids) {
        std::uint64_t n = 0;
        // The number is read from bytes 8 to 15, most significant first: a final pair 0x01, 0x02
        // gives 258.
        for (int i = 8; i < 16; ++i)
            n = (n << 8) | id.value().bytes()[static_cast<std::size_t>(i)];
        result.insert(n);
    }
    return result;
}

// Snapshot n is made `ago[n - 1]` seconds before now.
std::vector<Snapshot> snapshotsAgo(const std::vector<double>& ago) {
    std::vector<Snapshot> snapshots;
    for (std::size_t i = 0; i < ago.size(); ++i) {
        // The position in the list serves as both id and counter. A negative age puts the snapshot
        // after now.
        snapshots.push_back(snapshotAt(i + 1, now.addingTimeInterval(-ago[i]), i + 1));
    }
    return snapshots;
}

// Runs the evaluator against the fixed now. With no sizes passed, a size policy has nothing to
// measure by.
Ids kept(const std::vector<Snapshot>& snapshots, const RetentionPolicy& policy,
         const std::vector<RetentionHold>& holds = {}, const StoredSizes* sizes = nullptr) {
    return numbers(RetentionEvaluator::retained(snapshots, policy, holds, now, sizes));
}

// Moves the process into a time zone for the life of the guard, so that tests can show
// the evaluator ignores it.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        // The old value is copied into a string because the setenv call below may invalidate the
        // pointer getenv returned.
        if (const char* old = std::getenv("TZ")) previous_ = old;
        setenv("TZ", zone, 1);
        // Makes the C library read TZ again; the destructor needs the same call after it restores
        // the variable.
        tzset();
    }
    ~TimeZone() {
        // An empty optional means TZ was not set at all, which differs from being set to an empty
        // string, so it is unset again.
        if (previous_) {
            setenv("TZ", previous_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> previous_;
};

class RetentionEvaluatorInZone : public ::testing::TestWithParam<const char*> {
protected:
    // Built with the fixture before each test body and destroyed after it, so the zone does not
    // leak into other tests.
    TimeZone zone_{GetParam()};
};

// Kiritimati is 14 hours ahead of UTC, so for most of a UTC day its local date is already the next
// one. Code that used local days would give different answers here.
INSTANTIATE_TEST_SUITE_P(Zones, RetentionEvaluatorInZone,
                         ::testing::Values("UTC", "Europe/Berlin", "Pacific/Kiritimati"));

// The later time comes first, then the greater counter, and full ties keep their input order.
// Snapshots 2 and 5 lead by time whatever their counters; of the four at 100, number 3 wins with
// counter 9, and 1, 4 and 6 follow as given.
TEST(RetentionEvaluator, NewestFirstIsStableAndTotal) {
    std::vector<Snapshot> snapshots = {
        snapshotAt(1, Date(100), 5), snapshotAt(2, Date(300), 1), snapshotAt(3, Date(100), 9),
        snapshotAt(4, Date(100), 5), snapshotAt(5, Date(200), 0), snapshotAt(6, Date(100), 5),
    };
    std::vector<std::uint64_t> order;
    for (const Snapshot& snapshot : RetentionEvaluator::newestFirst(snapshots)) {
        order.push_back(*numbers({snapshot.id}).begin());
    }
    EXPECT_EQ(order, (std::vector<std::uint64_t>{2, 5, 3, 1, 4, 6}));

    // Counters compare unsigned: the largest value is the newest.
    snapshots = {snapshotAt(1, Date(0), 1), snapshotAt(2, Date(0), UINT64_MAX)};
    EXPECT_EQ(RetentionEvaluator::newestFirst(snapshots).front().id, snapshotID(2));
    EXPECT_TRUE(RetentionEvaluator::newestFirst({}).empty());
}

// The rule that the newest stays needs a newest: with no snapshots both results are empty, even
// under a hold reaching far into the future.
TEST(RetentionEvaluator, NothingToKeepWithoutSnapshots) {
    const std::vector<RetentionHold> holds = {holdBefore(Date(1e12))};
    EXPECT_TRUE(RetentionEvaluator::retained({}, RetentionPolicy::lastN(3), holds, now).empty());
    EXPECT_TRUE(RetentionEvaluator::prunable({}, RetentionPolicy::lastN(3), holds, now).empty());
}

TEST(RetentionEvaluator, TheNewestStaysUnderEveryPolicy) {
    const StoredSizes sizes{{{snapshotID(1), 1000}, {snapshotID(2), 1000}}};
    // Counts of zero, negative counts and the smallest integer all ask for nothing or less, and
    // must neither overflow nor prune the last backup. The 1000 bytes of the newest exceed both
    // size budgets, yet it stays.
    const RetentionPolicy policies[] = {
        RetentionPolicy::latestOnly(),      RetentionPolicy::lastN(0),
        RetentionPolicy::lastN(int64Min),   RetentionPolicy::duration(int64Min),
        RetentionPolicy::smart(0, 0, 0, 0), RetentionPolicy::smart(-1, -1, -1, -1),
        RetentionPolicy::size(0),           RetentionPolicy::size(int64Min),
    };
    const auto alone = snapshotsAgo({400 * day});
    std::vector<Snapshot> two = snapshotsAgo({500 * day, 400 * day});
    for (const RetentionPolicy& policy : policies) {
        EXPECT_EQ(kept(alone, policy, {}, &sizes), Ids{1});
        EXPECT_EQ(kept(two, policy, {}, &sizes), Ids{2});
        EXPECT_EQ(numbers(RetentionEvaluator::prunable(two, policy, {}, now, &sizes)), Ids{1});
    }
}

TEST_P(RetentionEvaluatorInZone, CountsAndPeriodsOfTime) {
    // Ages of snapshots 1 to 6.
    const auto snapshots = snapshotsAgo({0, hour, day - 1, day, day + 1, 3 * day});
    struct Case {
        RetentionPolicy policy;
        Ids kept;
    };
    // A duration of 0 behaves like 1 day. The snapshot exactly 86400 seconds old is kept and the
    // one a second older goes, which gives 1 to 4. The largest count must keep everything instead
    // of overflowing when days become seconds.
    const Case cases[] = {
        {RetentionPolicy::lastN(0), {1}},
        {RetentionPolicy::lastN(-3), {1}},
        {RetentionPolicy::lastN(2), {1, 2}},
        {RetentionPolicy::lastN(int64Max), {1, 2, 3, 4, 5, 6}},
        // The boundary itself is inside the period.
        {RetentionPolicy::duration(0), {1, 2, 3, 4}},
        {RetentionPolicy::duration(1), {1, 2, 3, 4}},
        {RetentionPolicy::duration(3), {1, 2, 3, 4, 5, 6}},
        {RetentionPolicy::duration(int64Max), {1, 2, 3, 4, 5, 6}},
        {RetentionPolicy::latestOnly(), {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kept(snapshots, c.policy), c.kept) << static_cast<int>(c.policy.kind());
    }
    // Days kept by the latest-only policy are counted from now, not from the newest.
    EXPECT_EQ(kept(snapshotsAgo({2 * day, 2.5 * day}), RetentionPolicy::latestOnly()), Ids{1});
    // A snapshot dated after now is inside the last day too.
    EXPECT_EQ(kept(snapshotsAgo({-day, 0.5 * day, 2 * day}), RetentionPolicy::latestOnly()),
              (Ids{1, 2}));
}

TEST_P(RetentionEvaluatorInZone, SmartKeepsTheNewestOfEachUTCPeriod) {
    // The text argument is ignored; it is there to let a reader check the Unix time beside it.
    auto at = [](std::uint64_t n, const char*, double unixTime, std::uint64_t counter = 0) {
        return snapshotAt(n, Date::fromUnixTime(unixTime), counter);
    };
    // 2026-01-14T23:30Z and 2026-01-15T00:30Z: one local day in Berlin, two UTC days.
    const std::vector<Snapshot> midnight = {at(1, "23:30", 1768433400), at(2, "00:30", 1768437000)};
    EXPECT_EQ(kept(midnight, RetentionPolicy::smart(0, 2, 0, 0)), (Ids{1, 2}));
    // Both fall in the same month and year, so one snapshot answers both counts.
    EXPECT_EQ(kept(midnight, RetentionPolicy::smart(0, 0, 1, 1)), Ids{2});

    // Two in one hour: the later one, or with equal times the greater counter.
    const std::vector<Snapshot> sameHour = {
        at(1, "10:05", 1768471500),    at(2, "10:55", 1768474500),    at(3, "09:59", 1768471140),
        at(4, "10:55", 1768474500, 3), at(5, "10:55", 1768474500, 2),
    };
    // Snapshots 2, 4 and 5 share the latest time with counters 0, 3 and 2, so 4 stands for the
    // hour. A second hour then adds number 3 from 09:59, not another from the same hour.
    EXPECT_EQ(kept(sameHour, RetentionPolicy::smart(1, 0, 0, 0)), Ids{4});
    EXPECT_EQ(kept(sameHour, RetentionPolicy::smart(2, 0, 0, 0)), (Ids{3, 4}));

    // Backups on three of the last ten days, then older ones: daily 4 walks on past
    // the empty days until it has four days with a snapshot.
    const auto sparse = snapshotsAgo({0, 0.5 * day, 4 * day, 9 * day, 20 * day, 21 * day});
    // Now is noon, so the snapshot half a day old lies exactly at 00:00 of the same UTC day and
    // loses to number 1. Ages 4, 9 and 20 days fill the other three places, and the one at 21 days
    // is left over.
    EXPECT_EQ(kept(sparse, RetentionPolicy::smart(0, 4, 0, 0)), (Ids{1, 3, 4, 5}));

    // Month and year boundaries around a leap day, and a year before 1970.
    const std::vector<Snapshot> calendar = {
        at(1, "2024-02-29T23:59:59", 1709251199), at(2, "2024-03-01T00:00:00", 1709251200),
        at(3, "2024-02-01T00:00:00", 1706745600), at(4, "2023-12-31T23:59:59", 1704067199),
        at(5, "1969-12-31T23:59:59.5", -0.5),     at(6, "1969-06-01", -18489600),
    };
    EXPECT_EQ(kept(calendar, RetentionPolicy::smart(0, 0, 3, 0)), (Ids{1, 2, 4}));
    EXPECT_EQ(kept(calendar, RetentionPolicy::smart(0, 0, 0, 3)), (Ids{2, 4, 5}));
    // Asking for more years than exist changes nothing. This also pins rounding before 1970: -0.5
    // must go down into 1969. Cut towards zero it would count as 1970, and number 6 would be kept
    // as the newest of 1969.
    EXPECT_EQ(kept(calendar, RetentionPolicy::smart(0, 0, 0, 10)), (Ids{2, 4, 5}));
    EXPECT_EQ(kept(calendar, RetentionPolicy::smart(0, 0, 10, 0)), (Ids{1, 2, 4, 5, 6}));
}

TEST(RetentionEvaluator, SmartAgreesWithTheSystemCalendar) {
    // Random moments over four centuries, checked against gmtime_r's UTC fields.
    std::mt19937_64 random(20261212);
    std::uniform_real_distribution<double> spread(-6.0e9, 6.0e9);
    std::vector<Snapshot> snapshots;
    for (std::uint64_t n = 1; n <= 3000; ++n) {
        // Clusters make periods with several snapshots.
        const double base = spread(random);
        // Three snapshots half an hour apart always touch two hours, so one of those hours holds
        // two of them. Whole seconds keep the conversion to time_t below exact for dates before
        // 1970 as well.
        for (int k = 0; k < 3; ++k) {
            snapshots.push_back(snapshotAt(n * 10 + static_cast<std::uint64_t>(k),
                                           Date::fromUnixTime(std::floor(base) + k * 1800.0)));
        }
    }
    const auto ordered = RetentionEvaluator::newestFirst(snapshots);
    // A plain second version of the rule: walk from newest to oldest, keep the first snapshot of
    // each new period, and stop once count periods are seen. The field argument says how many
    // parts of year, month, day and hour make up the key, so 1 groups by year and 4 by hour.
    auto expected = [&](int field, std::int64_t count) {
        std::set<std::vector<int>> seen;
        // The newest is put in up front, as the evaluator keeps it whatever the counts.
        std::unordered_set<SnapshotID> ids = {ordered.front().id};
        for (const Snapshot& snapshot : ordered) {
            if (static_cast<std::int64_t>(seen.size()) == count) break;
            const auto seconds = static_cast<std::time_t>(snapshot.createdAt.unixTime());
            std::tm parts{};
            gmtime_r(&seconds, &parts);
            std::vector<int> key = {parts.tm_year, parts.tm_mon, parts.tm_mday, parts.tm_hour};
            key.resize(static_cast<std::size_t>(field));
            if (seen.insert(key).second) ids.insert(snapshot.id);
        }
        return numbers(ids);
    };
    EXPECT_EQ(kept(snapshots, RetentionPolicy::smart(5000, 0, 0, 0)), expected(4, 5000));
    EXPECT_EQ(kept(snapshots, RetentionPolicy::smart(0, 4000, 0, 0)), expected(3, 4000));
    EXPECT_EQ(kept(snapshots, RetentionPolicy::smart(0, 0, 2000, 0)), expected(2, 2000));
    EXPECT_EQ(kept(snapshots, RetentionPolicy::smart(0, 0, 0, 300)), expected(1, 300));
}

TEST(RetentionEvaluator, SizeKeepsTheNewestThatFitTheBudget) {
    const auto snapshots = snapshotsAgo({0, day, 2 * day});
    auto sizes = [](std::int64_t a, std::int64_t b, std::int64_t c) {
        return StoredSizes{{{snapshotID(1), a}, {snapshotID(2), b}, {snapshotID(3), c}}};
    };
    struct Case {
        StoredSizes sizes;
        std::int64_t budget;
        Ids kept;
    };
    // Sizes add up from the newest until the budget is passed: 5 + 10 fits 15 but not 14. A sum
    // too large for the type sticks at the maximum, which is over a budget of int64Max - 1 but
    // fits int64Max. If a size is unknown, all three stay even with a budget of 0.
    const Case cases[] = {
        {sizes(5, 10, 3), 15, {1, 2}},
        {sizes(5, 10, 3), 14, {1}},  // the smaller third is never reached
        {sizes(5, 10, 3), 18, {1, 2, 3}},
        {sizes(50, 1, 1), 10, {1}},
        {sizes(-5, 10, -7), 10, {1, 2, 3}},
        {sizes(int64Max - 1, int64Max, 0), int64Max - 1, {1}},  // saturates instead of wrapping
        {sizes(int64Max, int64Max, 0), int64Max, {1, 2, 3}},
        {sizes(int64Max - 1, 1, 0), int64Max, {1, 2, 3}},
        {StoredSizes{{{snapshotID(1), 1}, {snapshotID(2), 1}}}, 0, {1, 2, 3}},
        {StoredSizes{}, 0, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kept(snapshots, RetentionPolicy::size(c.budget), {}, &c.sizes), c.kept)
            << c.budget;
    }
    // Passing no sizes at all has the same effect as an empty table.
    EXPECT_EQ(kept(snapshots, RetentionPolicy::size(0)), (Ids{1, 2, 3}));
}

TEST_P(RetentionEvaluatorInZone, HoldsProtectWhatTheyName) {
    const auto snapshots = snapshotsAgo({0, day, 2 * day, 3 * day});
    const Date secondCreated = snapshots[1].createdAt;
    struct Case {
        std::vector<RetentionHold> holds;
        Ids kept;
    };
    // The policy alone keeps number 1, so anything more comes from the holds. A hold covers
    // snapshots made before its date. Giving its second argument a date, whether 0 or far ahead,
    // leaves it without effect here. In the last row the open hold is bounded by snapshot 3, so it
    // adds just number 4.
    const Case cases[] = {
        // The bound is strict.
        {{holdBefore(secondCreated)}, {1, 3, 4}},
        {{holdBefore(secondCreated.addingTimeInterval(0.001))}, {1, 2, 3, 4}},
        {{holdBefore(Date(1e15))}, {1, 2, 3, 4}},
        {{holdBefore(Date(1e15), Date(1e15))}, {1}},
        {{holdBefore(Date(1e15), Date(0)), holdBefore(snapshots[2].createdAt, std::nullopt, 2)},
         {1, 4}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kept(snapshots, RetentionPolicy::lastN(1), c.holds), c.kept);
        // The expected prunable set is whatever the kept set leaves over, so a held snapshot must
        // also vanish from the pruning side.
        Ids rest = {1, 2, 3, 4};
        for (std::uint64_t n : c.kept)
            rest.erase(n);
        EXPECT_EQ(numbers(RetentionEvaluator::prunable(snapshots, RetentionPolicy::lastN(1),
                                                       c.holds, now)),
                  rest);
    }
}

TEST(RetentionEvaluator, PrunableIsTheRestAndNeverTheNewest) {
    std::mt19937_64 random(7);
    // Ages start at minus one day, so some snapshots may lie after now. Counts start at -2, which
    // brings zero and negative limits into the mix.
    std::uniform_real_distribution<double> age(-day, 800 * day);
    std::uniform_int_distribution<std::int64_t> count(-2, 40);
    for (int round = 0; round < 200; ++round) {
        std::vector<Snapshot> snapshots;
        StoredSizes sizes;
        for (std::uint64_t n = 1; n <= 60; ++n) {
            snapshots.push_back(
                snapshotAt(n, now.addingTimeInterval(-std::round(age(random))), n % 3));
            // Each snapshot gets a size, since a gap could make the size policy keep everything.
            // Some sizes are zero or negative.
            sizes.addedBytes[snapshotID(n)] = count(random) * 1000;
        }
        const RetentionPolicy policies[] = {
            RetentionPolicy::latestOnly(),
            RetentionPolicy::lastN(count(random)),
            RetentionPolicy::duration(count(random)),
            RetentionPolicy::smart(count(random), count(random), count(random), count(random)),
            RetentionPolicy::size(count(random) * 1000),
        };
        const std::vector<RetentionHold> holds = {
            holdBefore(now.addingTimeInterval(-std::round(age(random))))};
        // Taken from newestFirst rather than from the dates, so that equal times are settled by
        // the evaluator's own order.
        const auto newest = RetentionEvaluator::newestFirst(snapshots).front().id;
        for (const RetentionPolicy& policy : policies) {
            const auto keep = RetentionEvaluator::retained(snapshots, policy, holds, now, &sizes);
            const auto prune = RetentionEvaluator::prunable(snapshots, policy, holds, now, &sizes);
            EXPECT_TRUE(keep.contains(newest));
            EXPECT_FALSE(prune.contains(newest));
            // Together with the loop below this shows a clean split: the two sets add up to 60 and
            // share no id, so no snapshot is lost or counted twice.
            EXPECT_EQ(keep.size() + prune.size(), snapshots.size());
            for (const SnapshotID& id : prune)
                EXPECT_FALSE(keep.contains(id));
        }
    }
}

}  // namespace
}  // namespace tandrel::retentionEvaluatorTests
