/*
 * Checks the typed identifiers, some made of a fixed number of bytes and others of a UUID. Byte
 * identifiers are built through a factory that yields nothing for a wrong length, so an existing
 * one has the right size. Both kinds compare and hash by value, and both travel as a JSON object
 * with a single member, whose malformed forms raise decoding errors.
 */
#include "core/model/Identifiers.hpp"
#include "core/model/RepositoryJSON.hpp"
#include "core/util/JSONCoding.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace tandrel::identifierTests {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ByteIdentifier, ExistsOnlyAtItsLength) {
    EXPECT_FALSE(BlobID::fromBytes(Bytes(31)));
    EXPECT_FALSE(PackID::fromBytes(Bytes(33)));
    EXPECT_FALSE(RepositoryID::fromBytes(Bytes(16)));
    EXPECT_FALSE(DeviceID::fromBytes(Bytes(32)));
    // Stops the test if there is no value, since the next use dereferences it. The text form is
    // two lower-case hex digits per byte.
    ASSERT_TRUE(BlobID::fromBytes(Bytes(32, 0xAB)));
    std::string expected;
    for (int i = 0; i < 32; ++i)
        expected += "ab";
    EXPECT_EQ(BlobID::fromBytes(Bytes(32, 0xAB))->hex(), expected);
    EXPECT_EQ(DeviceID::fromBytes(Bytes(16, 1))->hex().size(), 32u);
}

TEST(ByteIdentifier, EqualityAndHashingFollowTheBytes) {
    // Identifiers that differ only in their last byte must still spread over buckets.
    std::unordered_set<BlobID> blobs;
    for (int i = 0; i < 1000; ++i) {
        // The counter is split over the last two bytes, so all 1000 values differ: 999 becomes 3
        // and 231. The first thirty bytes stay zero, and a hash reading only those would give one
        // value for all.
        Bytes bytes(32, 0);
        bytes[31] = static_cast<std::uint8_t>(i);
        bytes[30] = static_cast<std::uint8_t>(i >> 8);
        blobs.insert(*BlobID::fromBytes(bytes));
    }
    EXPECT_EQ(blobs.size(), 1000u);
    std::unordered_set<std::size_t> hashes;
    for (const BlobID& blob : blobs)
        hashes.insert(std::hash<BlobID>{}(blob));
    // A few collisions are tolerated, because distinct identifiers may share a hash.
    EXPECT_GT(hashes.size(), 990u);
    EXPECT_EQ(*BlobID::fromBytes(Bytes(32, 7)), *BlobID::fromBytes(Bytes(32, 7)));
}

TEST(UUIDIdentifier, EqualityAndHashingFollowTheUUID) {
    const UUID uuid = UUID::random();
    EXPECT_EQ(SnapshotID(uuid), SnapshotID(uuid));
    EXPECT_EQ(std::hash<SnapshotID>{}(SnapshotID(uuid)), std::hash<SnapshotID>{}(SnapshotID(uuid)));
    EXPECT_NE(SnapshotID(uuid), SnapshotID(UUID::random()));
}

TEST(IdentifierJSON, UUIDFormIsOneUpperCaseValueMember) {
    // The input is in lower case, so the upper-case output shows that the letters are changed when
    // encoding. Decoding accepts either case.
    const auto uuid = *UUID::fromString("f81d4fae-7dec-11d0-a765-00a0c91e6bf6");
    const auto encoder = RepositoryJSON::encoder(false);
    EXPECT_EQ(encoder.encode(SnapshotID(uuid)),
              R"({"value":"F81D4FAE-7DEC-11D0-A765-00A0C91E6BF6"})");
    const auto decoder = RepositoryJSON::decoder();
    EXPECT_EQ(decoder.decode<SnapshotID>(
                  std::string_view(R"({"value":"f81d4fae-7dec-11d0-a765-00a0c91e6bf6"})")),
              SnapshotID(uuid));
    EXPECT_EQ(decoder.decode<HoldID>(encoder.encode(HoldID(uuid))), HoldID(uuid));
}

TEST(IdentifierJSON, ByteFormIsOneBase64BytesMember) {
    Bytes bytes(32);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    const PackID pack = *PackID::fromBytes(bytes);
    const auto json = RepositoryJSON::encoder(false).encode(pack);
    const JSON parsed = JSON::parse(json);
    ASSERT_EQ(parsed.size(), 1u);
    // Base64 turns each started group of three bytes into four characters: 32 bytes make 11
    // groups, so 44 characters.
    EXPECT_EQ(parsed["bytes"].get<std::string>().size(), 44u);
    EXPECT_EQ(RepositoryJSON::decoder().decode<PackID>(std::string_view(json)), pack);
}

TEST(IdentifierJSON, MalformedFormsAreDecodingErrors) {
    struct Case {
        const char* json;
        DecodingError::Kind kind;
    };
    // Valid Base64 of the wrong length is corrupted data, just like text that is not Base64. A
    // missing member and a wrong JSON type have kinds of their own, and a bare string in place of
    // the object counts as a wrong type.
    const Case packCases[] = {
        {R"({"bytes":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="})",
         DecodingError::Kind::dataCorrupted},  // 31
        {R"({"bytes":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})",
         DecodingError::Kind::dataCorrupted},  // 33
        {R"({"bytes":"not base64!"})", DecodingError::Kind::dataCorrupted},
        {R"({"value":"AAAA"})", DecodingError::Kind::keyNotFound},
        {R"({"bytes":12})", DecodingError::Kind::typeMismatch},
        {R"("AAAA")", DecodingError::Kind::typeMismatch},
    };
    for (const Case& c : packCases) {
        try {
            RepositoryJSON::decoder().decode<PackID>(std::string_view(c.json));
            // Reached only if decoding succeeded, which would otherwise pass unnoticed.
            ADD_FAILURE() << c.json;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind, c.kind) << c.json;
        }
    }
    EXPECT_THROW(
        RepositoryJSON::decoder().decode<SnapshotID>(std::string_view(R"({"value":"nope"})")),
        DecodingError);
    EXPECT_THROW(RepositoryJSON::decoder().decode<SnapshotID>(std::string_view(R"({"value":7})")),
                 DecodingError);
}

}  // namespace
}  // namespace tandrel::identifierTests
