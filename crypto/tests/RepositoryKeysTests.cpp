/*
 * Builds sets of repository keys from a master key and a repository ID and checks that both decide
 * the result. Sets from equal inputs are compared key by key, then against a set with another ID.
 * Further tests rebuild a generated set from its exported master, refuse masters of the wrong size
 * and sign a message with one half of the signing pair to verify it with the other.
 */
#include "crypto/RepositoryKeys.hpp"
#include "crypto/tests/CryptoTestSupport.hpp"

#include <gtest/gtest.h>

namespace tandrel::repositoryKeysTests {
namespace {

using testing::counting;
using testing::goldenRepositoryID;

TEST(RepositoryKeys, SameInputsSameKeysAndAnotherIDOtherKeys) {
    const SymmetricKey master(counting(0x00, 32));
    const RepositoryKeys first(master, goldenRepositoryID());
    const RepositoryKeys again(master, goldenRepositoryID());
    EXPECT_EQ(first.dedup(), again.dedup());
    EXPECT_EQ(first.objectRoot(), again.objectRoot());
    EXPECT_EQ(first.metadata(), again.metadata());
    EXPECT_EQ(first.verifyingKey(), again.verifyingKey());

    // The master stays the same, so the differences below can come only from the ID.
    const RepositoryKeys other(master, RepositoryID::fromBytes(counting(0x21, 32)).value());
    EXPECT_NE(first.dedup(), other.dedup());
    EXPECT_NE(first.objectRoot(), other.objectRoot());
    EXPECT_NE(first.metadata(), other.metadata());
    EXPECT_NE(first.verifyingKey(), other.verifyingKey());
    // The four keys of one set differ from each other too.
    EXPECT_NE(first.dedup(), first.objectRoot());
    EXPECT_NE(first.objectRoot(), first.metadata());
}

TEST(RepositoryKeys, ExportedMasterRebuildsTheSetAndGeneratedMastersDiffer) {
    const auto generated = RepositoryKeys::generate(goldenRepositoryID());
    // The exported master and the ID are all that is carried over, so the matching keys show that
    // nothing else needs to be stored to get the set back.
    const RepositoryKeys rebuilt(generated.exportMasterKeyForWrapping(), goldenRepositoryID());
    EXPECT_EQ(rebuilt.exportMasterKeyForWrapping(), generated.exportMasterKeyForWrapping());
    EXPECT_EQ(rebuilt.dedup(), generated.dedup());
    EXPECT_EQ(rebuilt.verifyingKey(), generated.verifyingKey());
    EXPECT_EQ(generated.exportMasterKeyForWrapping().bitCount(), 256u);

    // The ID is the same as before, so generate must have drawn a new master.
    const auto second = RepositoryKeys::generate(goldenRepositoryID());
    EXPECT_NE(second.exportMasterKeyForWrapping(), generated.exportMasterKeyForWrapping());
    EXPECT_NE(second.dedup(), generated.dedup());
}

TEST(RepositoryKeys, RefusesMastersThatAreNot256Bits) {
    // Lengths are in bytes, and 32 would be accepted: 31 and 33 lie just either side of it, 16 and
    // 24 are 128 and 192 bits, and 0 is an empty key.
    for (const std::size_t bytes : {16u, 24u, 31u, 33u, 0u}) {
        EXPECT_THROW(RepositoryKeys(SymmetricKey(counting(0, bytes)), goldenRepositoryID()),
                     RepositoryKeys::InvalidMasterKey)
            << bytes;
    }
}

TEST(RepositoryKeys, SigningKeySignsWhatTheVerifyingKeyAccepts) {
    const RepositoryKeys keys(SymmetricKey(counting(0x00, 32)), goldenRepositoryID());
    const auto message = testing::textBytes("record");
    EXPECT_TRUE(keys.verifyingKey().isValidSignature(keys.signing().signature(message), message));
}

}  // namespace
}  // namespace tandrel::repositoryKeysTests
