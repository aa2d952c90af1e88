// The format's fixed points. Every value here was computed independently of this
// code from the published algorithms and the labels; a failure means stored
// repositories, key files or written-down recovery keys would no longer open.

#include "crypto/BlobCipher.hpp"
#include "crypto/KeyFile.hpp"
#include "crypto/RecoveryKey.hpp"
#include "crypto/RepositoryKeys.hpp"
#include "crypto/tests/CryptoTestSupport.hpp"

#include <gtest/gtest.h>

namespace tandrel::goldenFormatTests {
namespace {

using testing::counting;
using testing::goldenRepositoryID;

// Stands for the 25 bytes 40 to 58 in hex, and is also the key that opens the fixture file.
constexpr std::string_view kRecoveryKeyText =
    "810M4-GT48N-34EJ2-9995M-RKAE9-X852M-JKAHA-NCNTR-918SE";

RepositoryKeys goldenKeys() {
    return RepositoryKeys(SymmetricKey(counting(0x00, 32)), goldenRepositoryID());
}

// Each key is compared on its own, so a failure shows which derivation moved.
TEST(GoldenFormat, RepositoryKeys) {
    const RepositoryKeys keys = goldenKeys();
    EXPECT_EQ(Hex::encode(keys.dedup().bytes()),
              "fe7a1d24defd9f7070678a38fac031d82e33da71224f624e988ff9e453f0c48c");
    EXPECT_EQ(Hex::encode(keys.objectRoot().bytes()),
              "fc51af587604fe4a3c1547cd933e86ae4ee2d9fa33df2be25f1c799d9c8347e8");
    EXPECT_EQ(Hex::encode(keys.metadata().bytes()),
              "b4cfe16791a1b3be3866cf2370b0ffb0317e5cb8744bf4b30301b63be6acced0");
    EXPECT_EQ(Hex::encode(keys.verifyingKey().rawRepresentation()),
              "1ac82928b56a11cb0351a3fb69f179850e2063c11aa1813daf4a0df139d66a29");
}

TEST(GoldenFormat, RecoveryKeyText) {
    // Checked in both directions: the text must give the expected bytes, and the bytes must give
    // the same text with its hyphens.
    const RecoveryKey key(kRecoveryKeyText);
    EXPECT_EQ(std::vector<std::uint8_t>(key.rawBytes().begin(), key.rawBytes().end()),
              counting(0x40, 25));
    EXPECT_EQ(key.formatted(), kRecoveryKeyText);
}

TEST(GoldenFormat, RecoveryKeyFile) {
    const auto stored = testing::fixture("golden-recovery.key");
    // Stops here if the fixture was not found; otherwise decode would report a malformed file and
    // hide the cause.
    ASSERT_FALSE(stored.empty());
    const KeyFile file = KeyFile::decode(stored);
    EXPECT_EQ(file.keyID, "b1ed4f979a6badcc020f4fed71fe33ad");
    EXPECT_EQ(file.method, KeyFile::Method::recoveryKey);
    EXPECT_EQ(file.hint, "Golden key");
    EXPECT_EQ(file.createdAt, Date::fromUnixTime(1767601800.25));
    // Written back byte for byte.
    EXPECT_EQ(file.encoded(), stored);

    const RecoveryKey recovery(kRecoveryKeyText);
    // The repository ID is needed along with the recovery key; another ID would not open the file.
    EXPECT_EQ(file.unwrap(recovery, goldenRepositoryID()), SymmetricKey(counting(0x00, 32)));
    // A fresh wrap under the same key gets the same ID.
    EXPECT_EQ(KeyFile::wrap(goldenKeys().exportMasterKeyForWrapping(), recovery,
                            goldenRepositoryID(), std::nullopt, Date())
                  .keyID,
              file.keyID);
}

TEST(GoldenFormat, SealedBlob) {
    const auto plaintext = testing::textBytes("Tandrel golden blob\n");
    const BlobCipher cipher(goldenKeys(), BlobCipher::Sealing::nonceFromStoredBytes);
    // The identity comes first because both seal and open take it along with the bytes.
    const BlobID id = cipher.identity(plaintext);
    EXPECT_EQ(id.hex(), "a36b2885aac863cd698ac90a2e66afa01fdbd34a2b5c1df9a89a6fb6d7354844");
    // Sealing this way is repeatable, which is what allows a comparison with fixed bytes.
    // KeyFile::wrap differs here: two wraps of the same key do not give equal output.
    const auto sealed = cipher.seal(plaintext, id, BlobType::data);
    EXPECT_EQ(Hex::encode(sealed),
              "83228c9c52bf1ab2feb4aa08549fbc284ddeb4acb3f554dd2ecb57cc729f17d2721d5856bc474474d34c"
              "89d66964e9b27812dafe"
              "718631f3b7");
    EXPECT_EQ(cipher.open(sealed, id, BlobType::data), plaintext);

    // The same blob as the first format version stored it.
    const BlobCipher firstVersion(goldenKeys(), BlobCipher::Sealing::fixedNonce);
    const auto fixed = Hex::decode(
        "102e066ed4ac8964d868d1b1f91b847c2ac13b6b516be8e34fcddbbe269e2934ab33fd2c72c7604d2f467c370"
        "e");
    EXPECT_EQ(firstVersion.open(fixed.value(), id, BlobType::data), plaintext);
}

}  // namespace
}  // namespace tandrel::goldenFormatTests
