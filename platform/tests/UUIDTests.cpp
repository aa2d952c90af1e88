/*
 * Checks that UUID text and bytes convert both ways, that malformed text is refused, and that
 * random identifiers carry the right marker bits.
 */
#include "platform/uuid/UUID.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace tandrel::uUIDTests {
namespace {

TEST(UUID, ParsesEitherCaseAndWritesUpperCase) {
    const auto uuid = UUID::fromString("f81d4fae-7dec-11d0-a765-00a0c91e6bf6");
    ASSERT_TRUE(uuid.has_value());
    EXPECT_EQ(uuid->uuidString(), "F81D4FAE-7DEC-11D0-A765-00A0C91E6BF6");
    EXPECT_EQ(UUID::fromString("F81D4FAE-7DEC-11D0-A765-00A0C91E6BF6"), uuid);
    // Bytes follow the order of the text: the first digit pair is byte 0, the last is byte 15.
    EXPECT_EQ(uuid->bytes()[0], 0xF8);
    EXPECT_EQ(uuid->bytes()[15], 0xF6);
}

TEST(UUID, RefusesMalformedText) {
    // In turn: empty, no hyphens, a digit short, a digit too many, a non-hex digit, a wrong
    // separator.
    for (const char* text :
         {"", "f81d4fae7dec11d0a76500a0c91e6bf6", "f81d4fae-7dec-11d0-a765-00a0c91e6bf",
          "f81d4fae-7dec-11d0-a765-00a0c91e6bf6a", "g81d4fae-7dec-11d0-a765-00a0c91e6bf6",
          "f81d4fae+7dec-11d0-a765-00a0c91e6bf6"}) {
        EXPECT_FALSE(UUID::fromString(text).has_value()) << text;
    }
}

TEST(UUID, RandomIdentifiersAreVersionFourAndDistinct) {
    std::unordered_set<UUID> seen;
    for (int i = 0; i < 100; ++i) {
        const UUID uuid = UUID::random();
        // The high half of byte 6 holds the version; the top two bits of byte 8 are binary 10, the
        // variant.
        EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
        EXPECT_EQ(uuid.bytes()[8] >> 6, 2);
        EXPECT_EQ(UUID::fromString(uuid.uuidString()), uuid);
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace tandrel::uUIDTests
