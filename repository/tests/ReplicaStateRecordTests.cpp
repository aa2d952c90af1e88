/*
 * Pins the stored form of two records kept for copies, ReplicaStateRecord and CheckedPacksRecord,
 * and the digest that sums up a set of packs. Small helpers build identifiers whose bytes are easy
 * to recognise in the expected text. The tests compare encoded JSON literally, decode it again,
 * and feed hand-written JSON to show what is ignored and what is refused. Byte order runs through
 * the second half: the digest and the packs record both depend on identifiers being sorted.
 */
#include <gtest/gtest.h>

#include "core/model/RepositoryJSON.hpp"
#include "core/util/Base64.hpp"
#include "core/util/Hex.hpp"
#include "platform/crypto/SHA256.hpp"
#include "repository/format/CheckedPacksRecord.hpp"
#include "repository/format/ReplicaStateRecord.hpp"
#include "repository/replicate/Replicator.hpp"
#include "repository/tests/RepositoryTestSupport.hpp"

#include <string>

namespace tandrel::replicaStateRecordTests {
namespace {

// filledUUID(0xab) reads as ABABABAB-ABAB-ABAB-ABAB-ABABABABABAB in JSON.
UUID filledUUID(std::uint8_t byte) {
    UUID::Bytes bytes{};
    bytes.fill(byte);
    return UUID(bytes);
}

// All zero but the first and last bytes.
PackID packOf(std::uint8_t first, std::uint8_t last) {
    PackID::Bytes bytes{};
    bytes.front() = first;
    bytes.back() = last;
    return PackID(bytes);
}

// Leaves label, lastVerifiedAt and v at their defaults. In the JSON the empty label is still
// written and v is 2, but the absent verification has no key.
ReplicaStateRecord sampleRecord() {
    ReplicaStateRecord record;
    record.replicaID = filledUUID(0xab);
    record.kind = "external";
    // Seconds counted from the start of 2001 and not from 1970, which gives
    // 2026-05-09T06:13:20.250Z. A quarter second is exact in binary and in the three decimals
    // stored, so the record compares equal after a round trip.
    record.lastSyncAt = Date(800'000'000.25);
    record.holdsSnapshots = {filledUUID(1), filledUUID(2)};
    record.holdsPacksDigest = std::vector<std::uint8_t>(32, 7);
    record.durability = std::string(ReplicaStateRecord::writtenLocally);
    return record;
}

TEST(ReplicaStateRecord, EncodesEveryKeyAndLeavesOutAnAbsentVerification) {
    const auto record = sampleRecord();
    const auto text = RepositoryJSON::encoder(false).encode(record);
    EXPECT_EQ(
        text,
        R"({"durability":"writtenLocally","holdsPacksDigest":"BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc=",)"
        R"("holdsSnapshots":["01010101-0101-0101-0101-010101010101","02020202-0202-0202-0202-020202020202"],)"
        R"("kind":"external","label":"","lastSyncAt":"2026-05-09T06:13:20.250Z",)"
        R"("replicaID":"ABABABAB-ABAB-ABAB-ABAB-ABABABABABAB","v":2})");
    EXPECT_EQ(RepositoryJSON::decoder().decode<ReplicaStateRecord>(text), record);

    // Starts from the same record, so the added lastVerifiedAt and the changed durability are what
    // the second text has to show.
    auto verifiedRecord = record;
    verifiedRecord.durability = std::string(ReplicaStateRecord::verified);
    verifiedRecord.lastVerifiedAt = record.lastSyncAt;
    const auto verifiedText = RepositoryJSON::encoder(false).encode(verifiedRecord);
    EXPECT_NE(verifiedText.find(R"("lastVerifiedAt":"2026-05-09T06:13:20.250Z")"),
              std::string::npos);
    EXPECT_EQ(RepositoryJSON::decoder().decode<ReplicaStateRecord>(verifiedText), verifiedRecord);
}

TEST(ReplicaStateRecord, DecodingIgnoresUnknownKeysAndTheVersionButNeedsTheRest) {
    // The UUID is in lower case, unlike what the encoder writes, and the digest is empty and not
    // 32 bytes. Both decode: the length of the digest is not checked here.
    const std::string text =
        R"({"durability":"verified","holdsPacksDigest":"","holdsSnapshots":[],"kind":"cloud","label":"x",)"
        R"("lastSyncAt":"2026-05-09T06:13:20.250Z","replicaID":"abababab-abab-abab-abab-abababababab","v":9,)"
        R"("future":true})";
    const auto record = RepositoryJSON::decoder().decode<ReplicaStateRecord>(text);
    // The version is kept as read, 9, and does not stop the decoding. A lone "v" is refused below
    // because the other keys are missing.
    EXPECT_EQ(record.v, 9);
    EXPECT_EQ(record.replicaID, filledUUID(0xab));
    EXPECT_EQ(record.lastVerifiedAt, std::nullopt);
    EXPECT_THROW(RepositoryJSON::decoder().decode<ReplicaStateRecord>(R"({"v":2})"), DecodingError);
}

// The synthetic kind has no text of its own and shares "local" with a local folder, so the text
// cannot be turned back into the exact kind.
TEST(ReplicaStateRecord, NamesEachKindOfLocation) {
    EXPECT_EQ(ReplicaStateRecord::kindText(DestinationKind::localFolder()), "local");
    EXPECT_EQ(ReplicaStateRecord::kindText(DestinationKind::externalVolume()), "external");
    EXPECT_EQ(ReplicaStateRecord::kindText(DestinationKind::networkShare()), "network");
    EXPECT_EQ(ReplicaStateRecord::kindText(DestinationKind::synthetic()), "local");
    for (const auto provider : CloudProviders::allCases)
        EXPECT_EQ(ReplicaStateRecord::kindText(DestinationKind::cloudFolder(provider)), "cloud");
}

TEST(ReplicatorDigest, DependsOnlyOnWhichPacksArePresent) {
    // The SHA-256 of no input at all: an empty set of packs still has a digest.
    EXPECT_EQ(Hex::encode(Replicator::digest({})),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // a and c share the first byte and differ in the last, so sorting them right takes the whole
    // identifier: c (01…00), a (01…ff), b (02…00).
    const auto a = packOf(0x01, 0xff), b = packOf(0x02, 0x00), c = packOf(0x01, 0x00);
    const auto digest = Replicator::digest({a, b, c});
    EXPECT_EQ(digest.size(), 32u);
    // The same three packs in another order must give the same digest; one pack fewer must not.
    EXPECT_EQ(Replicator::digest({b, c, a}), digest);
    EXPECT_NE(Replicator::digest({a, b}), digest);
    // The identifiers in ascending byte order, back to back: c, a, b.
    std::vector<std::uint8_t> fed;
    for (const auto& id : {c, a, b})
        fed.insert(fed.end(), id.bytes().begin(), id.bytes().end());
    // Hashes the 96 bytes directly, so the digest is pinned to plain concatenation, with no
    // separators or count in between.
    const auto expected = SHA256::hash(fed);
    EXPECT_EQ(digest, std::vector<std::uint8_t>(expected.begin(), expected.end()));
}

TEST(CheckedPacksRecord, LaysThePacksBackToBackInAscendingOrder) {
    const auto a = packOf(0x02, 0x00), b = packOf(0x01, 0xff);
    // Given in descending order; the constructor sorts them, so b comes first in the record.
    const CheckedPacksRecord record({a, b}, Date(800'000'000.25));
    EXPECT_EQ(record.packs, (std::vector<PackID>{b, a}));
    const auto text = RepositoryJSON::encoder(false).encode(record);
    // Two identifiers of 32 bytes are stored as one base64 string of 64 bytes, 88 characters long,
    // and not as a list of strings.
    EXPECT_EQ(
        text,
        R"({"checkedAt":"2026-05-09T06:13:20.250Z","packs":")"
        R"(AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAP8CAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==",)"
        R"("v":2})");
    EXPECT_EQ(RepositoryJSON::decoder().decode<CheckedPacksRecord>(text), record);
    EXPECT_EQ(record.packSet(), (std::unordered_set<PackID>{a, b}));
    // An empty set is valid and comes back as no packs.
    const auto none = RepositoryJSON::encoder(false).encode(CheckedPacksRecord({}, Date(0)));
    EXPECT_TRUE(RepositoryJSON::decoder().decode<CheckedPacksRecord>(none).packs.empty());
}

TEST(CheckedPacksRecord, RefusesAListThatIsNotWholeSortedIDs) {
    // Lays the identifiers out in the order given, without sorting, so the test can produce text
    // that the record itself would not write.
    const auto laid = [](std::vector<PackID> packs) {
        std::vector<std::uint8_t> bytes;
        for (const auto& pack : packs)
            bytes.insert(bytes.end(), pack.bytes().begin(), pack.bytes().end());
        return bytes;
    };
    const auto a = packOf(0x01, 0x00), b = packOf(0x02, 0x00);
    // 33 bytes; two IDs in descending order; one ID twice.
    auto ragged = laid({a});
    ragged.push_back(0);
    // Decoding wants a length divisible by 32 and strictly ascending identifiers. The 33 bytes
    // fail the first rule; the descending pair and the repeated identifier fail the second.
    for (const auto& packs : {ragged, laid({b, a}), laid({a, a})}) {
        const std::string text = R"({"checkedAt":"2026-05-09T06:13:20.250Z","packs":")" +
                                 Base64::encode(packs) + R"(","v":2})";
        EXPECT_THROW(RepositoryJSON::decoder().decode<CheckedPacksRecord>(text), DecodingError)
            << text;
    }
    // An empty pack list decodes, as CheckedPacksRecord({}, Date(0)) shows above, so the missing
    // checkedAt is what is refused here.
    EXPECT_THROW(RepositoryJSON::decoder().decode<CheckedPacksRecord>(R"({"v":2,"packs":""})"),
                 DecodingError);
}

}  // namespace
}  // namespace tandrel::replicaStateRecordTests
