/*
 * Pins down how a retention hold is stored as JSON and read back. A RetentionHold is wrapped in a
 * HoldRecord, encoded, and then either inspected as plain JSON or decoded and turned back into a
 * hold. Those last two steps fail in different ways: a missing required field or a malformed ID
 * throws, while a verification failure without a usable snapshot ID yields no hold.
 */
#include "core/model/RepositoryJSON.hpp"
#include "repository/format/HoldRecord.hpp"

#include <gtest/gtest.h>

namespace tandrel::holdRecordTests {
namespace {

const UUID holdUUID = *UUID::fromString("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");
const UUID snapshotUUID = *UUID::fromString("11111111-2222-4333-8444-555555555555");

// Dates count seconds from the start of 2001 in UTC, so 800000000.25 is stored as
// 2026-05-09T06:13:20.250Z. Fractions such as .25 and .5 are exact in binary and fit into three
// decimals, so they can survive a round trip unchanged.
RetentionHold hold(HoldReason reason, std::optional<Date> clearedAt = std::nullopt) {
    return RetentionHold(HoldID(holdUUID), std::move(reason), Date(800000000.25), Date(800000001.5),
                         clearedAt);
}

// Parses the encoded text into a generic tree, so tests see the stored keys themselves without
// going through the HoldRecord decoder.
JSON stored(const HoldRecord& record) {
    return JSON::parse(RepositoryJSON::encoder(false).encode(record));
}

HoldRecord read(std::string_view json) {
    return RepositoryJSON::decoder().decode<HoldRecord>(json);
}

TEST(HoldRecord, WritesEachReasonWithItsNote) {
    struct Case {
        HoldReason reason;
        std::string text;
        // std::nullopt means the key must be absent, which is not the same as the empty note of
        // userRequested("").
        std::optional<std::string> note;
    };
    const Case cases[] = {
        {HoldReason::userRequested("before the move"), "userRequested", "before the move"},
        {HoldReason::userRequested(""), "userRequested", ""},
        {HoldReason::verificationFailure(SnapshotID(snapshotUUID)), "verificationFailure",
         "11111111-2222-4333-8444-555555555555"},
        {HoldReason::anomalyDetected(), "anomalyDetected", std::nullopt},
    };
    for (const Case& c : cases) {
        const JSON json = stored(HoldRecord(hold(c.reason)));
        EXPECT_EQ(json["v"], 2);
        EXPECT_EQ(json["id"], "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");
        EXPECT_EQ(json["reason"], c.text);
        if (c.note) {
            EXPECT_EQ(json["note"], *c.note);
        } else {
            EXPECT_FALSE(json.contains("note"));
        }
        EXPECT_FALSE(json.contains("clearedAt"));
        EXPECT_EQ(json["protectsSnapshotsBefore"], "2026-05-09T06:13:20.250Z");
    }
}

TEST(HoldRecord, RoundTripsEveryReasonAndTheClearingDate) {
    // Just the last hold has a clearing date, so both the absent and the present form make the
    // round trip.
    const RetentionHold holds[] = {
        hold(HoldReason::userRequested("keep")),
        hold(HoldReason::verificationFailure(SnapshotID(snapshotUUID))),
        hold(HoldReason::anomalyDetected(), Date(800000100.125)),
    };
    for (const RetentionHold& original : holds) {
        const std::string json = RepositoryJSON::encoder(false).encode(HoldRecord(original));
        EXPECT_EQ(read(json).hold(), original) << json;
    }
}

TEST(HoldRecord, ReadsReasonsByTheirExactText) {
    const std::string dates =
        R"("protectsSnapshotsBefore":"2026-05-11T04:53:20.250Z","createdAt":"2026-05-11T04:53:21.500Z")";
    // The record claims version 7 and spells its ID in lowercase. Neither stops it from being
    // read, and the ID still equals holdUUID.
    auto loaded = [&](std::string_view rest) {
        return read(R"({"v":7,"id":"0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9",)" + dates + "," +
                    std::string(rest) + "}")
            .hold();
    };
    EXPECT_EQ(loaded(R"("reason":"anomalyDetected","note":"ignored")")->reason,
              HoldReason::anomalyDetected());
    // userRequested can do without its note, which then reads as empty. verificationFailure
    // cannot, because its note is the snapshot ID.
    EXPECT_EQ(loaded(R"("reason":"userRequested")")->reason, HoldReason::userRequested(""));
    EXPECT_EQ(
        loaded(R"("reason":"verificationFailure","note":"11111111-2222-4333-8444-555555555555")")
            ->reason,
        HoldReason::verificationFailure(SnapshotID(snapshotUUID)));
    EXPECT_EQ(
        loaded(R"("reason":"verificationFailure","note":"11111111-2222-4333-8444-555555555555")")
            ->id,
        HoldID(holdUUID));
    EXPECT_FALSE(loaded(R"("reason":"verificationFailure")"));
    EXPECT_FALSE(loaded(R"("reason":"verificationFailure","note":"yesterday")"));
    // A reason from elsewhere still protects, shown by its own text; its note is dropped.
    EXPECT_EQ(loaded(R"("reason":"legalHold","note":"case 12")")->reason,
              HoldReason::userRequested("legalHold"));
    // The match is case-sensitive, so the capital A makes this an unknown reason.
    EXPECT_EQ(loaded(R"("reason":"AnomalyDetected")")->reason,
              HoldReason::userRequested("AnomalyDetected"));
}

TEST(HoldRecord, RefusesARecordWithoutARequiredField) {
    const std::string whole =
        R"({"v":2,"id":"0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9","reason":"anomalyDetected",)"
        R"("protectsSnapshotsBefore":"2026-05-11T04:53:20.250Z","createdAt":"2026-05-11T04:53:21.500Z","extra":1})";
    // The unknown key "extra" is ignored. This check also shows that the failures below come from
    // the edits alone.
    EXPECT_NO_THROW(read(whole));
    // Each key includes its trailing comma, so the text stays valid JSON after the cut and the
    // exception comes from the missing field.
    for (const std::string key : {"\"v\":2,", "\"reason\":\"anomalyDetected\","}) {
        std::string missing = whole;
        missing.erase(missing.find(key), key.size());
        EXPECT_THROW(read(missing), DecodingError) << missing;
    }
    std::string badID = whole;
    badID.replace(badID.find("0A1B"), 4, "ZZZZ");
    EXPECT_THROW(read(badID), DecodingError);
}

}  // namespace
}  // namespace tandrel::holdRecordTests
