/*
 * Pins the stored JSON of a prune mark, the digest of a blob set, and how prune errors compare and
 * read. One fixed mark is encoded and decoded, with lists emptied, optional parts filled in or
 * keys altered, and the text is compared with literals. The digests are compared with fixed
 * SHA-256 values. A literal that no longer matches means the stored form itself has changed, which
 * matters for marks already written.
 */
#include "repository/prune/Pruner.hpp"

#include "core/model/RepositoryJSON.hpp"
#include "core/util/Hex.hpp"

#include <gtest/gtest.h>

namespace tandrel::prunerRecordTests {
namespace {

using Bytes = std::vector<std::uint8_t>;

UUID uuid(std::string_view text) {
    // Dereferenced unchecked, so the text has to be a well-formed UUID.
    return *UUID::fromString(text);
}

BlobID blob(std::uint8_t fill) {
    BlobID::Bytes bytes;
    bytes.fill(fill);
    return BlobID(bytes);
}

Pruner::Mark fixedMark() {
    Pruner::Mark mark;
    mark.runID = uuid("1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
    // A quarter of a second is exact in binary floating point, so the milliseconds come out as
    // .250 with no rounding.
    mark.markedAt = Date::fromUnixTime(1767601800.25);  // 2026-01-05T08:30:00.250Z
    mark.candidates = {Bytes(32, 0xAB)};
    mark.reachableDigest = Bytes(32, 0xCD);
    mark.retainedSnapshots = {uuid("00000000-0000-4000-8000-000000000001")};
    mark.prunableSnapshots = {uuid("00000000-0000-4000-8000-000000000002")};
    return mark;
}

std::string compact(const Pruner::Mark& mark) {
    return RepositoryJSON::encoder(false).encode(mark);
}
Pruner::Mark decoded(std::string_view json) {
    return RepositoryJSON::decoder().decode<Pruner::Mark>(json);
}

TEST(PrunerMark, StoredFormIsPinnedAndReadsBack) {
    // Keys stand in alphabetical order without spaces. Byte strings are base64: three bytes AB AB
    // AB give "q6ur", and 32 bytes give 44 characters ending in one "=". The version 2 comes from
    // a freshly made mark, since fixedMark doesn't set it.
    const std::string json =
        R"({"candidates":["q6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6s="],"markedAt":"2026-01-05T08:30:00.250Z",)"
        R"("prunableSnapshots":["00000000-0000-4000-8000-000000000002"],)"
        R"("reachableDigest":"zc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc0=",)"
        R"("retainedSnapshots":["00000000-0000-4000-8000-000000000001"],)"
        R"("runID":"1B4E28BA-2FA1-11D2-883F-0016D3CCA427","v":2})";
    EXPECT_EQ(compact(fixedMark()), json);
    EXPECT_EQ(decoded(json), fixedMark());
}

TEST(PrunerMark, EmptyListsAreStillWritten) {
    Pruner::Mark mark = fixedMark();
    mark.candidates.clear();
    mark.retainedSnapshots.clear();
    mark.prunableSnapshots.clear();
    const std::string json = compact(mark);
    // The reader refuses a mark that lacks one of these keys, so dropping an empty list on writing
    // would make the mark unreadable.
    for (const char* key :
         {R"("candidates":[])", R"("retainedSnapshots":[])", R"("prunableSnapshots":[])"}) {
        EXPECT_NE(json.find(key), std::string::npos) << key;
    }
    EXPECT_EQ(decoded(json), mark);
}

// The kept snapshots whose folder lists did not read are written only when there is
// one, so every mark without them keeps its stored form.
TEST(PrunerMark, UnreadableSnapshotsAreWrittenOnlyWhenThereIsOne) {
    EXPECT_EQ(compact(fixedMark()).find("unreadableSnapshots"), std::string::npos);
    Pruner::Mark mark = fixedMark();
    mark.candidates.clear();
    mark.unreadableSnapshots = {uuid("00000000-0000-4000-8000-000000000001")};
    const std::string json = compact(mark);
    EXPECT_NE(json.find(R"("unreadableSnapshots":["00000000-0000-4000-8000-000000000001"])"),
              std::string::npos);
    EXPECT_EQ(decoded(json), mark);
}

// The damaged packs to write again, and what their copies take, likewise.
TEST(PrunerMark, RewritesAreWrittenOnlyWhenThereIsOne) {
    const std::string plain = compact(fixedMark());
    // The shared prefix covers both keys, "rewrites" and "rewriteBytes".
    EXPECT_EQ(plain.find("rewrite"), std::string::npos);
    Pruner::Mark mark = fixedMark();
    mark.rewrites = {Pruner::Bytes(32, 0xAB)};
    mark.rewriteBytes = 28640;
    const std::string json = compact(mark);
    // Only the byte count is checked as text; the list of packs is covered by the round trip
    // below.
    EXPECT_NE(json.find(R"("rewriteBytes":28640)"), std::string::npos);
    EXPECT_EQ(decoded(json), mark);
}

TEST(PrunerMark, ReadsAnyVersionAndUnknownKeysButNeedsEveryField) {
    JSON json = JSON::parse(compact(fixedMark()));
    json["v"] = 9;
    json["extra"] = "ignored";
    // The version is handed back as stored, not replaced by the current one.
    EXPECT_EQ(decoded(json.dump()).v, 9);
    // Identifiers are read in either case.
    json["runID"] = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
    EXPECT_EQ(decoded(json.dump()).runID, fixedMark().runID);

    for (const char* key : {"v", "runID", "markedAt", "candidates", "reachableDigest",
                            "retainedSnapshots", "prunableSnapshots"}) {
        // Parsed afresh in each pass, so exactly one key is missing at a time. The optional keys
        // for unreadable snapshots and rewrites are not in the list, because a mark without them
        // has to decode.
        JSON missing = JSON::parse(compact(fixedMark()));
        missing.erase(key);
        EXPECT_THROW(decoded(missing.dump()), DecodingError) << key;
    }
}

TEST(PrunerDigest, DependsOnlyOnTheSetInAscendingByteOrder) {
    // This is the SHA-256 of no input at all, so an empty set adds no prefix or length to the
    // hash.
    EXPECT_EQ(Hex::encode(Pruner::digest({})),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    std::unordered_set<BlobID> forwards;
    // 0xFF is among them because as a signed byte it would be -1 and sort before 0x01, which would
    // change the digest.
    for (int fill : {0x01, 0x02, 0xFF})
        forwards.insert(blob(static_cast<std::uint8_t>(fill)));
    // The same IDs inserted the other way round: an unordered set may then iterate differently, so
    // the digest has to put them in order itself.
    std::unordered_set<BlobID> backwards;
    for (int fill : {0xFF, 0x02, 0x01})
        backwards.insert(blob(static_cast<std::uint8_t>(fill)));
    // SHA-256 of 32 × 01, 32 × 02, 32 × FF, computed independently.
    EXPECT_EQ(Hex::encode(Pruner::digest(forwards)),
              "a369fa72546e7e50f2c92d72f88fb3304e5290a52fcff933cdca78731ba3c6dd");
    EXPECT_EQ(Pruner::digest(backwards), Pruner::digest(forwards));

    // Bytes compare unsigned: 01…01 00 comes before 01…01 01.
    BlobID::Bytes lower;
    lower.fill(0x01);
    // The two IDs differ in the last byte only, so a comparison that stopped short of it would see
    // them as equal.
    lower.back() = 0x00;
    EXPECT_EQ(Hex::encode(Pruner::digest({blob(0x01), BlobID(lower)})),
              "b7df1da1b33569491cd62d20c3d91a099573fc3e68913ac0b2b01ecdc05251b5");
}

TEST(PrunerError, ComparesCaseAndMomentAndWordsTheDamagedProtection) {
    // The moment is part of the comparison, so two errors of the same case with different dates
    // are not equal.
    EXPECT_EQ(Pruner::Error::stillCooling(Date(5)), Pruner::Error::stillCooling(Date(5)));
    EXPECT_NE(Pruner::Error::stillCooling(Date(5)), Pruner::Error::stillCooling(Date(6)));
    EXPECT_NE(Pruner::Error::noMark(), Pruner::Error::markUnreadable());
    EXPECT_EQ(Pruner::Error::stillCooling(Date::fromUnixTime(1767601800.25)).description(),
              "stillCooling(until: 2026-01-05T08:30:00.250Z)");
    // description() names the case and its value, while what() is a whole sentence meant for
    // people.
    EXPECT_EQ(std::string(Pruner::Error::protectionRecordDamaged().what()),
              "A protection record in this backup is damaged, so Tandrel cannot tell which "
              "snapshots it protects. "
              "Nothing was removed.");
}

}  // namespace
}  // namespace tandrel::prunerRecordTests
