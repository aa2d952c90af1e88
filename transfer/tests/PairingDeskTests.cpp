/*
 * Checks the desk that pairs a computer with other devices: which code is live, whether a device
 * is using it, and which devices are kept. Claims take the time as an argument, so expiry is
 * tested without waiting. A code stops being live when it is replaced, found expired, or used up
 * by adding a device. Devices are told apart by name and kind when added, but by their secret when
 * looked up or forgotten. Failed claims throw a refusal, which the tests turn into a value.
 */
#include "core/model/SettingsJSON.hpp"
#include "transfer/Handshake.hpp"
#include "transfer/PairingDesk.hpp"
#include "transfer/tests/TestBytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace tandrel::pairingDeskTests {
namespace {

using Device = PairingDesk::Device;
using Refusal = PairingDesk::Refusal;
using testing::counting;

// Equal seeds give equal secrets whatever the name or kind, so the seed decides which devices
// share a secret.
Device device(std::string name, std::uint8_t seed, Device::Kind kind = Device::Kind::phone) {
    return Device{std::move(name), SecureBytes(counting(32, seed)), kind};
}

// Gives nullopt when the body finishes without a refusal; other exceptions pass through and fail
// the test.
template <class Body>
std::optional<Refusal::Kind> refusalOf(Body body) {
    try {
        body();
    } catch (const Refusal& refusal) {
        return refusal.kind();
    }
    return std::nullopt;
}

const Date offered(10'000);

TEST(PairingDeskTest, ClaimsTheLiveCodeOnce) {
    PairingDesk desk;
    EXPECT_EQ(refusalOf([&] { desk.claimCode(offered); }), Refusal::Kind::notPairing);
    // The code is kept in capitals without its dash, and claiming hands back that kept form, not
    // the text offered.
    desk.offerCode("abc-def", offered);
    EXPECT_EQ(desk.liveCode, "ABCDEF");
    // One second inside the limit: 299 seconds after the offer still works, while the expiry test
    // shows 300 refused.
    EXPECT_EQ(desk.claimCode(offered.addingTimeInterval(299)), "ABCDEF");
    EXPECT_TRUE(desk.codeInUse);
    // This time is well within the code's life, so the refusal comes from the code being in use.
    // The code must survive it, or the second device would end the first one's pairing.
    EXPECT_EQ(refusalOf([&] { desk.claimCode(offered.addingTimeInterval(10)); }),
              Refusal::Kind::busy);
    EXPECT_EQ(desk.liveCode, "ABCDEF");
    // A new offer replaces a code in use, and can be claimed at once.
    desk.offerCode("XYZ234", offered.addingTimeInterval(20));
    EXPECT_FALSE(desk.codeInUse);
    EXPECT_EQ(desk.claimCode(offered.addingTimeInterval(21)), "XYZ234");
}

TEST(PairingDeskTest, RetiresACodeFoundExpired) {
    // 300 is the first whole second too late, as the limit itself counts as expired. A time before
    // the offer, as after a clock is set back, is refused as well.
    for (const double elapsed : {300.0, -1.0}) {
        PairingDesk desk;
        desk.offerCode("ABCDEF", offered);
        EXPECT_EQ(refusalOf([&] { desk.claimCode(offered.addingTimeInterval(elapsed)); }),
                  Refusal::Kind::codeExpired)
            << elapsed;
        EXPECT_FALSE(desk.liveCode);
        EXPECT_FALSE(desk.codeIssuedAt);
        // At this time the code would still be live, so notPairing shows that the failed claim
        // removed it.
        EXPECT_EQ(refusalOf([&] { desk.claimCode(offered); }), Refusal::Kind::notPairing);
    }
}

TEST(PairingDeskTest, AddingReplacesOnlyTheSameNameAndKind) {
    PairingDesk desk(
        {device("Kitchen", 1), device("Kitchen", 2, Device::Kind::mac), device("Study", 3)});
    desk.offerCode("ABCDEF", offered);
    desk.claimCode(offered);
    // Only the phone named Kitchen, seed 1, gives way. The mac of that name stays, and the new
    // entry goes to the end, not into the old place.
    desk.add(device("Kitchen", 4));
    EXPECT_FALSE(desk.liveCode);
    EXPECT_FALSE(desk.codeInUse);
    const std::vector<Device> expected{device("Kitchen", 2, Device::Kind::mac), device("Study", 3),
                                       device("Kitchen", 4)};
    EXPECT_EQ(desk.devices, expected);
}

TEST(PairingDeskTest, FindsDevicesByTheirExactID) {
    const PairingDesk desk({device("Kitchen", 1), device("Study", 2)});
    const std::string id = Handshake::deviceID(counting(32, 2));
    EXPECT_EQ(desk.device(id), device("Study", 2));
    std::string upper = id;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // An ID without letters would come through unchanged, and the check for exact case would then
    // test nothing.
    ASSERT_NE(upper, id);
    EXPECT_EQ(desk.device(upper), std::nullopt);
    EXPECT_EQ(desk.device(""), std::nullopt);
    EXPECT_EQ(desk.device(id.substr(0, 31)), std::nullopt);
}

TEST(PairingDeskTest, ForgetsEveryEntryHoldingTheSecret) {
    PairingDesk desk({device("Kitchen", 1), device("Study", 2), device("Renamed", 1),
                      device("Old Mac", 1, Device::Kind::mac)});
    desk.offerCode("ABCDEF", offered);
    // No entry has this name, so only the secret can match: the three entries with seed 1 go, the
    // mac among them. Unlike adding, this leaves the live code.
    desk.forget(device("Anything", 1));
    EXPECT_EQ(desk.devices, std::vector<Device>{device("Study", 2)});
    EXPECT_EQ(desk.liveCode, "ABCDEF");
}

TEST(PairingDeskTest, DevicesCodeAsJSONWithEveryFieldRequired) {
    const Device kitchen = device("Kitchen", 1, Device::Kind::mac);
    const JSON json = SettingsJSON::encoding().encode(kitchen);
    EXPECT_EQ(json, JSON::parse(R"({"name":"Kitchen","kind":"mac",
        "secret":"AQBPDPPGJosQGbeWIF8RUIWUAkTEOslSROadLV6rVfP="})"));
    EXPECT_EQ(SettingsJSON::decoding(json).decode<Device>(), kitchen);
    for (const char* broken :
         {R"({"name":"K","secret":"AA=="})", R"({"name":"K","secret":"AA==","kind":"ipad"})",
          R"({"secret":"AA==","kind":"mac"})", R"({"name":"K","secret":7,"kind":"mac"})"}) {
        const JSON value = JSON::parse(broken);
        EXPECT_THROW(SettingsJSON::decoding(value).decode<Device>(), DecodingError) << broken;
    }
    EXPECT_EQ(Device::symbol(Device::Kind::phone), "iphone");
    EXPECT_EQ(Device::symbol(Device::Kind::mac), "desktopcomputer");
}

TEST(PairingDeskTest, RefusalsSpeakToBothEnds) {
    // A refusal has three forms: a raw name that can be turned back into its kind, a text for the
    // device, and one for the person at the computer.
    struct Case {
        Refusal::Kind kind;
        const char* raw;
        const char* device;
        const char* mac;
    };
    const Case cases[] = {
        {Refusal::Kind::notPairing, "notPairing",
         "This computer is not showing a pairing code. Choose Pair a Device on the computer "
         "first.",
         "A device tried to pair while no code was showing."},
        {Refusal::Kind::codeExpired, "codeExpired",
         "That code has expired. Choose Pair a Device on the computer for a new one.",
         "A device typed a code that had expired. Choose Pair a Device for a new one."},
        {Refusal::Kind::busy, "busy",
         "Another device is pairing with this computer right now. Try again in a moment.",
         "A second device tried to pair while another was pairing. The first one carries on."},
        {Refusal::Kind::wrongCode, "wrongCode",
         "That code did not match, so it no longer works. Choose Pair a Device on the computer "
         "for a new one.",
         "A device typed a code that did not match, so that code no longer works. Choose Pair a "
         "Device for a new one."},
        {Refusal::Kind::interrupted, "interrupted",
         "Pairing did not finish, so that code no longer works. Choose Pair a Device on the "
         "computer for a new one.",
         "A pairing stopped part way, so that code no longer works. Choose Pair a Device for a "
         "new one."},
        {Refusal::Kind::unknownDevice, "unknownDevice",
         "This computer does not recognize this device. Choose Forget, then pair again.",
         "A device this computer does not recognize tried to connect, and was turned away."},
        {Refusal::Kind::needsNewerApp, "needsNewerApp",
         "This computer has a newer Tandrel. Update Tandrel on this device, then pair again.",
         "A device with an older Tandrel tried to connect. Update Tandrel on it, then pair "
         "again."},
    };
    for (const auto& c : cases) {
        const Refusal refusal(c.kind);
        EXPECT_EQ(refusal.rawValue(), c.raw);
        EXPECT_EQ(Refusal::fromRawValue(c.raw), c.kind);
        EXPECT_EQ(refusal.description(), c.device);
        EXPECT_STREQ(refusal.what(), c.device);
        EXPECT_EQ(refusal.seenFromTheComputer(), c.mac);
    }
    EXPECT_EQ(Refusal::fromRawValue("WrongCode"), std::nullopt);
}

}  // namespace
}  // namespace tandrel::pairingDeskTests
