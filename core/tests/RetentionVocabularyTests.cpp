/*
 * Checks the value types for retention policies, holds, anomaly signals and anomaly reports. The
 * tests build values through the factory functions and compare them, both directly and as members
 * of unordered sets, so equality and hashing are exercised together. The signal and report tests
 * also go through JSON: they compare the encoder's text character by character, decode it back,
 * and then feed in damaged text to see which kind of DecodingError comes out. No state is shared
 * between the tests, so they can run in any order.
 */
#include "core/model/RepositoryJSON.hpp"
#include "core/model/RetentionHold.hpp"
#include "core/policy/AnomalySignal.hpp"
#include "core/policy/RetentionPolicy.hpp"
#include "core/tests/SnapshotTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

namespace tandrel::retentionVocabularyTests {
namespace {

using testing::holdID;
using testing::snapshotID;

// The number 30 appears under lastN, duration and size, so only the case can tell those three
// apart. The three smart policies hold the same four numbers in different positions, so a
// comparison that ignored order would merge them.
TEST(RetentionPolicy, CasesAndPayloadsDecideEquality) {
    const RetentionPolicy policies[] = {
        RetentionPolicy::latestOnly(),
        RetentionPolicy::lastN(30),
        RetentionPolicy::duration(30),
        RetentionPolicy::smart(24, 30, 12, 3),
        RetentionPolicy::smart(30, 24, 12, 3),
        RetentionPolicy::smart(24, 30, 3, 12),
        RetentionPolicy::size(30),
        RetentionPolicy::lastN(31),
    };
    // The set drops values that compare equal, so its size falls below the length of the array if
    // two of these policies are confused. A mere hash collision does no harm, because the set then
    // falls back on equality.
    std::unordered_set<RetentionPolicy> distinct(std::begin(policies), std::end(policies));
    EXPECT_EQ(distinct.size(), std::size(policies));
    EXPECT_EQ(RetentionPolicy::smart(24, 30, 12, 3), RetentionPolicy::smart(24, 30, 12, 3));
    // Equal values must hash alike, or an unordered set could keep the same policy twice.
    EXPECT_EQ(std::hash<RetentionPolicy>{}(RetentionPolicy::duration(7)),
              std::hash<RetentionPolicy>{}(RetentionPolicy::duration(7)));
    EXPECT_EQ(RetentionPolicy::duration(30).kind(), RetentionPolicy::Kind::duration);
    // Four different arguments show which position feeds which field: monthly is the third, so it
    // reads 3.
    EXPECT_EQ(RetentionPolicy::smart(1, 2, 3, 4).as<RetentionPolicy::Smart>()->monthly, 3);
    // Asking for a case the policy does not hold gives a null pointer rather than an exception, so
    // a caller that does not know the case has to test the result before using it.
    EXPECT_EQ(RetentionPolicy::lastN(5).as<RetentionPolicy::Duration>(), nullptr);
}

TEST(RetentionHold, IsActiveUntilClearedAndComparesEveryField) {
    const RetentionHold hold(holdID(1), HoldReason::anomalyDetected(), Date(100), Date(100),
                             std::nullopt);
    EXPECT_TRUE(hold.isActive());
    // Works on a copy, so the original hold stays active and can be compared with the cleared one
    // below.
    RetentionHold clearedLater = hold;
    clearedLater.clearedAt = Date(1e12);  // a date far in the future still clears it
    EXPECT_FALSE(clearedLater.isActive());
    EXPECT_NE(clearedLater, hold);

    // Id, dates and clearing are the same for each hold made here; only the note inside the reason
    // varies, so a difference must come from the reason's payload.
    auto withNote = [&](std::string note) {
        return RetentionHold(holdID(1), HoldReason::userRequested(std::move(note)), Date(100),
                             Date(100), std::nullopt);
    };
    EXPECT_NE(withNote("before the move"), withNote("before the trip"));
    EXPECT_EQ(withNote("before the move"), withNote("before the move"));
    EXPECT_NE(HoldReason::verificationFailure(snapshotID(1)),
              HoldReason::verificationFailure(snapshotID(2)));
    EXPECT_EQ(HoldReason::verificationFailure(snapshotID(1))
                  .as<HoldReason::VerificationFailure>()
                  ->snapshot,
              snapshotID(1));

    // All four holds carry the same id. A hash and equality based on the id alone would leave one
    // element; four remain because the clearing date and the note count too.
    const std::unordered_set<RetentionHold> holds = {hold, clearedLater, withNote("a"),
                                                     withNote("b")};
    EXPECT_EQ(holds.size(), 4u);
}

// The JSON texts are written out by hand because they fix the stored form: one outer key naming
// the case, and an inner key that differs by case, such as fractionOfModified for entropyIncrease
// but fraction for massDeletion. The count of -12 shows that a negative number passes both ways
// unchanged.
TEST(AnomalySignal, EveryCaseRoundTripsInItsOneKeyForm) {
    const auto encoder = RepositoryJSON::encoder(false);
    const auto decoder = RepositoryJSON::decoder();
    struct Case {
        AnomalySignal signal;
        const char* json;
    };
    const Case cases[] = {
        {AnomalySignal::massModification(0.4), R"({"massModification":{"fraction":0.4}})"},
        {AnomalySignal::entropyIncrease(0.15),
         R"({"entropyIncrease":{"fractionOfModified":0.15}})"},
        {AnomalySignal::massDeletion(0.25), R"({"massDeletion":{"fraction":0.25}})"},
        {AnomalySignal::massExtensionRename(-12), R"({"massExtensionRename":{"count":-12}})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encoder.encode(c.signal), c.json);
        // Decodes the handwritten text, not the encoder's output, so an encoder and decoder that
        // drifted in the same way would still fail.
        EXPECT_EQ(decoder.decode<AnomalySignal>(std::string_view(c.json)), c.signal) << c.json;
    }
    // Keys beyond the case names are ignored at every level.
    EXPECT_EQ(decoder.decode<AnomalySignal>(
                  std::string_view(R"({"note":1,"massDeletion":{"fraction":1,"extra":true}})")),
              AnomalySignal::massDeletion(1.0));
}

// Only known case names are counted. Two of them, none, or just an unknown key such as "other" all
// end in the same error, since the last leaves a count of zero.
TEST(AnomalySignal, DecodingNeedsExactlyOneCaseAndItsPayload) {
    const auto decoder = RepositoryJSON::decoder();
    for (const char* json :
         {R"({"massModification":{"fraction":0.4},"massDeletion":{"fraction":0.2}})", R"({})",
          R"({"other":{"fraction":0.2}})"}) {
        try {
            decoder.decode<AnomalySignal>(std::string_view(json));
            // Reached only when decoding returned normally, which is the failure here.
            ADD_FAILURE() << json;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind, DecodingError::Kind::typeMismatch) << json;
            EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
        }
    }
    struct Case {
        const char* json;
        DecodingError::Kind kind;
    };
    // The kind of error depends on how far decoding gets. A missing inner key is keyNotFound, and
    // a value of the wrong JSON type is typeMismatch. A count of 1.5 is a number but not a whole
    // one, so it is dataCorrupted.
    const Case malformed[] = {
        {R"({"massDeletion":{}})", DecodingError::Kind::keyNotFound},
        {R"({"massDeletion":{"fractionOfModified":0.2}})", DecodingError::Kind::keyNotFound},
        {R"({"massDeletion":{"fraction":"0.2"}})", DecodingError::Kind::typeMismatch},
        {R"({"massDeletion":0.2})", DecodingError::Kind::typeMismatch},
        {R"({"massExtensionRename":{"count":1.5}})", DecodingError::Kind::dataCorrupted},
        {R"([])", DecodingError::Kind::typeMismatch},
    };
    for (const Case& c : malformed) {
        try {
            decoder.decode<AnomalySignal>(std::string_view(c.json));
            ADD_FAILURE() << c.json;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind, c.kind) << c.json;
        }
    }
}

// Equality follows floating-point rules, so a signal holding NaN differs even from itself and
// could not be found again in a set by comparing.
TEST(AnomalySignal, ANaNShareNeverComparesEqual) {
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto signal = AnomalySignal::massDeletion(nan);
    EXPECT_NE(signal, signal);
    EXPECT_NE(AnomalySignal::massDeletion(0.25), AnomalySignal::massModification(0.25));
    // 0.0 and -0.0 compare equal although their bits differ, so the hash must treat them as one
    // value; hashing the raw bytes would break that.
    EXPECT_EQ(std::hash<AnomalySignal>{}(AnomalySignal::massDeletion(0.0)),
              std::hash<AnomalySignal>{}(AnomalySignal::massDeletion(-0.0)));
}

TEST(AnomalyReport, RoundTripsWithEitherDateSettingAndNeedsEveryKey) {
    // The date is 789.25 seconds after the start of 2001 in UTC: 13 minutes make 780, leaving
    // 9.25, hence 00:13:09.250 below. A quarter second is exact both in binary and in
    // milliseconds, so the decoded date can equal the original.
    const AnomalyReport report(
        Date(789.25), {AnomalySignal::massModification(0.5), AnomalySignal::massDeletion(0.25)},
        500, 250, 1000, false);
    const auto decoder = RepositoryJSON::decoder();
    const std::string text = RepositoryJSON::encoder(false).encode(report);
    // The keys come out in alphabetical order, not in the order of the constructor's arguments,
    // while the signals keep their order in the list.
    EXPECT_EQ(
        text,
        R"({"acknowledged":false,"deletedFileCount":250,"detectedAt":"2001-01-01T00:13:09.250Z",)"
        R"("modifiedFileCount":500,"signals":[{"massModification":{"fraction":0.5}},)"
        R"({"massDeletion":{"fraction":0.25}}],"trackedFileCount":1000})");
    EXPECT_EQ(decoder.decode<AnomalyReport>(text), report);

    // Encoder and decoder must be given the same date strategy; with this one the date is a plain
    // number instead of text.
    const JSONEncoder settings(DateCodingStrategy::secondsSinceReferenceDate, false);
    const JSONDecoder settingsDecoder(DateCodingStrategy::secondsSinceReferenceDate);
    EXPECT_EQ(JSON::parse(settings.encode(report))["detectedAt"], 789.25);
    EXPECT_EQ(settingsDecoder.decode<AnomalyReport>(settings.encode(report)), report);

    for (const char* key : {"detectedAt", "signals", "modifiedFileCount", "deletedFileCount",
                            "trackedFileCount", "acknowledged"}) {
        // Parsed afresh on each pass, so exactly one key is missing at a time.
        JSON json = JSON::parse(text);
        json.erase(key);
        try {
            decoder.decode<AnomalyReport>(json.dump());
            ADD_FAILURE() << key;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind, DecodingError::Kind::keyNotFound) << key;
        }
    }
    JSON badSignal = JSON::parse(text);
    // An empty object names no case. The error from that one element has to fail the whole report,
    // not drop the signal from the list.
    badSignal["signals"][1] = JSON::object();
    EXPECT_THROW(decoder.decode<AnomalyReport>(badSignal.dump()), DecodingError);
}

}  // namespace
}  // namespace tandrel::retentionVocabularyTests
