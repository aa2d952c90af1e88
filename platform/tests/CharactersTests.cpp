#include "platform/text/Characters.hpp"

#include <gtest/gtest.h>

namespace tandrel::charactersTests {
namespace {

TEST(TextCharacters, CharactersAreGraphemeClusters) {
    using Characters = std::vector<std::string_view>;
    EXPECT_EQ(text::characters(""), Characters{});
    EXPECT_EQ(text::characters("a\r\nb"), (Characters{"a", "\r\n", "b"}));
    EXPECT_EQ(text::characters("e\xCC\x81x"), (Characters{"e\xCC\x81", "x"}));
    // A flag is two regional indicators; a thumbs-up with a skin tone is two code points.
    EXPECT_EQ(
        text::characters("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD").size(),
        2u);
    // Ill-formed bytes still count and are never lost.
    EXPECT_EQ(text::characters("a\xFF"
                               "b"),
              (Characters{"a", "\xFF", "b"}));
}

TEST(TextCharacters, WhiteSpaceAndComposition) {
    for (const char* space :
         {" ", "\t", "\n", "\r\n", "\xC2\xA0", "\xE2\x80\xA8", "\xE3\x80\x80"}) {
        EXPECT_TRUE(text::isWhiteSpace(space)) << space;
    }
    for (const char* other : {"a", "-", "\xE2\x80\x93", "", "\xE2\x80\x8B"}) {
        EXPECT_FALSE(text::isWhiteSpace(other)) << other;
    }
    EXPECT_EQ(text::normalizedNFC("cafe\xCC\x81"), "caf\xC3\xA9");
    EXPECT_EQ(text::normalizedNFC("caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_EQ(text::normalizedNFC(""), "");
}

}  // namespace
}  // namespace tandrel::charactersTests
