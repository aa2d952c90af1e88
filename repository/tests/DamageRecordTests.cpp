/*
 * Checks the stored form of a damage record and the in-memory set of known damage. A record sorts
 * its pairs, drops repeats and writes them as one Base64 run, and decoding refuses a run that
 * breaks that form.
 */
#include <gtest/gtest.h>

#include "core/model/RepositoryJSON.hpp"
#include "core/util/Base64.hpp"
#include "repository/format/DamageRecord.hpp"
#include "repository/store/KnownDamage.hpp"
#include "repository/tests/RepositoryTestSupport.hpp"

#include <string>

namespace tandrel::damageRecordTests {
namespace {

using testing::filledID;

// The three share parts on purpose: first and second lie in one pack, first and third are one blob
// in two packs. Pack compares before blob, so they stand in ascending order.
const DamagedBlob first{filledID<PackID>(0x01), filledID<BlobID>(0x02)};
const DamagedBlob second{filledID<PackID>(0x01), filledID<BlobID>(0x03)};
const DamagedBlob third{filledID<PackID>(0x02), filledID<BlobID>(0x02)};

// Keeps the order it is given, so a test can also lay out an invalid list.
std::vector<std::uint8_t> laid(const std::vector<DamagedBlob>& blobs) {
    std::vector<std::uint8_t> bytes;
    for (const DamagedBlob& damaged : blobs) {
        bytes.insert(bytes.end(), damaged.pack.bytes().begin(), damaged.pack.bytes().end());
        bytes.insert(bytes.end(), damaged.blob.bytes().begin(), damaged.blob.bytes().end());
    }
    return bytes;
}

std::string text(const std::vector<std::uint8_t>& blobs) {
    return R"({"blobs":")" + Base64::encode(blobs) +
           R"(","foundAt":"2026-05-09T06:13:20.250Z","id":"A7C3E9F1-2B4D-4A68-8E0C-1D3F5B7A9C2E","v":2})";
}

TEST(DamageRecord, LaysPairsOfPackAndBlobBackToBackInAscendingOrder) {
    const UUID id = *UUID::fromString("A7C3E9F1-2B4D-4A68-8E0C-1D3F5B7A9C2E");
    const DamageRecord record(id, Date(800'000'000.25), {third, first, second, first});
    EXPECT_EQ(record.blobs, (std::vector<DamagedBlob>{first, second, third}));
    const std::string encoded = RepositoryJSON::encoder(false).encode(record);
    EXPECT_EQ(encoded, text(laid({first, second, third})));
    EXPECT_EQ(RepositoryJSON::decoder().decode<DamageRecord>(encoded), record);
}

TEST(DamageRecord, RefusesAListThatIsNotWholeSortedPairs) {
    // One byte short, so the last pair is incomplete.
    auto ragged = laid({first});
    ragged.pop_back();
    // The repeated pair shows that the order must be strictly ascending.
    for (const auto& blobs : {ragged, laid({second, first}), laid({first, first})}) {
        EXPECT_THROW(RepositoryJSON::decoder().decode<DamageRecord>(text(blobs)), DecodingError);
    }
}

// Damage belongs to a blob where it lies: the same blob elsewhere is sound, and a pack
// found intact again forgets its own damage only.
TEST(KnownDamage, NamesABlobAtAPlace) {
    KnownDamage damage({first, third});
    EXPECT_TRUE(damage.isDamaged(first.blob, first.pack));
    EXPECT_FALSE(damage.isDamaged(first.blob, filledID<PackID>(0x09)));
    // The result tells whether anything new was added.
    EXPECT_FALSE(damage.add({first}));
    EXPECT_TRUE(damage.add({second}));
    // Takes second along with first, while third stays although it names the same blob as first.
    damage.forgetPacks({first.pack});
    EXPECT_EQ(damage.blobs(), (std::vector<DamagedBlob>{third}));
}

}  // namespace
}  // namespace tandrel::damageRecordTests
