/*
 * Tests wrapping the master key under a recovery key, a device key or a passphrase, and getting it
 * back. Most tests start from oneOfEach, which makes one file per method together with the call
 * that opens it, then change the secret, the repository or a field and compare the resulting error
 * through keyFileError. The rest cover the JSON form, where layout and strictness matter, and the
 * rule for which key files may be removed from a set.
 */
#include "core/util/JSONCoding.hpp"
#include "crypto/KeyFile.hpp"
#include "crypto/Passphrase.hpp"
#include "crypto/tests/CryptoTestSupport.hpp"
#include "platform/crypto/ChaChaPoly.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tandrel::keyFileTests {
namespace {

using testing::counting;
using testing::goldenRepositoryID;

constexpr std::string_view kGoldenRecoveryKey =
    "810M4-GT48N-34EJ2-9995M-RKAE9-X852M-JKAHA-NCNTR-918SE";
// The key file stores neither the salt nor this count, so wrap and unwrap must be given the same
// ones.
constexpr std::int64_t kRounds = 1000;
// The fraction is a whole number of milliseconds, so it comes through the rounding in wrap
// unchanged and can be compared exactly.
const Date kMorning = Date::fromUnixTime(1767601800.25);  // 2026-01-05T08:30:00.250Z

// Built on first use and then shared, so callers may keep the reference.
const SymmetricKey& master() {
    static const SymmetricKey key(counting(0x00, 32));
    return key;
}

// Turns a thrown KeyFile::Error into a value that can be compared. Other exceptions, such as
// Passphrase::Failure, pass through and fail the test, which shows that they were not expected.
KeyFile::Error keyFileError(const std::function<void()>& operation) {
    try {
        operation();
        ADD_FAILURE() << "no KeyFile::Error";
    } catch (const KeyFile::Error& error) {
        return error;
    }
    // Reached when nothing was thrown. No test here expects this error, so the caller's comparison
    // fails as well.
    return KeyFile::Error::methodNotImplemented(KeyFile::Method::deviceKey);
}

struct Made {
    KeyFile file;
    // The file is a parameter and the secret is captured by value, since the secrets are locals of
    // oneOfEach and are gone once it returns.
    std::function<SymmetricKey(const KeyFile&)> unwrap;
};

// One key file of each method, with the unwrap that opens it.
std::vector<Made> oneOfEach() {
    const RecoveryKey recovery(kGoldenRecoveryKey);
    const SymmetricKey device(counting(0x80, 32));
    const auto salt = counting(0x10, 16);
    // Tests pick files by position, 0 for the recovery key, 1 for the device key and 2 for the
    // passphrase, so keep this order. The device file is the one with a hint, which gives the JSON
    // tests both forms.
    return {
        {KeyFile::wrap(master(), recovery, goldenRepositoryID(), std::nullopt, kMorning),
         [recovery](const KeyFile& f) { return f.unwrap(recovery, goldenRepositoryID()); }},
        {KeyFile::wrap(master(), device, std::string("this Mac"), kMorning),
         [device](const KeyFile& f) { return f.unwrap(device); }},
        {KeyFile::wrap(master(), "a long enough passphrase", salt, kRounds, std::nullopt, kMorning),
         [salt](const KeyFile& f) { return f.unwrap("a long enough passphrase", salt, kRounds); }},
    };
}

TEST(KeyFile, EachMethodWrapsAndUnwraps) {
    for (const Made& made : oneOfEach()) {
        const KeyFile& file = made.file;
        EXPECT_EQ(made.unwrap(file), master()) << KeyFile::rawValue(file.method);
        EXPECT_EQ(file.nonce.size(), 12u);
        // The 32 bytes of the master key plus a 16-byte authentication tag.
        EXPECT_EQ(file.wrapped.size(), 48u);
        EXPECT_EQ(file.keyID.size(), 32u);
        EXPECT_EQ(file.createdAt, kMorning);
    }
    // Two wraps under one secret share the key ID but not the seal.
    const RecoveryKey recovery(kGoldenRecoveryKey);
    const auto first =
        KeyFile::wrap(master(), recovery, goldenRepositoryID(), std::nullopt, kMorning);
    const auto second =
        KeyFile::wrap(master(), recovery, goldenRepositoryID(), std::nullopt, kMorning);
    EXPECT_EQ(first.keyID, second.keyID);
    // All inputs are equal, the time included, so the difference comes from a fresh nonce in each
    // wrap.
    EXPECT_NE(first.nonce, second.nonce);
    EXPECT_NE(first.wrapped, second.wrapped);
    // Another repository gives the same recovery key another ID.
    const auto elsewhere =
        KeyFile::wrap(master(), recovery, RepositoryID::fromBytes(counting(1, 32)).value(),
                      std::nullopt, kMorning);
    EXPECT_NE(elsewhere.keyID, first.keyID);
}

TEST(KeyFile, WrongSecretsAndTamperingGiveWrongKey) {
    // The references below point into this vector, so it has to be kept in a variable.
    const auto made = oneOfEach();
    const KeyFile& recoveryFile = made[0].file;
    const KeyFile& deviceFile = made[1].file;
    const KeyFile& passphraseFile = made[2].file;
    const auto wrongKey = KeyFile::Error::wrongKey();
    const RecoveryKey recovery(kGoldenRecoveryKey);

    EXPECT_EQ(
        keyFileError([&] { recoveryFile.unwrap(RecoveryKey::generate(), goldenRepositoryID()); }),
        wrongKey);
    // The recovery key is right and the repository is not, which must fail just like a wrong key.
    EXPECT_EQ(keyFileError([&] {
                  recoveryFile.unwrap(recovery, RepositoryID::fromBytes(counting(1, 32)).value());
              }),
              wrongKey);
    EXPECT_EQ(keyFileError([&] { deviceFile.unwrap(SymmetricKey(counting(0x81, 32))); }), wrongKey);
    EXPECT_EQ(keyFileError([&] {
                  passphraseFile.unwrap("another long passphrase", counting(0x10, 16), kRounds);
              }),
              wrongKey);
    // The method is checked first: no derivation, not even the passphrase's length check.
    EXPECT_EQ(keyFileError([&] { passphraseFile.unwrap(recovery, goldenRepositoryID()); }),
              wrongKey);
    // On a passphrase file these eleven characters raise Passphrase::Failure, as a later test
    // shows. Getting wrongKey here means that the method was compared before the passphrase was
    // looked at.
    EXPECT_EQ(
        keyFileError([&] { recoveryFile.unwrap("eleven char", counting(0x10, 16), kRounds); }),
        wrongKey);
    EXPECT_EQ(keyFileError([&] { recoveryFile.unwrap(SymmetricKey(counting(0x80, 32))); }),
              wrongKey);

    // The method is bound into the seal.
    KeyFile relabelled = recoveryFile;
    relabelled.method = KeyFile::Method::passphrase;
    EXPECT_EQ(keyFileError([&] {
                  relabelled.unwrap("a long enough passphrase", counting(0x10, 16), kRounds);
              }),
              wrongKey);
    // One bit is flipped in a fresh copy each time, so every nonce byte is tested alone. A changed
    // nonce gives another key stream and another tag key, and the tag no longer matches.
    for (std::size_t i = 0; i < 12; ++i) {
        KeyFile changed = deviceFile;
        changed.nonce[i] ^= 0x01;
        EXPECT_EQ(keyFileError([&] { changed.unwrap(SymmetricKey(counting(0x80, 32))); }), wrongKey)
            << i;
    }
    // Runs over the encrypted key and the tag alike, so a change to either must be noticed.
    for (std::size_t i = 0; i < 48; ++i) {
        KeyFile changed = deviceFile;
        changed.wrapped[i] ^= 0x80;
        EXPECT_EQ(keyFileError([&] { changed.unwrap(SymmetricKey(counting(0x80, 32))); }), wrongKey)
            << i;
    }
}

TEST(KeyFile, SizesThatCannotBeRightAreMalformedOrWrong) {
    const SymmetricKey device(counting(0x80, 32));
    const KeyFile file = KeyFile::wrap(master(), device, std::nullopt, kMorning);
    struct Case {
        std::vector<std::uint8_t> nonce;
        std::vector<std::uint8_t> wrapped;
        KeyFile::Error expected;
    };
    // Seals with the key, nonce and label that a device file uses, so the seal itself opens and
    // the length of the content is all that is wrong. That is why 31 and 33 bytes give malformed
    // and not wrongKey.
    const auto sealedOf = [&](std::size_t plaintextBytes) {
        return ChaChaPoly::seal(counting(0, plaintextBytes), device, file.nonce,
                                testing::textBytes("deviceKey"));
    };
    // Up to 16 bytes there is room for a tag and nothing else, which is malformed. With 17 there
    // is one byte to decrypt, so opening is tried and fails as wrongKey, and so do nonces of 11 or
    // 13 bytes.
    const Case cases[] = {
        {file.nonce, {}, KeyFile::Error::malformed()},
        {file.nonce, counting(0, 16), KeyFile::Error::malformed()},
        {file.nonce, counting(0, 17), KeyFile::Error::wrongKey()},
        {file.nonce, sealedOf(31), KeyFile::Error::malformed()},
        {file.nonce, sealedOf(33), KeyFile::Error::malformed()},
        {counting(0, 11), file.wrapped, KeyFile::Error::wrongKey()},
        {counting(0, 13), file.wrapped, KeyFile::Error::wrongKey()},
    };
    for (const Case& c : cases) {
        KeyFile changed = file;
        changed.nonce = c.nonce;
        changed.wrapped = c.wrapped;
        EXPECT_EQ(keyFileError([&] { changed.unwrap(device); }), c.expected)
            << c.nonce.size() << " " << c.wrapped.size();
    }
}

TEST(KeyFile, PassphraseFailuresPassThrough) {
    // Copied out, because the vector from oneOfEach is gone at the end of this line.
    const KeyFile file = oneOfEach()[2].file;
    // The method matches here, so the passphrase rules are reached, and their failure is not
    // turned into a KeyFile::Error.
    EXPECT_THROW(file.unwrap("eleven char", counting(0x10, 16), kRounds), Passphrase::Failure);
    EXPECT_THROW(file.unwrap("a long enough passphrase", counting(0x10, 16), 0),
                 Passphrase::Failure);
    // Wrapping applies the length rule too, so a file cannot be made with a passphrase that unwrap
    // would refuse for its length.
    EXPECT_THROW(
        KeyFile::wrap(master(), "too short", counting(0x10, 16), kRounds, std::nullopt, kMorning),
        Passphrase::Failure);
}

TEST(KeyFile, JSONHoldsTheMembersInOrderAndRoundTrips) {
    for (const Made& made : oneOfEach()) {
        const auto bytes = made.file.encoded();
        const std::string text(bytes.begin(), bytes.end());
        const auto json = JSON::parse(text);
        std::vector<std::string> keys;
        for (const auto& member : json.items())
            keys.push_back(member.key());
        const bool hasHint = made.file.hint.has_value();
        std::vector<std::string> expected = {"createdAt", "keyID", "method", "nonce", "wrapped"};
        // The names are in alphabetical order, which puts the hint second. Without a hint the
        // member is left out, not written as null.
        if (hasHint) expected.insert(expected.begin() + 1, "hint");
        EXPECT_EQ(keys, expected);
        // Written in that order too, one member per line.
        std::size_t last = 0;
        for (const std::string& key : expected) {
            const std::size_t at = text.find("\"" + key + "\"");
            // npos is the largest size_t and would pass the order check below, so a missing member
            // has to stop the test here.
            ASSERT_NE(at, std::string::npos);
            EXPECT_GT(at, last);
            last = at;
        }
        EXPECT_NE(text.find('\n'), std::string::npos);
        // Base64 turns 3 bytes into 4 characters: 12 bytes give 16 and 48 give 64, both without
        // padding.
        EXPECT_EQ(json["nonce"].get<std::string>().size(), 16u);
        EXPECT_EQ(json["wrapped"].get<std::string>().size(), 64u);
        EXPECT_EQ(KeyFile::decode(bytes), made.file);
    }
}

TEST(KeyFile, CreationTimeIsKeptToTheMillisecond) {
    const SymmetricKey device(counting(0x80, 32));
    const auto file =
        KeyFile::wrap(master(), device, std::nullopt, Date::fromUnixTime(1767601800.0005));
    // Half a millisecond is rounded up, and wrap does this itself. The file in memory therefore
    // equals the one read back, which would fail if rounding waited for encoded.
    EXPECT_EQ(file.createdAt, Date::fromUnixTime(1767601800.001));
    EXPECT_EQ(KeyFile::decode(file.encoded()).createdAt, file.createdAt);
}

TEST(KeyFile, UnreadableFilesAreMalformed) {
    const std::string good = [] {
        const auto bytes = oneOfEach()[1].file.encoded();
        return std::string(bytes.begin(), bytes.end());
    }();
    // Starts from the good file each time and changes one member, so that member is the cause of
    // the failure.
    const auto replaced = [&](const std::string& key, const JSON& value) {
        JSON json = JSON::parse(good);
        // A discarded value stands for removal because null is needed as a real value: a null
        // keyID and a null hint are both tested.
        if (value.is_discarded()) {
            json.erase(key);
        } else {
            json[key] = value;
        }
        return json.dump();
    };
    const JSON remove(JSON::value_t::discarded);
    // Method names are matched exactly, capitals included, and the time must have its fraction:
    // 08:30:00Z is refused where 08:30:00.250Z is accepted.
    const std::string malformed[] = {
        "",
        "[]",
        "not json",
        replaced("wrapped", remove),
        replaced("nonce", remove),
        replaced("keyID", remove),
        replaced("createdAt", remove),
        replaced("method", "DeviceKey"),
        replaced("method", "password"),
        replaced("method", 1),
        replaced("nonce", "not base64!"),
        replaced("createdAt", "2026-01-05T08:30:00Z"),
        replaced("keyID", nullptr),
    };
    for (const std::string& text : malformed) {
        EXPECT_EQ(keyFileError([&] { KeyFile::decode(testing::textBytes(text)); }),
                  KeyFile::Error::malformed())
            << text;
    }
    // Unknown members are ignored, a null hint is no hint.
    const KeyFile withExtra =
        KeyFile::decode(testing::textBytes(replaced("comment", "kept by someone")));
    EXPECT_EQ(withExtra, KeyFile::decode(testing::textBytes(good)));
    // The good file has the hint "this Mac", so an empty hint here comes from the null.
    EXPECT_EQ(KeyFile::decode(testing::textBytes(replaced("hint", nullptr))).hint, std::nullopt);
}

TEST(KeyFileSet, KeepsAPortableKey) {
    // Just the ID and the method are set, as the rule needs nothing else.
    KeyFile recovery, passphrase, device, otherDevice, stranger;
    recovery.keyID = "r";
    recovery.method = KeyFile::Method::recoveryKey;
    passphrase.keyID = "p";
    passphrase.method = KeyFile::Method::passphrase;
    device.keyID = "d";
    device.method = KeyFile::Method::deviceKey;
    otherDevice.keyID = "e";
    otherDevice.method = KeyFile::Method::deviceKey;
    stranger.keyID = "s";
    stranger.method = KeyFile::Method::recoveryKey;

    const std::vector<KeyFile> portablePair = {recovery, passphrase};
    // Removal is allowed when a recovery key or passphrase file is left afterwards; here each of
    // the two leaves the other.
    EXPECT_TRUE(KeyFileSet::canRemove(recovery, portablePair));
    EXPECT_TRUE(KeyFileSet::canRemove(passphrase, portablePair));

    const std::vector<KeyFile> withDevice = {recovery, device};
    EXPECT_TRUE(KeyFileSet::canRemove(device, withDevice));
    // This would leave a device key alone, which does not count as portable.
    EXPECT_FALSE(KeyFileSet::canRemove(recovery, withDevice));

    const std::vector<KeyFile> devicesOnly = {device, otherDevice};
    // Another device key stays behind, but that is not enough.
    EXPECT_FALSE(KeyFileSet::canRemove(device, devicesOnly));
    // The stranger is not in the list, so nothing would be taken away, yet the answer is still no:
    // what counts is what the set holds afterwards.
    EXPECT_FALSE(KeyFileSet::canRemove(stranger, devicesOnly));

    // Again nothing is taken away, but this set keeps its recovery key.
    EXPECT_TRUE(KeyFileSet::canRemove(stranger, withDevice));
    // Every file with the removed ID counts as removed.
    const std::vector<KeyFile> twice = {recovery, recovery, device};
    // Both copies go at once and leave the device key, so the second copy does not save the first.
    EXPECT_FALSE(KeyFileSet::canRemove(recovery, twice));
}

}  // namespace
}  // namespace tandrel::keyFileTests
