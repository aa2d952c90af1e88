/*
 * Derives wrapping keys from passphrases and checks that equal input gives equal keys, that
 * changed input gives other keys and that unusable input throws a Failure. Successful derivations
 * call wrappingKey directly, while expected failures go through failureOf, which turns the thrown
 * Failure into a value to compare. One key is pinned to a known hex value, so a change in the
 * derivation itself shows up too.
 */
#include "crypto/Passphrase.hpp"
#include "crypto/tests/CryptoTestSupport.hpp"

#include <gtest/gtest.h>

namespace tandrel::passphraseTests {
namespace {

// Few rounds keep the tests fast; the count itself is checked separately.
constexpr std::int64_t kRounds = 1000;

Passphrase::Failure failureOf(std::string_view passphrase, std::int64_t iterations) {
    try {
        Passphrase::wrappingKey(passphrase, testing::counting(0, 16), iterations);
        // Reaching this means nothing was thrown. The test is marked failed here, so the fallback
        // value returned below can't hide it, even where derivationFailed is the expected answer.
        ADD_FAILURE() << "derived a key for " << passphrase;
    } catch (const Passphrase::Failure& failure) {
        return failure;
    }
    return Passphrase::Failure::derivationFailed();
}

TEST(Passphrase, LengthCountsUserPerceivedCharacters) {
    const auto salt = testing::counting(0, 16);
    EXPECT_EQ(failureOf("elevenchars", kRounds), Passphrase::Failure::tooShort(12));
    EXPECT_EQ(Passphrase::wrappingKey("twelve chars", salt, kRounds).bitCount(), 256u);

    std::string emoji;
    // Each round adds two code points in eight bytes that show as one character. Eleven rounds
    // make 22 code points and 88 bytes, so a count of either would wrongly pass the minimum of 12.
    for (int i = 0; i < 11; ++i)
        emoji += "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // thumbs up with a skin tone
    EXPECT_EQ(failureOf(emoji, kRounds), Passphrase::Failure::tooShort(12));
    emoji += "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
    EXPECT_NO_THROW(Passphrase::wrappingKey(emoji, salt, kRounds));
    // Too short is reported before a bad count.
    EXPECT_EQ(failureOf("short", 0), Passphrase::Failure::tooShort(12));
}

TEST(Passphrase, ComposedAndDecomposedSpellingsGiveTheSameKey) {
    const auto salt = testing::counting(0, 16);
    const auto composed =
        Passphrase::wrappingKey("caf\xC3\xA9 au lait!", salt, kRounds);  // é, one code point
    const auto decomposed = Passphrase::wrappingKey("cafe\xCC\x81 au lait!", salt,
                                                    kRounds);  // e and a combining accent
    EXPECT_EQ(composed, decomposed);
    // Eleven characters either way.
    EXPECT_EQ(failureOf("caf\xC3\xA9 au lai", kRounds), Passphrase::Failure::tooShort(12));
    // This spelling has 12 code points, so it is refused only if the accent is counted together
    // with its e.
    EXPECT_EQ(failureOf("cafe\xCC\x81 au lai", kRounds), Passphrase::Failure::tooShort(12));
}

TEST(Passphrase, KeyDependsOnEveryInput) {
    const auto salt = testing::counting(0, 16);
    const auto key = Passphrase::wrappingKey("correct horse battery", salt, kRounds);
    EXPECT_EQ(Passphrase::wrappingKey("correct horse battery", salt, kRounds), key);
    EXPECT_NE(Passphrase::wrappingKey("correct horse battery", testing::counting(1, 16), kRounds),
              key);
    EXPECT_NE(Passphrase::wrappingKey("correct horse battery", salt, kRounds + 1), key);
    // The trailing space must count: trimming the passphrase would make these two keys equal.
    EXPECT_NE(Passphrase::wrappingKey("correct horse battery ", salt, kRounds), key);
    // Any salt length is taken.
    EXPECT_NO_THROW(Passphrase::wrappingKey("correct horse battery", {}, 1));
}

TEST(Passphrase, IterationsOutsideTheRangeFail) {
    // The passphrase has 22 characters, so the length check passes and the count alone causes the
    // failure.
    for (const std::int64_t count : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{10000001}}) {
        EXPECT_EQ(failureOf("a good long passphrase", count),
                  Passphrase::Failure::derivationFailed())
            << count;
    }
    EXPECT_NO_THROW(Passphrase::wrappingKey("a good long passphrase", {}, 1));
    // Asking the range covers the upper end without running ten million rounds.
    EXPECT_TRUE(Passphrase::acceptedIterations.contains(10000000));
    EXPECT_TRUE(Passphrase::acceptedIterations.contains(Passphrase::defaultIterations));
}

// The passphrase is given decomposed but the expected value comes from the composed bytes, so this
// fails if normalization is dropped as well as if the derivation changes.
TEST(Passphrase, IsPBKDF2OfTheComposedUTF8Bytes) {
    // Computed independently from the composed text's UTF-8 bytes.
    EXPECT_EQ(
        Hex::encode(Passphrase::wrappingKey("cafe\xCC\x81 au lait!", testing::counting(0, 16), 1000)
                        .bytes()),
        "1f527186ccdd1465251d73f2471a82b39e23fd74af9e177446dc460d6d4cc3fc");
}

TEST(Passphrase, NewSaltsAreSixteenFreshBytes) {
    const auto salt = Passphrase::newSalt();
    EXPECT_EQ(salt.size(), 16u);
    EXPECT_NE(Passphrase::newSalt(), salt);
}

}  // namespace
}  // namespace tandrel::passphraseTests
