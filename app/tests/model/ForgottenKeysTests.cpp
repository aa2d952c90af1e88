// The record of what Forget still owes the keyring, read and written while another start
// of the program writes to it too.

#include "app/model/opening/ForgottenKeys.hpp"
#include "platform/defaults/InMemoryUserDefaults.hpp"
#include "storage/testing/InMemorySecretStore.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace tandrel::model::ForgottenKeys {
namespace {

// A keyring whose reading of an account runs `meanwhile` first, as another start's writes
// land while this one waits on the keyring.
class SlowKeyring final : public SecretStore {
public:
    void save(const std::string& secret, const std::string& account) override {
        kept.save(secret, account);
    }
    std::optional<std::string> secret(const std::string& account) const override {
        return kept.secret(account);
    }
    void forget(const std::string& account) noexcept override { kept.forget(account); }
    Reading read(const std::string& account) const override {
        if (meanwhile) std::exchange(meanwhile, {})();
        return SecretStore::read(account);
    }

    InMemorySecretStore kept;
    mutable std::function<void()> meanwhile;
};

TEST(ForgottenKeysRecordTest, WhatAnotherStartOwesMeanwhileStaysOwedAfterAPass) {
    InMemoryUserDefaults defaults;
    SlowKeyring keyring;
    const Removal mine{Removal::Of::copyLogin, "webdav:dav.example.net/mine/"};
    const Removal theirs{Removal::Of::copyLogin, "webdav:dav.example.net/theirs/"};
    keyring.save("ann\nmine", mine.account);
    keyring.save("ann\ntheirs", theirs.account);
    ASSERT_TRUE(owe(defaults, {mine}));
    // Another start forgets a backup while this pass waits on the keyring.
    keyring.meanwhile = [&] { ASSERT_TRUE(owe(defaults, {theirs})); };

    const Outcome outcome = removeOwed(defaults, "rememberedBackups", keyring, keyring, {});
    EXPECT_FALSE(outcome.anyLeft());
    EXPECT_EQ(keyring.secret(mine.account), std::nullopt);
    EXPECT_EQ(owed(defaults), std::vector<Removal>{theirs});

    // Its own pass, or this one's next, takes it.
    removeOwed(defaults, "rememberedBackups", keyring, keyring, {});
    EXPECT_EQ(keyring.secret(theirs.account), std::nullopt);
    EXPECT_EQ(defaults.value(recordKey), std::nullopt);
}

// A record far longer than any Forget leaves is passed over, whatever it names, and the
// next Forget writes a list of its own in its place.
TEST(ForgottenKeysRecordTest, ARecordFarTooLongIsPassedOverAndReplaced) {
    InMemoryUserDefaults defaults;
    SlowKeyring keyring;
    const Removal named{Removal::Of::copyLogin, "webdav:dav.example.net/named/"};
    keyring.save("ann\nnamed", named.account);
    nlohmann::json huge = nlohmann::json::array();
    for (std::size_t index = 0; index < 10 * maximumCount; ++index)
        huge.push_back({{"of", "copyLogin"}, {"account", named.account}});
    defaults.set(recordKey, huge);
    EXPECT_EQ(owed(defaults), std::vector<Removal>());
    removeOwed(defaults, "rememberedBackups", keyring, keyring, {});
    EXPECT_EQ(keyring.secret(named.account), "ann\nnamed");

    const Removal next{Removal::Of::key, std::string(64, 'c')};
    ASSERT_TRUE(owe(defaults, {next}));
    EXPECT_EQ(owed(defaults), std::vector<Removal>{next});
}

}  // namespace
}  // namespace tandrel::model::ForgottenKeys
