/*
 * Fixes the JSON text of repository records: sorted keys, and dates in UTC with exactly three
 * fractional digits. Stamped is a sample record whose encode and decode methods the encoder and
 * decoder call. Dates are rounded to the millisecond on writing, so a stored date reads back and
 * is written again as the same text, and other spellings are refused with an error that names the
 * key. The last test covers a second date strategy, plain seconds since 2001.
 */
#include "core/model/RepositoryJSON.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace tandrel::repositoryJSONTests {
namespace {

struct Stamped {
    Date at;
    std::string name;
    std::optional<std::int64_t> count;

    JSON encode(const JSONEncoding& encoding) const {
        JSON json{{"name", encoding.encode(name)}, {"at", encoding.encode(at)}};
        // A missing count is left out rather than written as null, though reading accepts both.
        if (count) json["count"] = encoding.encode(*count);
        return json;
    }
    static Stamped decode(const JSONDecoding& decoding) {
        // Braced initializers run from left to right, so a bad "at" is reported before "name" or
        // "count" is looked at.
        return Stamped{decoding.decode<Date>("at"), decoding.decode<std::string>("name"),
                       decoding.decodeIfPresent<std::int64_t>("count")};
    }
};

// 2026-01-05T08:30:00Z
constexpr double kMorning = 1767601800.0;

TEST(RepositoryJSON, WritesMillisecondsInUTCWithSortedKeys) {
    const auto encoder = RepositoryJSON::encoder(false);
    EXPECT_EQ(encoder.encode(Stamped{Date::fromUnixTime(kMorning + 0.25), "a", std::nullopt}),
              R"({"at":"2026-01-05T08:30:00.250Z","name":"a"})");
    EXPECT_EQ(encoder.encode(Stamped{Date::fromUnixTime(kMorning), "a", 3}),
              R"({"at":"2026-01-05T08:30:00.000Z","count":3,"name":"a"})");
    // 62.5 ms before 1970 is written as 63 ms before it, and 1000 - 63 = 937 in the last second of
    // 1969.
    EXPECT_EQ(encoder.encode(Date::fromUnixTime(-1.0 / 16)), R"("1969-12-31T23:59:59.937Z")");
    EXPECT_EQ(encoder.encode(Date::distantPast), R"("0001-01-01T00:00:00.000Z")");
    const std::string pretty =
        RepositoryJSON::encoder(true).encode(Stamped{Date(0), "a", std::nullopt});
    EXPECT_NE(pretty.find('\n'), std::string::npos);
    // Compared after parsing, because the pretty form may differ in white space but not in
    // content.
    EXPECT_EQ(JSON::parse(pretty),
              JSON::parse(encoder.encode(Stamped{Date(0), "a", std::nullopt})));
}

TEST(RepositoryJSON, RoundedDatesSurviveAWriteAndARead) {
    const auto encoder = RepositoryJSON::encoder(false);
    const auto decoder = RepositoryJSON::decoder();
    // Seconds on both sides of the reference date. 0.0625 is a tie at 62.5 ms, where two ways of
    // rounding could part.
    for (double seconds : {0.0, 0.0625, -0.0625, 1.0e9 + 0.1234, -3.0e9 + 0.9996, 7.777777}) {
        const Date rounded = Date(seconds).repositoryPrecision();
        EXPECT_EQ(decoder.decode<Date>(encoder.encode(rounded)), rounded) << seconds;
        // The unrounded date goes in here, so the encoder has to round just as repositoryPrecision
        // does.
        EXPECT_EQ(decoder.decode<Date>(encoder.encode(Date(seconds))), rounded) << seconds;
    }
}

TEST(RepositoryJSON, ADateReadIsWrittenBackAsTheSameText) {
    const auto encoder = RepositoryJSON::encoder(false);
    const auto decoder = RepositoryJSON::decoder();
    // Includes a leap day and the first and last years that four digits can hold.
    for (const char* text : {R"("2026-01-06T11:46:40.000Z")", R"("2026-01-05T08:30:00.250Z")",
                             R"("1969-12-31T23:59:59.937Z")", R"("0001-01-01T00:00:00.000Z")",
                             R"("2024-02-29T12:00:00.001Z")", R"("9999-12-31T23:59:59.999Z")"}) {
        EXPECT_EQ(encoder.encode(decoder.decode<Date>(std::string_view(text))), text);
    }
}

TEST(RepositoryJSON, DateErrorsSayWhatIsWrong) {
    const auto decoder = RepositoryJSON::decoder();
    // The first six break one rule apiece: no fraction, 30 February, a space for the T, no Z, hour
    // 24, and a point with no digits after it.
    const char* const corrupted[] = {
        R"({"at":"2026-01-05T08:30:00Z","name":"a"})",
        R"({"at":"2026-02-30T08:30:00.000Z","name":"a"})",
        R"({"at":"2026-01-05 08:30:00.000Z","name":"a"})",
        R"({"at":"2026-01-05T08:30:00.000","name":"a"})",
        R"({"at":"2026-01-05T24:00:00.000Z","name":"a"})",
        R"({"at":"2026-01-05T08:30:00.Z","name":"a"})",
        // Forms the writer never gives: read, they would be written back differently.
        R"({"at":"2026-01-06T11:46:40.0002Z","name":"a"})",
        R"({"at":"1985-04-12T23:20:50.52Z","name":"a"})",
        R"({"at":"2026-01-05T09:30:00.250+01:00","name":"a"})",
        R"({"at":"2026-01-05t08:30:00.000z","name":"a"})",
    };
    for (const char* text : corrupted) {
        try {
            decoder.decode<Stamped>(std::string_view(text));
            // Reached only when decoding did not throw; without it, accepting a bad date would
            // pass unnoticed.
            ADD_FAILURE() << text;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind, DecodingError::Kind::dataCorrupted) << text;
            EXPECT_STREQ(error.what(), "not an ISO 8601 timestamp with fractional seconds");
            EXPECT_EQ(error.codingPath, CodingPath{"at"});
        }
    }
    try {
        decoder.decode<Stamped>(std::string_view(R"({"at":12,"name":"a"})"));
        ADD_FAILURE();
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind, DecodingError::Kind::typeMismatch);
        // A number is the wrong JSON type, so it must fail as such and not be judged as a badly
        // written timestamp.
        EXPECT_STRNE(error.what(), "not an ISO 8601 timestamp with fractional seconds");
    }
}

TEST(RepositoryJSON, OtherDecodingFailures) {
    const auto decoder = RepositoryJSON::decoder();
    EXPECT_THROW(decoder.decode<Stamped>(std::string_view("{not json")), DecodingError);
    try {
        decoder.decode<Stamped>(std::string_view(R"({"at":"2026-01-05T08:30:00.000Z"})"));
        ADD_FAILURE();
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind, DecodingError::Kind::keyNotFound);
    }
    try {
        decoder.decode<Stamped>(
            std::string_view(R"({"at":"2026-01-05T08:30:00.000Z","name":"a","count":1.5})"));
        ADD_FAILURE();
    } catch (const DecodingError& error) {
        // 1.5 is a number but not a whole one, so it counts as corrupted data, unlike the type
        // mismatch of a number given for a date.
        EXPECT_EQ(error.kind, DecodingError::Kind::dataCorrupted);
        EXPECT_EQ(error.codingPath, CodingPath{"count"});
    }
    EXPECT_EQ(decoder
                  .decode<Stamped>(std::string_view(
                      R"({"at":"2026-01-05T08:30:00.000Z","name":"a","count":null})"))
                  .count,
              std::nullopt);
    // The byte 0xFF cannot occur in UTF-8, so this string has no valid JSON form.
    EXPECT_THROW(RepositoryJSON::encoder(false).encode(std::string("\xFF")), EncodingError);
}

TEST(DefaultsJSON, DatesAreSecondsSinceTwoThousandOne) {
    const JSONEncoder encoder(DateCodingStrategy::secondsSinceReferenceDate, false);
    EXPECT_EQ(encoder.encode(Date(12.5)), "12.5");
    // 1970 began 11,323 days before 2001, and 11,323 times 86,400 is 978,307,200.
    EXPECT_EQ(JSONDecoder(DateCodingStrategy::secondsSinceReferenceDate)
                  .decode<Date>(std::string_view("-978307200")),
              Date::fromUnixTime(0));
}

}  // namespace
}  // namespace tandrel::repositoryJSONTests
