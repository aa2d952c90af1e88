/*
 * Saves lists of paired devices through an in-memory secret store and loads them back, checking
 * that the whole list is one JSON text under one account and that unreadable text loads as an
 * empty list. The other tests cover the neighbouring rules for names: how a device name is cut and
 * cleaned for display, and how a computer's name becomes its account key, its JSON and its failure
 * message.
 */
#include "storage/testing/InMemorySecretStore.hpp"
#include "transfer/DeviceName.hpp"
#include "transfer/PairedComputer.hpp"
#include "transfer/PairedDeviceStore.hpp"
#include "transfer/tests/TestBytes.hpp"

#include <gtest/gtest.h>

namespace tandrel::pairedDeviceStoreTests {
namespace {

using testing::counting;
using Kind = PairingDesk::Device::Kind;

PairingDesk::Device device(std::string name, std::uint8_t first, Kind kind) {
    return {std::move(name), SecureBytes(counting(32, first)), kind};
}

TEST(PairedDeviceStore, SavesTheListAsOneSecretAndLoadsItBackInOrder) {
    InMemorySecretStore secrets;
    const PairedDeviceStore store(secrets, PairedDeviceStore::applicationAccount);
    EXPECT_TRUE(store.load().empty());

    const std::vector<PairingDesk::Device> devices = {device("Kitchen \u00e9", 0xF0, Kind::phone),
                                                      device("Study", 7, Kind::mac)};
    store.save(devices);
    // The account is spelled out rather than taken from the constant, so a change to the constant,
    // which would leave lists already saved unfound, fails here.
    const auto text = secrets.secret("paired-devices");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->front(), '[');
    const auto loaded = store.load();
    EXPECT_EQ(loaded, devices);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(
        std::vector<std::uint8_t>(loaded[0].secret.span().begin(), loaded[0].secret.span().end()),
        counting(32, 0xF0));

    // Saving an empty list removes the secret altogether instead of storing an empty array.
    store.save({});
    EXPECT_FALSE(secrets.secret("paired-devices"));
    EXPECT_TRUE(store.load().empty());
}

TEST(PairedDeviceStore, ADamagedListLoadsAsNothingPaired) {
    // In order: text that is no JSON, an object in place of the array, an entry without fields, an
    // unknown kind, a secret that is not base64, and a missing secret.
    for (const char* damaged :
         {"not json", "{}", "[{}]", R"([{"name":"A","secret":"AAAA","kind":"watch"}])",
          R"([{"name":"A","secret":"not base64!","kind":"mac"}])",
          R"([{"name":"A","kind":"mac"}])"}) {
        InMemorySecretStore secrets;
        secrets.save(damaged, "paired-devices");
        const PairedDeviceStore store(secrets, "paired-devices");
        EXPECT_TRUE(store.load().empty()) << damaged;
        // The next save replaces it.
        store.save({device("A", 1, Kind::mac)});
        EXPECT_EQ(store.load().size(), 1u);
    }
}

TEST(PairedDeviceNames, AreCutAndClearedOfControlCharacters) {
    EXPECT_EQ(DeviceName::forDisplay("Anna's iPhone"), "Anna's iPhone");
    // The bytes c2 85 are one control character in UTF-8. The literal is split after them because
    // a following d would be read as another hex digit. Only the escape byte goes, so the
    // printable [31m stays.
    EXPECT_EQ(DeviceName::forDisplay("a\nb\tc\x7f\xc2\x85"
                                     "d\x1b[31m"),
              "abcd[31m");
    // The bytes ff and fe never occur in UTF-8, and the final c3 lacks its second byte. All three
    // are dropped while the spaces around them stay.
    EXPECT_EQ(DeviceName::forDisplay("bad \xff\xfe utf8 \xc3"), "bad  utf8 ");
    const std::string long_ = std::string(70, 'x');
    EXPECT_EQ(DeviceName::forDisplay(long_), std::string(64, 'x'));
    std::string accented;
    for (int i = 0; i < 70; ++i)
        accented += "\u00e9";
    // The limit counts characters, not bytes: 64 of the 70 remain, at two bytes each.
    EXPECT_EQ(DeviceName::forDisplay(accented).size(), 128u);
    EXPECT_EQ(DeviceName::forDisplay("\n\r"), "");
}

TEST(PairedComputers, AreKeptByTheirAdvertisedName) {
    EXPECT_EQ((PairedComputer{"Anna's Mac mini \u00fc"}).accountKey(),
              "mac:Anna's Mac mini \u00fc");
    const JSONEncoding encoding(DateCodingStrategy::secondsSinceReferenceDate);
    EXPECT_EQ(encoding.encode(PairedComputer{"Study"}).dump(), R"({"name":"Study"})");
    EXPECT_EQ(PairedComputer::Failure("Study").description(),
              "Study is not answering. It may be asleep, or on a different network, and the "
              "copy will catch up when it is back.");
}

}  // namespace
}  // namespace tandrel::pairedDeviceStoreTests
