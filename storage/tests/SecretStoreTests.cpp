#include "core/util/Hex.hpp"
#include "platform/keyring/SecretServiceKeyring.hpp"
#include "platform/random/SecureRandom.hpp"
#include "platform/testing/ScopedEnvironment.hpp"
#include "platform/testing/TemporaryFolder.hpp"
#include "storage/KeyringSecretStore.hpp"
#include "storage/testing/InMemorySecretStore.hpp"
#include "storage/testing/KeyringSession.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <thread>

namespace tandrel::secretStoreTests {
namespace {

using StoreError = KeyringSecretStore::StoreError;
using namespace std::chrono_literals;

TEST(KeyringStoreError, Sentence) {
    EXPECT_STREQ(StoreError::couldNotSave(-25299).what(),
                 "the keyring refused to store it (-25299)");
    EXPECT_EQ(
        StoreError::couldNotSave(2, "Cannot create an item in a locked collection").description(),
        "the keyring refused to store it (2: Cannot create an item in a locked collection)");
    EXPECT_EQ(StoreError::couldNotSave(7, "a"), StoreError::couldNotSave(7, "b"));
    EXPECT_FALSE(StoreError::couldNotSave(7) == StoreError::couldNotSave(8));
}

TEST(ForgetfulSecretStore, KeepsNothing) {
    ForgetfulSecretStore store;
    store.save("secret", "account");
    EXPECT_EQ(store.secret("account"), std::nullopt);
    store.forget("account");
}

TEST(InMemorySecretStore, AnswersAsTheKeyringDoes) {
    InMemorySecretStore store;
    EXPECT_EQ(store.secret("a"), std::nullopt);
    store.save("one", "a");
    store.save("two", "a");
    EXPECT_EQ(store.secret("a"), "two");
    store.forget("a");
    store.forget("never saved");
    EXPECT_EQ(store.secret("a"), std::nullopt);
}

// Against a real keyring in a private session bus.
// Whatever fails, the keyring is unlocked again for the tests after.
struct UnlockedAfterwards {
    const testing::KeyringSession& session;
    ~UnlockedAfterwards() { session.setLocked(false); }
};

class KeyringSecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        const testing::KeyringSession& session = testing::KeyringSession::shared();
        if (!session.busStarted) {
            GTEST_SKIP() << "No D-Bus session bus can be started here (dbus-run-session), so the "
                            "system keyring "
                            "cannot be tested.";
        }
        ASSERT_TRUE(session.problem.empty()) << session.problem;
        bus.emplace(session);
    }

    std::optional<testing::KeyringSession::InUse> bus;

    // Items of any schema with the store's service and the account, asked of the
    // Secret Service itself.
    int itemCount(const std::string& account) const {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus == nullptr) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return -1;
        }
        GVariantBuilder attributes;
        g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
        g_variant_builder_add(&attributes, "{ss}", "service", service.c_str());
        g_variant_builder_add(&attributes, "{ss}", "account", account.c_str());
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
            "org.freedesktop.Secret.Service", "SearchItems", g_variant_new("(a{ss})", &attributes),
            G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        g_object_unref(bus);
        if (reply == nullptr) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return -1;
        }
        int count = 0;
        for (gsize i = 0; i < 2; ++i) {
            GVariant* paths = g_variant_get_child_value(reply, i);
            count += static_cast<int>(g_variant_n_children(paths));
            g_variant_unref(paths);
        }
        g_variant_unref(reply);
        return count;
    }

    const std::string service = "test." + Hex::encode(SecureRandom::bytes(8));
    KeyringSecretStore store{service, 1min};
    const SecretServiceKeyring ownKeyring{std::string(KeyringSecretStore::schemaName), 1min};
    const SecretServiceKeyring::Attributes query(const std::string& account) const {
        return {{"service", service}, {"account", account}};
    }
};

TEST_F(KeyringSecretStoreTest, SavingTwiceKeepsOneItemWithTheSecondText) {
    store.save("first secret", "recovery");
    store.save("zweites Geheimnis 🔑", "recovery");
    EXPECT_EQ(store.secret("recovery"), "zweites Geheimnis 🔑");
    EXPECT_EQ(itemCount("recovery"), 1);
    // Another store of the same service reads it; another service does not.
    EXPECT_EQ(KeyringSecretStore(service, 1min).secret("recovery"), "zweites Geheimnis 🔑");
    EXPECT_EQ(KeyringSecretStore(service + ".other", 1min).secret("recovery"), std::nullopt);
}

TEST_F(KeyringSecretStoreTest, AbsentAndUnreadableItemsGiveNothing) {
    EXPECT_EQ(store.secret("never saved"), std::nullopt);
    store.forget("never saved");
    const std::vector<std::uint8_t> notUTF8{0xff, 0xfe, 0x41};
    ownKeyring.store(query("binary"), "binary", notUTF8);
    EXPECT_EQ(ownKeyring.lookup(query("binary")), notUTF8);
    EXPECT_EQ(store.secret("binary"), std::nullopt);
}

TEST_F(KeyringSecretStoreTest, ForgettingRemovesItemsOfOtherProgramsToo) {
    const SecretServiceKeyring otherProgram("org.example.OtherProgram", 1min);
    otherProgram.store(query("paired-devices"), "left by another program",
                       std::vector<std::uint8_t>{'x'});
    store.save("list", "paired-devices");
    // Only the store's own items are read.
    store.forget("paired-devices");
    EXPECT_EQ(itemCount("paired-devices"), 0);
    EXPECT_EQ(store.secret("paired-devices"), std::nullopt);
}

TEST_F(KeyringSecretStoreTest, AKeyringThatDoesNotAnswerInTimeRefusesTheSave) {
    KeyringSecretStore impatient(service, 0ms);
    try {
        impatient.save("secret", "account");
        FAIL() << "saved without a keyring answering";
    } catch (const StoreError& error) {
        EXPECT_EQ(error.description(), "the keyring refused to store it (" +
                                           std::to_string(error.status()) +
                                           ": the keyring did not answer within 0 ms)");
    }
    EXPECT_EQ(impatient.secret("account"), std::nullopt);
    EXPECT_EQ(itemCount("account"), 0);
    // The calls given up leave nothing behind that fails the next ones.
    store.save("later", "account");
    EXPECT_EQ(store.secret("account"), "later");
}

// An item of the store's left in another of the keyring's collections, as one is after
// the person chose another default collection, is replaced by the next save: reading
// never finds the older secret again.
TEST_F(KeyringSecretStoreTest, ASaveReplacesTheStoresItemInAnotherCollection) {
    GError* error = nullptr;
    SecretSchema* own = secret_schema_new(KeyringSecretStore::schemaName.data(), SECRET_SCHEMA_NONE,
                                          "account", SECRET_SCHEMA_ATTRIBUTE_STRING, "service",
                                          SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    const bool stored = secret_password_store_sync(
        own, "/org/freedesktop/secrets/collection/session", "left in another collection",
        "the older list", nullptr, &error, "account", "paired-devices", "service", service.c_str(),
        nullptr);
    secret_schema_unref(own);
    ASSERT_TRUE(stored) << error->message;
    ASSERT_EQ(itemCount("paired-devices"), 1);
    store.save("the new list", "paired-devices");
    EXPECT_EQ(itemCount("paired-devices"), 1);
    EXPECT_EQ(store.secret("paired-devices"), "the new list");
    store.forget("paired-devices");
}

// The keyring's own service, asked directly; nothing when it refused.
GVariant* askService(const char* method, GVariant* parameters) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return nullptr;
    }
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                    "org.freedesktop.Secret.Service", method, parameters, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        ADD_FAILURE() << method << ": " << error->message;
        g_error_free(error);
    }
    return reply;
}

// Where the keyring's default collection is: the path its alias names.
std::string defaultCollection() {
    GVariant* reply = askService("ReadAlias", g_variant_new("(s)", "default"));
    if (reply == nullptr) return {};
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    std::string collection = path;
    g_variant_unref(reply);
    return collection;
}

void setDefaultCollection(const std::string& path) {
    if (GVariant* reply = askService("SetAlias", g_variant_new("(so)", "default", path.c_str())))
        g_variant_unref(reply);
}

// The keyring with no default collection for as long as it lives, so that it refuses
// every new item of a store while it still finds, reads and removes the items it holds.
class WithoutADefaultCollection {
public:
    WithoutADefaultCollection() : collection_(defaultCollection()) { setDefaultCollection("/"); }
    ~WithoutADefaultCollection() { setDefaultCollection(collection_); }
    WithoutADefaultCollection(const WithoutADefaultCollection&) = delete;
    WithoutADefaultCollection& operator=(const WithoutADefaultCollection&) = delete;
    bool holding() const { return !collection_.empty() && defaultCollection() == "/"; }

private:
    std::string collection_;
};

// A save never costs the secret it replaces: where the keyring refuses the new one,
// the old one is still there to read, and the save says that it failed.
TEST_F(KeyringSecretStoreTest, ASaveTheKeyringRefusesKeepsTheOldSecret) {
    const auto& session = testing::KeyringSession::shared();
    const UnlockedAfterwards restored{session};
    enum class Refusal { noCollection, unlockCancelled };
    const struct {
        const char* name;
        Refusal refusal;
    } cases[] = {
        {"the keyring has no collection to store it in", Refusal::noCollection},
        {"the keyring is locked and its unlock window is cancelled", Refusal::unlockCancelled}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store.save("the old list", "paired-devices");
        {
            std::optional<WithoutADefaultCollection> noCollection;
            std::optional<testing::KeyringSession::CountedPrompts> prompts;
            if (c.refusal == Refusal::noCollection) {
                noCollection.emplace();
                ASSERT_TRUE(noCollection->holding());
            } else {
                prompts.emplace(session);
                ASSERT_TRUE(prompts->holding());
                ASSERT_TRUE(session.setLocked(true));
            }
            EXPECT_THROW(store.save("the new list", "paired-devices"), StoreError);
        }
        ASSERT_TRUE(session.setLocked(false));
        EXPECT_EQ(store.secret("paired-devices"), "the old list");
        EXPECT_EQ(itemCount("paired-devices"), 1);
    }
    store.forget("paired-devices");
}

// Reading tells a locked keyring and one that does not answer apart from one that holds
// nothing, without a prompt and within seconds; unlocked again, the secret reads.
TEST_F(KeyringSecretStoreTest, AReadingSaysWhetherTheKeyringIsLockedSilentOrEmpty) {
    using State = SecretStore::Reading::State;
    store.save("the key", "recovery");
    EXPECT_EQ(store.read("recovery").state, State::kept);
    EXPECT_EQ(store.read("recovery").secret, "the key");
    EXPECT_EQ(store.read("never saved").state, State::none);

    const auto& session = testing::KeyringSession::shared();
    ASSERT_TRUE(session.setLocked(true));
    const auto began = std::chrono::steady_clock::now();
    const auto locked = store.read("recovery");
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    EXPECT_EQ(locked.state, State::locked);
    EXPECT_EQ(locked.secret, std::nullopt);
    EXPECT_EQ(store.read("never saved").state, State::none);
    ASSERT_TRUE(session.setLocked(false));
    EXPECT_EQ(store.read("recovery").secret, "the key");

    // A keyring that does not answer in time is said to be one, never an empty one.
    EXPECT_EQ(KeyringSecretStore(service, 0ms).read("recovery").state, State::notAnswering);
    store.forget("recovery");
}

// Only an unlock asked for brings up the keyring's window: a reading never does, and a
// window the person cancelled leaves the keyring locked and the secret unread.
TEST_F(KeyringSecretStoreTest, OnlyAnUnlockAskedForBringsUpTheKeyringsWindow) {
    using State = SecretStore::Reading::State;
    store.save("the key", "recovery");
    const auto& session = testing::KeyringSession::shared();
    const UnlockedAfterwards restored{session};
    const testing::KeyringSession::CountedPrompts prompts(session);
    ASSERT_TRUE(prompts.holding());
    ASSERT_TRUE(session.setLocked(true));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(store.read("recovery").state, State::locked);
    EXPECT_EQ(prompts.shown(), 0);
    EXPECT_EQ(store.unlocked("recovery", {}), std::nullopt);
    EXPECT_EQ(prompts.shown(), 1);
    EXPECT_EQ(store.read("recovery").state, State::locked);
    // Asked again, the window comes up again, once.
    EXPECT_EQ(store.unlocked("recovery", {}), std::nullopt);
    EXPECT_EQ(prompts.shown(), 2);
    ASSERT_TRUE(session.setLocked(false));
    EXPECT_EQ(store.read("recovery").secret, "the key");
    EXPECT_EQ(store.unlocked("recovery", {}), "the key");
    EXPECT_EQ(prompts.shown(), 2);
    store.forget("recovery");
}

// A locked keyring asked for a secret brings up its own unlock window. Left up
// unanswered, the lookup still ends within a moment of its time passing or of its being
// asked to stop; when the window gives up, it ends with nothing. The keyring answers the
// calls after it.
TEST_F(KeyringSecretStoreTest, AnUnlockLeftUnansweredEndsOnTimeWhenStoppedOrWhenItGivesUp) {
    store.save("the key", "recovery");
    const auto& session = testing::KeyringSession::shared();
    const UnlockedAfterwards restored{session};
    enum class Ending { timePasses, stopped, windowGivesUp };
    const struct {
        const char* name;
        Ending ending;
    } cases[] = {{"its time passes", Ending::timePasses},
                 {"asked to stop", Ending::stopped},
                 {"the window gives up", Ending::windowGivesUp}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<testing::KeyringSession::UnansweredPrompts> prompts(session);
        ASSERT_TRUE(prompts->holding());
        ASSERT_TRUE(session.setLocked(true));
        std::stop_source stop;
        const SecretServiceKeyring keyring(std::string(KeyringSecretStore::schemaName),
                                           c.ending == Ending::timePasses ? 2s : 1min);
        // Two seconds in, the person's part: asking to stop, or the window giving up.
        std::jthread person([&] {
            std::this_thread::sleep_for(2s);
            if (c.ending == Ending::stopped) stop.request_stop();
            if (c.ending == Ending::windowGivesUp) prompts.reset();
        });
        const auto began = std::chrono::steady_clock::now();
        std::optional<std::vector<std::uint8_t>> found;
        try {
            found = keyring.lookup(query("recovery"), stop.get_token());
        } catch (const KeyringError&) {
        }
        EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
        EXPECT_EQ(found, std::nullopt);
        person.join();
        prompts.reset();
        ASSERT_TRUE(session.setLocked(false));
        EXPECT_EQ(store.secret("recovery"), "the key");
    }
    store.forget("recovery");
}

// Saving where no keyring is reachable, in a fresh process so that no connection of
// this one is reused.
TEST(KeyringSecretStore, WithoutAKeyringSavingFailsAndWritesNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from its start: it works in the folder the parent
    // made, named in the environment it inherits, so that the check below looks where
    // the child would have written, and no folder of the child's own is left behind.
    constexpr const char* parentsHome = "TANDREL_TEST_HOME_WITHOUT_KEYRING";
    std::optional<TemporaryFolder> made;
    const char* inherited = std::getenv(parentsHome);
    const std::string home = inherited ? std::string(inherited) : made.emplace().path();
    const testing::ScopedEnvironment named(parentsHome, home);
    EXPECT_EXIT(
        {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home + "/no-bus").c_str(), 1);
            ::setenv("HOME", home.c_str(), 1);
            for (const char* name :
                 {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
                ::setenv(name, home.c_str(), 1);
            }
            ::unsetenv("DISPLAY");
            KeyringSecretStore store(std::string(KeyringSecretStore::applicationService), 5s);
            int code = 1;
            try {
                store.save("secret", "account");
            } catch (const StoreError& error) {
                std::fputs(error.what(), stderr);
                code = store.secret("account") ? 2 : 0;
            }
            std::fflush(stderr);
            std::_Exit(code);
        },
        ::testing::ExitedWithCode(0), "^the keyring refused to store it \\(-?[0-9]+: .+\\)$");
    EXPECT_TRUE(std::filesystem::is_empty(home));
}

}  // namespace
}  // namespace tandrel::secretStoreTests
