/*
 * Parses, formats and generates recovery keys, using one golden key as the reference for accepted
 * spellings and for damaged ones. Accepted spellings must all parse to the same key, while
 * parseError turns a refusal into a value whose kind, position and lengths can be compared. A key
 * is 25 raw bytes, or 200 bits, which fill 40 characters of five bits; five check characters bring
 * the text to 45, and eight dashes to 53.
 */
#include "crypto/RecoveryKey.hpp"
#include "crypto/tests/CryptoTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace tandrel::recoveryKeyTests {
namespace {

// The golden key: raw bytes 40 41 … 58.
constexpr std::string_view kGolden = "810M4-GT48N-34EJ2-9995M-RKAE9-X852M-JKAHA-NCNTR-918SE";
// A character's position is its five-bit value, which the tests below use to step to a
// neighbouring value and to test for evenness. I, L, O and U are absent, leaving 32 characters.
constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// Text that parses by mistake fails the test through ADD_FAILURE, so the checksumMismatch returned
// at the end can't pass for a real refusal.
RecoveryKeyError parseError(std::string_view text) {
    try {
        RecoveryKey key(text);
        ADD_FAILURE() << "parsed: " << text;
    } catch (const RecoveryKeyError& error) {
        return error;
    }
    return RecoveryKeyError::checksumMismatch();
}

std::string withoutDashes(std::string_view text) {
    std::string result;
    for (char c : text) {
        if (c != '-') result += c;
    }
    return result;
}

TEST(RecoveryKey, EveryToleratedSpellingParsesToTheSameKey) {
    const RecoveryKey expected(kGolden);
    const std::string plain = withoutDashes(kGolden);
    std::string lower(kGolden);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string spaced(kGolden), brokenLines(kGolden), everyDash;
    for (char& c : spaced)
        c = c == '-' ? ' ' : c;
    for (char& c : brokenLines)
        c = c == '-' ? '\n' : c;
    for (char c : plain)
        everyDash += std::string(1, c) + "-";
    std::vector<std::string> spellings = {
        plain,
        lower,
        spaced,
        brokenLines,
        everyDash,
        "  " + std::string(kGolden) + "\r\n",
        "\t" + plain.substr(0, 20) + "\xC2\xA0" + plain.substr(20),  // a no-break space
    };
    // Each look-alike typed for every 1 or every 0, in the check characters too.
    const struct {
        char digit;
        std::string_view lookAlikes;
    } lookAlikes[] = {{'1', "IiLl"}, {'0', "Oo"}};
    for (const auto& [digit, letters] : lookAlikes) {
        for (const char letter : letters) {
            std::string spelling(kGolden);
            std::replace(spelling.begin(), spelling.end(), digit, letter);
            spellings.push_back(spelling);
        }
    }
    for (const std::string& spelling : spellings) {
        // Catching inside the loop names the spelling that was refused and lets the remaining ones
        // run.
        try {
            EXPECT_EQ(RecoveryKey(spelling), expected) << spelling;
        } catch (const RecoveryKeyError& error) {
            ADD_FAILURE() << spelling << ": " << error.what();
        }
    }
}

TEST(RecoveryKey, ParseErrorsAreExactAndInOrder) {
    struct Case {
        std::string text;
        RecoveryKeyError expected;
    };
    const std::string plain = withoutDashes(kGolden);
    // Indexes count characters from zero with separators left out: in "ABCDE-FGHU" the U is at 8,
    // not 9. A character of several bytes counts once and is reported whole, as the en dash at 3
    // shows.
    const Case cases[] = {
        {"", RecoveryKeyError::wrongLength(45, 0)},
        {plain.substr(0, 44), RecoveryKeyError::wrongLength(45, 44)},
        {plain + "0", RecoveryKeyError::wrongLength(45, 46)},
        {"ABCDE-FGHU", RecoveryKeyError::invalidCharacter("U", 8)},
        {"abu", RecoveryKeyError::invalidCharacter("u", 2)},
        // An invalid character is reported before the length, wherever it is.
        {plain + "0000U", RecoveryKeyError::invalidCharacter("U", 49)},
        {"ABC\xE2\x80\x93"
         "DEF",
         RecoveryKeyError::invalidCharacter("\xE2\x80\x93", 3)},  // en dash
        {"AE\xCC\x81"
         "B",
         RecoveryKeyError::invalidCharacter("E\xCC\x81", 1)},  // E and a combining accent
        {"A_B", RecoveryKeyError::invalidCharacter("_", 1)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseError(c.text), c.expected) << c.text << ": " << parseError(c.text).what();

    // Any single changed data or check character is caught by the check characters.
    for (std::size_t i = 0; i < plain.size(); ++i) {
        std::string changed = plain;
        // Moves the character to the next value, such as 8 to 9. Z is the last in the alphabet and
        // has no successor, so it would step back to Y.
        changed[i] = changed[i] == 'Z' ? 'Y' : kAlphabet[kAlphabet.find(changed[i]) + 1];
        EXPECT_EQ(parseError(changed), RecoveryKeyError::checksumMismatch()) << i;
    }
    std::string swapped = plain;
    // Swaps the first unequal neighbours among the 40 data characters, here turning 81 into 18.
    // Swapping equal ones would leave a valid key.
    for (std::size_t i = 0; i + 1 < 40; ++i) {
        if (swapped[i] != swapped[i + 1]) {
            std::swap(swapped[i], swapped[i + 1]);
            break;
        }
    }
    EXPECT_EQ(parseError(swapped), RecoveryKeyError::checksumMismatch());
}

TEST(RecoveryKey, TenThousandGeneratedKeysRoundTrip) {
    std::set<std::string> seen;
    for (int i = 0; i < 10000; ++i) {
        const RecoveryKey key = RecoveryKey::generate();
        ASSERT_EQ(key.rawBytes().size(), 25u);
        const std::string text = key.formatted();
        ASSERT_EQ(text.size(), 53u);
        // Visits positions 5, 11 and so on up to 47, the eight dashes between nine groups of five.
        for (std::size_t position = 5; position < text.size(); position += 6)
            ASSERT_EQ(text[position], '-') << text;
        // The last check character always has an even value.
        ASSERT_EQ(kAlphabet.find(text.back()) % 2, 0u) << text;
        ASSERT_EQ(RecoveryKey(text), key) << text;
        seen.insert(text);
    }
    // A set drops duplicates, so the full count proves that no key came up twice.
    EXPECT_EQ(seen.size(), 10000u);
}

TEST(RecoveryKey, ErrorDescriptionsLeaveTheTypedCharacterOut) {
    // The message gives the position of the refused character but not the "u" itself.
    EXPECT_STREQ(parseError("abu").what(), "invalidCharacter(atIndex: 2)");
    EXPECT_STREQ(parseError("").what(), "wrongLength(expected: 45, got: 0)");
}

}  // namespace
}  // namespace tandrel::recoveryKeyTests
