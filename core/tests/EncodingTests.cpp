/*
 * Checks the conversions between bytes and text: hexadecimal, Base64 and UTF-8. The Hex and Base64
 * decoders are strict and return no value for malformed text, while UTF-8 repair accepts broken
 * input and puts replacement characters in it.
 */
#include "core/util/Base64.hpp"
#include "core/util/Hex.hpp"
#include "core/util/UTF8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tandrel::encodingTests {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

TEST(Hex, EncodesLowerCase) {
    EXPECT_EQ(Hex::encode(Bytes{0x00, 0x0A, 0xFF}), "000aff");
    EXPECT_EQ(Hex::encode(Bytes{}), "");
}

TEST(Hex, DecodesEitherCaseOrNothing) {
    // Empty text is valid and gives an empty value, which differs from no value.
    EXPECT_EQ(Hex::decode(""), Bytes{});
    EXPECT_EQ(Hex::decode("ABff"), (Bytes{0xAB, 0xFF}));
    EXPECT_EQ(Hex::encode(*Hex::decode("DEADbeef")), "deadbeef");
    // Odd length, letters past f, a space and non-ASCII bytes are each refused.
    for (const char* bad : {"abc", "0g", "zz", " 0", "0\xC3\xA9"}) {
        EXPECT_FALSE(Hex::decode(bad).has_value()) << bad;
    }
}

TEST(Base64, RFC4648Vectors) {
    // The lengths run through every remainder by three: one byte left over takes two padding
    // signs, two take one.
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(Base64::encode(bytesOf(plain)), encoded);
        EXPECT_EQ(Base64::decode(encoded), bytesOf(plain)) << encoded;
    }
}

TEST(Base64, RefusesAnythingButCanonicalPaddedText) {
    // "Zh==" and "Zm9=" are well padded, but their last letter carries leftover bits that are not
    // zero. Accepting them would give "f" and "fo" a second spelling.
    for (const char* bad :
         {"Zg", "Zg=", "Zm9v\n", "Zm 9v", "Z===", "=Zm9", "Zg=A", "Zh==", "Zm9=", "Zm-v"}) {
        EXPECT_FALSE(Base64::decode(bad).has_value()) << bad;
    }
}

TEST(UTF8, RepairReplacesMaximalSubparts) {
    EXPECT_EQ(UTF8::repairing(bytesOf("plain")), "plain");
    // The literal is split because an "a" directly after \xBD would be read as another hex digit.
    EXPECT_EQ(UTF8::repairing(Bytes{0xFF, 'a'}),
              "\xEF\xBF\xBD"
              "a");
    // A truncated three-byte sequence is one maximal subpart: one replacement.
    EXPECT_EQ(UTF8::repairing(Bytes{0xE2, 0x82, 'x'}),
              "\xEF\xBF\xBD"
              "x");
    // 0xC0 0x80 is an overlong form of the zero character, which UTF-8 forbids.
    EXPECT_FALSE(UTF8::isValid(Bytes{0xC0, 0x80}));
    EXPECT_TRUE(UTF8::isValid(bytesOf("\xE2\x82\xAC")));
}

}  // namespace
}  // namespace tandrel::encodingTests
