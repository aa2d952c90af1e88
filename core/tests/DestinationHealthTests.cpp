/*
 * Checks how recorded faults turn into a drive's standing, its warning sentence and its stored
 * JSON. Each fault raises a counter, and the first one also sets firstFaultAt; standing and
 * sentence are then worked out from those counters. Good operations are counted but do not improve
 * the standing. Counters can also arrive from decoded data, so a missing date and extreme values
 * are covered too.
 */
#include <gtest/gtest.h>

#include "core/model/RepositoryJSON.hpp"
#include "core/policy/DestinationHealth.hpp"
#include "platform/text/TextLocale.hpp"

namespace tandrel::destinationHealthTests {
namespace {

using Fault = DestinationHealth::Fault;
using Standing = DestinationHealth::Standing;

class DestinationHealthTest : public ::testing::Test {
protected:
    text::ScopedLocale locale{"en_US"};
    const Date nine = Date(800'000'000);
    const Date ten = nine.addingTimeInterval(3600);

    // Records the faults in the given order, all at one moment, so that the expected start of a
    // failing standing is known.
    static DestinationHealth with(std::initializer_list<Fault> faults, Date at) {
        DestinationHealth health;
        for (Fault fault : faults)
            health.recordFault(fault, at);
        return health;
    }
};

TEST_F(DestinationHealthTest, StandingFromTheFaults) {
    const DestinationHealth fresh;
    EXPECT_EQ(fresh.standing(), Standing::fine());
    EXPECT_EQ(fresh.faults(), 0);
    EXPECT_FALSE(fresh.sentence());

    // One bad read is enough for failing. Lost writes and disappearances are counted together and
    // stay at watching for one or two, then reach failing at three, whatever their mix.
    const struct {
        std::initializer_list<Fault> faults;
        Standing expected;
    } cases[] = {
        {{Fault::badRead}, Standing::failing(1, nine)},
        {{Fault::lostWrite}, Standing::watching(1)},
        {{Fault::lostWrite, Fault::lostWrite}, Standing::watching(2)},
        {{Fault::disappeared, Fault::lostWrite}, Standing::watching(2)},
        {{Fault::lostWrite, Fault::disappeared, Fault::disappeared}, Standing::failing(3, nine)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(with(c.faults, nine).standing(), c.expected) << c.faults.size();

    DestinationHealth good = with({Fault::badRead}, nine);
    // A long run of successes must not clear an earlier bad read.
    for (int i = 0; i < 1000; ++i)
        good.recordGood();
    EXPECT_EQ(good.goodOperations, 1000);
    EXPECT_EQ(good.standing(), Standing::failing(1, nine));
}

TEST_F(DestinationHealthTest, FirstFaultTimeNeverMoves) {
    DestinationHealth health = with({Fault::lostWrite}, nine);
    // The bad read at ten is what makes the drive failing, yet the standing dates from the lost
    // write at nine, the first fault of any kind.
    health.recordFault(Fault::badRead, ten);
    health.recordGood();
    EXPECT_EQ(health.firstFaultAt, nine);
    EXPECT_EQ(health.standing().since(), nine);
}

TEST_F(DestinationHealthTest, Sentences) {
    EXPECT_EQ(with({Fault::badRead}, nine).sentence(),
              "This drive has had 1 problem reading or writing. That can be the drive, the cable, "
              "or the enclosure, and Tandrel cannot tell which. Whatever the cause, do not let "
              "this be your only copy.");
    EXPECT_EQ(with({Fault::lostWrite, Fault::lostWrite}, nine).sentence(),
              "2 problems with this drive so far. Nothing is wrong with your backup. Worth keeping "
              "an eye on.");
    // Sets the counter directly, so there is no first fault date, and the sentence must cope
    // without one. The first 29 characters are enough to show the grouped number.
    DestinationHealth many;
    many.disappearances = 1500;
    EXPECT_EQ(many.sentence()->substr(0, 29), "This drive has had 1,500 prob");
}

TEST_F(DestinationHealthTest, CodingKeepsTheFirstFaultOnlyWhenThereIsOne) {
    const auto encoder = RepositoryJSON::encoder(false);
    const auto decoder = RepositoryJSON::decoder();
    // An absent date leaves its key out instead of writing null, and the keys come in alphabetical
    // order.
    EXPECT_EQ(encoder.encode(DestinationHealth{}),
              R"({"badReads":0,"disappearances":0,"goodOperations":0,"lostWrites":0})");
    const DestinationHealth faulty = with({Fault::disappeared}, Date::fromUnixTime(1767601800));
    EXPECT_EQ(
        encoder.encode(faulty),
        R"({"badReads":0,"disappearances":1,"firstFaultAt":"2026-01-05T08:30:00.000Z","goodOperations":0,)"
        R"("lostWrites":0})");
    EXPECT_EQ(decoder.decode<DestinationHealth>(encoder.encode(faulty)), faulty);

    // A record with a lost write but no date is accepted. The next fault then fills in the date,
    // because the rule looks at the missing date and not at the counters.
    auto read = decoder.decode<DestinationHealth>(
        std::string_view(R"({"badReads":0,"disappearances":0,"goodOperations":5,"lostWrites":1})"));
    EXPECT_FALSE(read.firstFaultAt);
    read.recordFault(Fault::lostWrite, ten);
    EXPECT_EQ(read.firstFaultAt, ten);
    // Unlike the date, the counters are required: disappearances and goodOperations are missing
    // here.
    EXPECT_THROW(
        decoder.decode<DestinationHealth>(std::string_view(R"({"badReads":0,"lostWrites":0})")),
        DecodingError);
}

TEST_F(DestinationHealthTest, CountersReadFromOutsideNeverOverflow) {
    // With the counters at their maximum, one more fault, one more good operation and the sum over
    // all faults must each stop at INT64_MAX. A wrapped, negative sum could make a failing drive
    // look fine.
    DestinationHealth health{INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX, std::nullopt};
    health.recordFault(Fault::badRead, nine);
    health.recordGood();
    EXPECT_EQ(health.badReads, INT64_MAX);
    EXPECT_EQ(health.faults(), INT64_MAX);
    EXPECT_EQ(health.standing().kind(), Standing::Kind::failing);
}

}  // namespace
}  // namespace tandrel::destinationHealthTests
