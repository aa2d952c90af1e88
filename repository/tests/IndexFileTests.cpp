/*
 * Fixes the byte layout of an index file's body and checks the in-memory index built from its
 * sections. A body is a count of sections, each with a pack ID, a count of entries and the
 * entries, with integers in little-endian order. The first tests encode and decode that form and
 * damage it at known offsets. The last one feeds sections into a RepositoryIndex, where the order
 * of arrival decides which location a blob gets.
 */
#include "repository/format/ByteWriter.hpp"
#include "repository/format/IndexFile.hpp"
#include "repository/store/RepositoryIndex.hpp"
#include "repository/tests/RepositoryTestSupport.hpp"

#include "core/util/Hex.hpp"

#include <gtest/gtest.h>

namespace tandrel::indexFileTests {
namespace {

using namespace testing;
using Section = IndexFile::Section;
using Entry = PackFile::Entry;

const PackID packA = filledID<PackID>(0xA1);
const PackID packB = filledID<PackID>(0xB2);
const BlobID blob1 = filledID<BlobID>(0x01);
const BlobID blob2 = filledID<BlobID>(0x02);
const BlobID blob3 = filledID<BlobID>(0x03);

// Returns the error so that callers can compare it by value. If decoding succeeds, ADD_FAILURE
// marks the test as failed without leaving the function, so the corrupted() returned afterwards
// cannot make a case pass.
IndexFile::Error decodeError(const Bytes& body) {
    try {
        IndexFile::decode(body);
    } catch (const IndexFile::Error& error) {
        return error;
    }
    ADD_FAILURE() << "decoded: " << Hex::encode(body);
    return IndexFile::Error::corrupted();
}

TEST(IndexFile, GoldenBodyAndRoundTrip) {
    const std::vector<Section> sections = {
        {packA, {{blob1, BlobType::data, 8, 100}, {blob2, BlobType::meta, 108, 0xFFFFFFFF}}},
        {packB, {}},
    };
    // An entry takes 45 bytes: 32 for the blob ID, 1 for the type, 8 for the offset and 4 for the
    // length. The second offset, 108 or 0x6c, is the first one plus its length, 8 + 100.
    // 0xFFFFFFFF is the largest length the field can hold.
    const std::string expected = "02000000"                                 // two sections
                                 + Hex::encode(packA.bytes()) + "02000000"  // two entries
                                 + Hex::encode(blob1.bytes()) +
                                 "01"
                                 "0800000000000000"
                                 "64000000" +
                                 Hex::encode(blob2.bytes()) +
                                 "03"
                                 "6c00000000000000"
                                 "ffffffff" +
                                 Hex::encode(packB.bytes()) + "00000000";
    const Bytes body = IndexFile::encode(sections);
    EXPECT_EQ(Hex::encode(body), expected);
    EXPECT_EQ(IndexFile::decode(body), sections);
    // An index without sections still has its section count, four zero bytes.
    EXPECT_EQ(IndexFile::encode({}), Bytes(4, 0));
    EXPECT_TRUE(IndexFile::decode(Bytes(4, 0)).empty());
}

TEST(IndexFile, DamagedBodies) {
    const Bytes good = IndexFile::encode({{packA, {{blob1, BlobType::tree, 8, 1}}}});
    // Section count, pack ID, entry count and blob ID come before the type: 4 + 32 + 4 + 32 = 72.
    const std::size_t typeAt = 4 + 32 + 4 + 32;
    auto withType = [&](std::uint8_t type) {
        Bytes body = good;
        body[typeAt] = type;
        return body;
    };
    Bytes trailing = good;
    trailing.push_back(0);
    Bytes entryCountTooLarge = good;
    // Offset 36 is the low byte of the entry count, after 4 + 32. The body now announces two
    // entries, 90 bytes, while 45 follow.
    entryCountTooLarge[36] = 2;

    // The body 1, 0, 0, 0 promises one section and then ends. Surplus bytes have an error of their
    // own, which carries how many are left over.
    const std::pair<Bytes, IndexFile::Error> cases[] = {
        {{}, IndexFile::Error::corrupted()},
        {{1, 0, 0, 0}, IndexFile::Error::corrupted()},
        {Bytes(good.begin(), good.end() - 1), IndexFile::Error::corrupted()},
        {entryCountTooLarge, IndexFile::Error::corrupted()},
        {withType(0), IndexFile::Error::corrupted()},
        {withType(4), IndexFile::Error::corrupted()},
        {trailing, IndexFile::Error::unexpectedTrailingBytes(1)},
    };
    for (const auto& [body, error] : cases)
        EXPECT_EQ(decodeError(body), error) << Hex::encode(body);
    for (const BlobType type : allBlobTypes) {
        EXPECT_EQ(IndexFile::decode(withType(static_cast<std::uint8_t>(type)))[0].entries[0].type,
                  type);
    }
}

TEST(RepositoryIndex, TheFirstLocationOfABlobWins) {
    const Entry inA{blob1, BlobType::data, 8, 10};
    const Entry inB{blob1, BlobType::data, 500, 10};
    // blob2 appears twice in one pack, at offsets 18 and 99, and blob1 comes again from packB in
    // the merge. The first place wins both within a section and across merges, so five entries
    // give three blobs.
    RepositoryIndex index(
        {{packA, {inA, {blob2, BlobType::tree, 18, 5}, {blob2, BlobType::tree, 99, 5}}},
         {packB, {}}});
    index.merge({{packB, {inB, {blob3, BlobType::meta, 8, 1}}}});

    EXPECT_EQ(index.location(blob1), (RepositoryIndex::Location{packA, inA}));
    EXPECT_EQ(index.location(blob2)->entry.offset, 18u);
    EXPECT_EQ(index.location(blob3)->pack, packB);
    EXPECT_EQ(index.blobCount(), 3);
    EXPECT_EQ(index.blobIDs().size(), 3u);
    EXPECT_EQ(index.packs(), (std::unordered_set<PackID>{packA, packB}));

    // The absent ID is asked for twice and comes back twice: missing() does not remove duplicates.
    const std::vector<BlobID> asked = {blob1, filledID<BlobID>(9), blob2, filledID<BlobID>(9)};
    EXPECT_EQ(index.missing(asked),
              (std::vector<BlobID>{filledID<BlobID>(9), filledID<BlobID>(9)}));
    EXPECT_TRUE(index.missing({}).empty());

    const RepositoryIndex empty;
    EXPECT_TRUE(empty.packs().empty());
    EXPECT_FALSE(empty.contains(blob1));
    EXPECT_FALSE(empty.location(blob1));
}

}  // namespace
}  // namespace tandrel::indexFileTests
