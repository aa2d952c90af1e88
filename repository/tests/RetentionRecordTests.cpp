/*
 * These tests pin the JSON form of a retention rule in both directions, and what happens when that
 * JSON is damaged. Decoding and choosing a policy are separate steps: a missing version or rule,
 * or a value of the wrong type, throws while decoding, whereas a rule that is unknown or lacks its
 * number decodes and then yields a policy that keeps everything.
 */
#include "repository/format/RetentionRecord.hpp"

#include "core/model/RepositoryJSON.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tandrel::retentionRecordTests {
namespace {

std::string compact(const RetentionRecord& record) {
    // The texts compared below have no spaces and their keys in alphabetical order, so a change of
    // either fails the test.
    return RepositoryJSON::encoder(false).encode(record);
}

RetentionRecord decoded(std::string_view json) {
    return RepositoryJSON::decoder().decode<RetentionRecord>(json);
}

// A count no repository can reach, so nothing is ever old enough to go.
const RetentionPolicy keepEverything =
    RetentionPolicy::lastN(std::numeric_limits<std::int64_t>::max());

// The stored form of each rule, pinned: every device reads what another wrote.
TEST(RetentionRecord, EachPolicyHasItsStoredFormAndReadsBackUnchanged) {
    struct Case {
        RetentionPolicy policy;
        std::string json;
    };
    const std::vector<Case> cases{
        {RetentionPolicy::lastN(3), R"({"count":3,"rule":"lastN","v":2})"},
        {RetentionPolicy::duration(30), R"({"days":30,"rule":"duration","v":2})"},
        {RetentionPolicy::smart(24, 7, 12, 5),
         R"({"daily":7,"hourly":24,"monthly":12,"rule":"smart","v":2,"yearly":5})"},
        {RetentionPolicy::size(-1), R"({"bytes":-1,"rule":"size","v":2})"},
        {RetentionPolicy::latestOnly(), R"({"rule":"latestOnly","v":2})"},
    };
    for (const Case& item : cases) {
        const RetentionRecord record(item.policy);
        EXPECT_EQ(compact(record), item.json);
        EXPECT_EQ(decoded(item.json), record);
        EXPECT_EQ(decoded(item.json).policy(), item.policy) << item.json;
    }
}

TEST(RetentionRecord, IncompleteOrUnknownRulesKeepEverything) {
    // In turn: smart without yearly, three rules without their own number (a count doesn't serve
    // for days), a wrongly capitalized name and an unknown one.
    const std::vector<std::string> records{
        R"({"rule":"smart","v":2,"hourly":1,"daily":1,"monthly":1})",
        R"({"rule":"lastN","v":2})",
        R"({"rule":"duration","v":2,"count":4})",
        R"({"rule":"size","v":2})",
        R"({"rule":"LastN","v":2,"count":3})",
        R"({"rule":"forever","v":2})",
    };
    for (const std::string& json : records)
        EXPECT_EQ(decoded(json).policy(), keepEverything) << json;
    EXPECT_EQ(RetentionRecord::keepEverything(), keepEverything);
}

// Zero and negative numbers count as given, not as missing, and version 7 is read like version 2.
TEST(RetentionRecord, ValuesAreTakenAsTheyStandAndStrayFieldsIgnored) {
    EXPECT_EQ(decoded(R"({"rule":"size","v":2,"bytes":0})").policy(), RetentionPolicy::size(0));
    EXPECT_EQ(decoded(R"({"rule":"lastN","v":2,"count":3,"days":9})").policy(),
              RetentionPolicy::lastN(3));
    EXPECT_EQ(decoded(R"({"rule":"duration","v":7,"days":-2,"note":"x"})").policy(),
              RetentionPolicy::duration(-2));
}

TEST(RetentionRecord, NeedsVersionAndRule) {
    EXPECT_THROW(decoded(R"({"rule":"lastN","count":3})"), DecodingError);
    EXPECT_THROW(decoded(R"({"v":2,"count":3})"), DecodingError);
    // A number written as text throws; it isn't treated as a missing count, which would keep
    // everything.
    EXPECT_THROW(decoded(R"({"v":2,"rule":"lastN","count":"3"})"), DecodingError);
}

}  // namespace
}  // namespace tandrel::retentionRecordTests
