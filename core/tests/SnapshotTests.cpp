#include "core/model/RepositoryJSON.hpp"
#include "core/model/Snapshot.hpp"
#include "core/tests/SnapshotTestSupport.hpp"

#include <gtest/gtest.h>

#include <unordered_set>
#include <vector>

namespace tandrel::snapshotTests {
namespace {

using testing::snapshotID;

TEST(SnapshotFlag, SeverityOfACollectionIsItsHighest) {
    using F = SnapshotFlag;
    using S = FlagSeverity;
    struct Case {
        std::vector<F> flags;
        S severity;
    };
    const Case cases[] = {
        {{}, S::informational},
        {{F::reconciled}, S::reassuring},
        {{F::reconciled, F::partial}, S::informational},
        {{F::partial, F::sourceUnavailable}, S::warning},
        {{F::reconciled, F::anomalyDetected}, S::warning},
        {{F::inconsistentSource}, S::warning},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SnapshotFlags::severity(c.flags), c.severity) << c.flags.size();
        EXPECT_EQ(SnapshotFlags::severity(std::set<F>(c.flags.begin(), c.flags.end())), c.severity);
    }
    EXPECT_LT(S::reassuring, S::informational);
    EXPECT_LT(S::informational, S::warning);
}

TEST(SnapshotFlag, RawTextsMatchExactly) {
    for (SnapshotFlag flag : SnapshotFlags::allCases) {
        EXPECT_EQ(SnapshotFlags::fromRawValue(SnapshotFlags::rawValue(flag)), flag);
        EXPECT_FALSE(SnapshotFlags::sentence(flag).empty());
        EXPECT_NE(SnapshotFlags::sentence(flag).back(), '.');
    }
    EXPECT_EQ(SnapshotFlags::fromRawValue("partial"), SnapshotFlag::partial);
    EXPECT_EQ(SnapshotFlags::fromRawValue("Partial"), std::nullopt);
    EXPECT_EQ(SnapshotFlags::fromRawValue(""), std::nullopt);
    EXPECT_EQ(SnapshotFlags::rawValue(SnapshotFlag::sourceUnavailable), "sourceUnavailable");
    EXPECT_EQ(SnapshotFlags::sentence(SnapshotFlag::anomalyDetected),
              "An unusual number of files changed, so nothing older will be removed");

    const auto decoder = RepositoryJSON::decoder();
    EXPECT_EQ(
        decoder.decode<std::vector<SnapshotFlag>>(std::string_view(R"(["reconciled","partial"])")),
        (std::vector<SnapshotFlag>{SnapshotFlag::reconciled, SnapshotFlag::partial}));
    EXPECT_THROW(decoder.decode<SnapshotFlag>(std::string_view(R"("Partial")")), DecodingError);
    EXPECT_EQ(RepositoryJSON::encoder(false).encode(SnapshotFlag::inconsistentSource),
              R"("inconsistentSource")");
}

TEST(SnapshotSource, CodesPathAsBase64AndKindAsItsName) {
    const auto encoder = RepositoryJSON::encoder(false);
    const auto decoder = RepositoryJSON::decoder();
    // Linux names need not be UTF-8; the path travels as bytes.
    const SnapshotSource source(std::string("/home/ann/caf\xE9", 14),
                                SnapshotSource::Kind::photosLibrary);
    const std::string text = encoder.encode(source);
    EXPECT_EQ(text, R"({"kind":"photosLibrary","path":"L2hvbWUvYW5uL2NhZuk="})");
    EXPECT_EQ(decoder.decode<SnapshotSource>(text), source);

    for (SnapshotSource::Kind kind : SnapshotSource::allKinds) {
        EXPECT_EQ(SnapshotSource::kindFromRawValue(SnapshotSource::rawValue(kind)), kind);
    }
    const char* const invalid[] = {
        R"({"kind":"Folder","path":"Lw=="})",
        R"({"path":"Lw=="})",
        R"({"kind":"folder"})",
        R"({"kind":"folder","path":"not base64!"})",
    };
    for (const char* json : invalid) {
        EXPECT_THROW(decoder.decode<SnapshotSource>(std::string_view(json)), DecodingError) << json;
    }
}

TEST(SnapshotStats, RequiresEveryCounterAndJudgesConsistency) {
    SnapshotStats stats{10, 2, 4096, 100, 3996, 0, 0, 1.5};
    const auto decoder = RepositoryJSON::decoder();
    const std::string text = RepositoryJSON::encoder(false).encode(stats);
    EXPECT_EQ(text,
              R"({"bytesDeduplicated":3996,"bytesLogical":4096,"bytesNew":100,"directories":2,)"
              R"("duration":1.5,"files":10,"unreadableFiles":0,"unstableFiles":0})");
    EXPECT_EQ(decoder.decode<SnapshotStats>(text), stats);

    JSON withoutDuration = JSON::parse(text);
    withoutDuration.erase("duration");
    try {
        decoder.decode<SnapshotStats>(withoutDuration.dump());
        ADD_FAILURE();
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind, DecodingError::Kind::keyNotFound);
    }

    EXPECT_TRUE(SnapshotStats{}.isFullyConsistent());
    EXPECT_FALSE((SnapshotStats{10, 0, 0, 0, 0, 1, 0, 0}).isFullyConsistent());
    EXPECT_FALSE((SnapshotStats{10, 0, 0, 0, 0, 0, 1, 0}).isFullyConsistent());
}

TEST(Snapshot, EqualityAndHashingCoverEveryField) {
    const auto base = testing::snapshotAt(1, Date(1000), 7);
    std::vector<Snapshot> variants(8, base);
    variants[1].counter = 8;
    variants[2].deviceName = "Other";
    variants[3].parent = snapshotID(9);
    variants[4].createdAt = Date(1001);
    variants[5].sources.emplace_back("/", SnapshotSource::Kind::wholeComputer);
    variants[6].flags.insert(SnapshotFlag::partial);
    variants[7].anomaly =
        AnomalyReport(Date(5), {AnomalySignal::massDeletion(0.5)}, 1, 2, 3, false);
    EXPECT_EQ(variants[0], base);
    std::unordered_set<Snapshot> distinct(variants.begin(), variants.end());
    EXPECT_EQ(distinct.size(), variants.size());
    auto again = variants[7];
    EXPECT_EQ(std::hash<Snapshot>{}(again), std::hash<Snapshot>{}(variants[7]));
    again.anomaly->acknowledged = true;
    EXPECT_NE(again, variants[7]);
}

}  // namespace
}  // namespace tandrel::snapshotTests
