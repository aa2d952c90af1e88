/*
 * Pins down the pairing code's rules: its alphabet, how typed text is cleaned up and judged, how
 * long a code lasts, and the sentences shown around it. Most tests run a table of cases and print
 * the failing input. The sentence test changes the current device kind, which other tests read
 * too, so it puts the old one back at the end.
 */
#include "transfer/phone/DeviceKind.hpp"
#include "transfer/phone/Pairing.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tandrel::pairingTests {
namespace {

// Twenty-six letters and ten digits make 36; without the five look-alikes 31 remain.
TEST(PairingTest, AlphabetLeavesOutTheLookAlikes) {
    EXPECT_EQ(Pairing::alphabet.size(), 31u);
    for (const char lookAlike : std::string("ILO01")) {
        EXPECT_EQ(Pairing::alphabet.find(lookAlike), std::string_view::npos) << lookAlike;
    }
}

// Both functions ignore white space and letter case, but only normalise() drops other characters.
// It does not check the length either, so six characters from it do not prove the input was well
// formed: "ABC-DEF" normalises to six and is still refused.
TEST(PairingTest, NormalisesLenientlyAndChecksStrictly) {
    struct Case {
        std::string typed;
        bool wellFormed;
        std::string normalised;
    };
    // Some literals are split in two because a hex escape takes in all the hex digits after it, so
    // the letters B to F directly behind one would become part of it.
    const Case cases[] = {
        {"abc def", true, "ABCDEF"},
        {"ABC-DEF", false, "ABCDEF"},
        {"ABCDE0", false, "ABCDE"},
        {"ABCDEFG", false, "ABCDEFG"},
        {"\tx y z\n2 3 4 ", true, "XYZ234"},
        {"ABCDE", false, "ABCDE"},
        {"", false, ""},
        // "ILO" are look-alikes: dropped by the lenient rule, refused by the strict one.
        {"ILOABC", false, "ABC"},
        // An accented letter is its own character, not its base letter.
        {"ABCDE\xC3\x89", false, "ABCDE"},
        {"ABCDEE\xCC\x81", false, "ABCDE"},
        // Full upper-casing: the long s is an S.
        {"\xC5\xBF"
         "BCDEF",
         true, "SBCDEF"},
        // A no-break space is white space.
        {"ABC\xC2\xA0"
         "DEF",
         true, "ABCDEF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Pairing::isWellFormed(c.typed), c.wellFormed) << c.typed;
        EXPECT_EQ(Pairing::normalise(c.typed), c.normalised) << c.typed;
    }
}

// A code lasts from 0 up to but not including 300 seconds, and what remains is rounded up to
// minutes. At 59 seconds 241 remain, which gives 5; at 240.5 seconds 59.5 remain, which gives 1. A
// clock that reads earlier than the time of issue gives nothing, and isStillValid() must agree in
// each case.
TEST(PairingTest, CountsWholeMinutesLeftRoundedUp) {
    const Date issued(1000);
    struct Case {
        double elapsed;
        std::optional<int> minutes;
    };
    const Case cases[] = {{0, 5},
                          {59, 5},
                          {60, 4},
                          {240.5, 1},
                          {299.9, 1},
                          {300, std::nullopt},
                          {-1, std::nullopt},
                          {1e9, std::nullopt}};
    for (const auto& c : cases) {
        const Date now = issued.addingTimeInterval(c.elapsed);
        EXPECT_EQ(Pairing::minutesLeft(issued, now), c.minutes) << c.elapsed;
        EXPECT_EQ(Pairing::isStillValid(issued, now), c.minutes.has_value()) << c.elapsed;
    }
}

TEST(PairingTest, SentencesNameThisDevicesKind) {
    EXPECT_EQ(Pairing::whatTheCodeDoes(),
              "The code stops another device on this network from pairing with your computer "
              "without you knowing. It is not a password: anybody who can read your screen can "
              "use it, which is why it expires in five minutes and works once.");
    const auto before = DeviceKinds::current();
    DeviceKinds::setCurrent(DeviceKind::iPad);
    EXPECT_EQ(Pairing::afterPairing(),
              "After pairing, the two remember each other and the code is never needed again. "
              "Removing a paired iPad on the computer stops it immediately.");
    DeviceKinds::setCurrent(DeviceKind::iPhone);
    EXPECT_EQ(Pairing::afterPairing(),
              "After pairing, the two remember each other and the code is never needed again. "
              "Removing a paired iPhone on the computer stops it immediately.");
    // The checks above record failures without leaving the test, so this line is still reached
    // when one of them fails.
    DeviceKinds::setCurrent(before);
}

TEST(DeviceKindTest, ReadsOnlyTheExactNames) {
    EXPECT_EQ(DeviceKinds::fromRawValue("iPad"), DeviceKind::iPad);
    EXPECT_EQ(DeviceKinds::fromRawValue("iPhone"), DeviceKind::iPhone);
    EXPECT_EQ(DeviceKinds::fromRawValue("ipad"), std::nullopt);
    EXPECT_EQ(DeviceKinds::fromRawValue(""), std::nullopt);
}

}  // namespace
}  // namespace tandrel::pairingTests
