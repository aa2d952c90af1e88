// The sheet that adds a bucket or a WebDAV server as a copy, or opens a backup there:
// the addresses it takes and refuses, the fields each provider shows, what it hands the
// model, and whole adds and opens against the real test servers.
#include "app/tests/support/MaintenanceFixture.hpp"
#include "app/tests/support/ViewLooks.hpp"
#include "app/ui/sheets/ObjectStoreSheet.hpp"
#include "app/ui/window/MainWindow.hpp"
#include "app/ui/window/ProtectionView.hpp"
#include "app/ui/window/WindowState.hpp"
#include "object-storage/testing/LighttpdTestServer.hpp"
#include "object-storage/testing/NginxTestServer.hpp"
#include "object-storage/testing/RcloneTestServer.hpp"
#include "object-storage/testing/S3TestServer.hpp"
#include "object-storage/testing/WebDAVTestServer.hpp"
#include "object-storage/transport/CurlTransport.hpp"
#include "storage/testing/InMemorySecretStore.hpp"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <type_traits>

namespace tandrel::testing::objectStoreSheetTests {
namespace {

using views::ObjectStoreSheet;
using Provider = ObjectStoreSheet::Provider;
using Purpose = ObjectStoreSheet::Purpose;

TEST(ObjectStoreAddress, OnlyHttpsOrLoopbackAddressesNamingAServerWithoutALoginAreTaken) {
    struct Case {
        const char* typed;
        std::optional<std::string> taken;
    };
    const Case cases[] = {
        {"https://s3.example.com", "https://s3.example.com"},
        {"HTTPS://S3.EXAMPLE.COM", "HTTPS://S3.EXAMPLE.COM"},
        {"  https://dav.example.org/remote.php/dav/files/you/Backups\t",
         "https://dav.example.org/remote.php/dav/files/you/Backups"},
        {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
        {"http://localhost:8080/dav/", "http://localhost:8080/dav/"},
        {"http://s3.example.com", std::nullopt},
        {"s3.example.com", std::nullopt},
        {"https://", std::nullopt},
        {"https:///x", std::nullopt},
        {"https://user:pw@s3.example.com", std::nullopt},
        {"https://user@s3.example.com", std::nullopt},
        {"https://s3.example.com/#top", std::nullopt},
        {"https://s3.example.com/my backups", std::nullopt},
        {"https://s3 example.com", std::nullopt},
        {"https://s3.example.com/\nx", std::nullopt},
        {"ftp://s3.example.com", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ObjectStoreSheet::acceptedAddress(c.typed), c.taken) << c.typed;
}

TEST(ObjectStoreTexts, ProvidersByRawValueAndTheWordsOfEachPurpose) {
    ASSERT_EQ(ObjectStoreSheet::providers().size(), 6u);
    for (Provider provider : ObjectStoreSheet::providers())
        EXPECT_EQ(ObjectStoreSheet::provider(ObjectStoreSheet::texts(provider).rawValue), provider);
    EXPECT_EQ(ObjectStoreSheet::provider("Backblaze"), std::nullopt);
    EXPECT_EQ(ObjectStoreSheet::texts(Provider::webdav).name, "Nextcloud, ownCloud or WebDAV");
    EXPECT_EQ(ObjectStoreSheet::heading(Purpose::openWhatIsThere, true),
              QStringLiteral("Open a backup on a server"));
    EXPECT_EQ(ObjectStoreSheet::verb(Purpose::openWhatIsThere), QStringLiteral("Continue"));
    EXPECT_EQ(ObjectStoreSheet::addressRefusal(Provider::webdav),
              QStringLiteral("The folder address needs to start with https:// and name the "
                             "server, so your password and backup are protected on the way."));
    EXPECT_EQ(ObjectStoreSheet::addressRefusal(Provider::amazon),
              QStringLiteral("The endpoint needs to start with https:// and name the server, so "
                             "your keys and backup are protected on the way."));
}

class ObjectStoreSheetTest : public MaintenanceTest {
protected:
    std::unique_ptr<ObjectStoreSheet> sheet(Purpose purpose = Purpose::addAnotherCopy) {
        auto made = std::make_unique<ObjectStoreSheet>(*model, purpose, [this] { ++dismissed; });
        made->show();
        settleEvents();
        return made;
    }
    static void type(QWidget* sheet, const char* field, const QString& text) {
        auto* edit = named<QLineEdit>(sheet, field);
        ASSERT_NE(edit, nullptr) << field;
        edit->setText(text);
    }
    static QString shown(QWidget* sheet, const char* name) {
        if (auto* label = named<QLabel>(sheet, name)) return label->text();
        if (auto* button = named<QPushButton>(sheet, name)) return button->text();
        return {};
    }
    static void fill(QWidget* sheet, const QString& endpoint, const QString& bucket,
                     const QString& key, const QString& secret) {
        type(sheet, "endpointField", endpoint);
        type(sheet, "bucketField", bucket);
        type(sheet, "regionField", QStringLiteral("us-east-1"));
        type(sheet, "keyIDField", key);
        type(sheet, "secretField", secret);
    }
    // The server's own bucket details, below the folder "laptop".
    static void fillBucket(ObjectStoreSheet& sheet, const S3TestServer& server) {
        sheet.choose(Provider::other);
        fill(&sheet, QString::fromStdString(server.endpoint()), QStringLiteral("sheet-copy"),
             QString::fromStdString(S3TestServer::builtIn.accessKeyID),
             QString::fromStdString(S3TestServer::builtIn.secretAccessKey));
        type(&sheet, "prefixField", QStringLiteral("laptop"));
    }
    // Submits the form and waits: the sheet closes with one more location listed, as
    // current.
    const model::Locations::Location* submitted(ObjectStoreSheet& sheet) {
        named<QPushButton>(&sheet, "objectStorePrimary")->click();
        waitForAdd(sheet);
        EXPECT_EQ(sheet.refusal(), std::nullopt);
        EXPECT_EQ(dismissed, 1);
        const auto& listed = model->locations().locations();
        EXPECT_EQ(listed.size(), 2u);
        if (listed.size() != 2u) return nullptr;
        EXPECT_EQ(listed.back().state.kind(), model::Locations::Location::State::Kind::current);
        return &listed.back();
    }
    void waitForAdd(const ObjectStoreSheet& made) {
        ASSERT_TRUE(waitUntil([&] { return !made.working(); }, std::chrono::seconds(120)));
    }

    int dismissed = 0;
};

TEST_F(ObjectStoreSheetTest, WebDAVTakesTheServerWordsAndTheBucketValuesComeBack) {
    const auto made = sheet();
    EXPECT_EQ(made->chosenProvider(), Provider::backblaze);
    EXPECT_EQ(shown(made.get(), "objectStoreHeading"), QStringLiteral("Add a bucket"));
    fill(made.get(), QStringLiteral("http://s3.example.com"), QStringLiteral("photos"),
         QStringLiteral("KEY"), QStringLiteral("SECRET"));
    type(made.get(), "prefixField", QStringLiteral("mac"));
    made->addIt();
    ASSERT_TRUE(made->refusal());

    named<QComboBox>(made.get(), "providerPicker")->setCurrentIndex(5);
    EXPECT_EQ(made->chosenProvider(), Provider::webdav);
    EXPECT_FALSE(made->refusal());
    EXPECT_FALSE(named(made.get(), "objectStoreRefusal")->isVisible());
    EXPECT_EQ(shown(made.get(), "objectStoreHeading"), QStringLiteral("Add a server"));
    EXPECT_EQ(shown(made.get(), "endpointLabel"), QStringLiteral("Folder address"));
    EXPECT_EQ(shown(made.get(), "keyIDLabel"), QStringLiteral("Username"));
    EXPECT_EQ(shown(made.get(), "secretLabel"), QStringLiteral("Password"));
    EXPECT_TRUE(shown(made.get(), "keyringNote").startsWith(QStringLiteral("The login is kept")));
    for (const char* hidden : {"bucketField", "regionField", "prefixField"})
        EXPECT_FALSE(named(made.get(), hidden)->isVisible()) << hidden;
    // Without bucket and region the server form is complete.
    type(made.get(), "bucketField", {});
    type(made.get(), "regionField", {});
    EXPECT_TRUE(made->isComplete());
    EXPECT_TRUE(named<QPushButton>(made.get(), "objectStorePrimary")->isEnabled());
    sheetPicture(made.get(), QStringLiteral("object-store-webdav"));

    type(made.get(), "bucketField", QStringLiteral("photos"));
    type(made.get(), "regionField", QStringLiteral("eu"));
    made->choose(Provider::wasabi);
    EXPECT_EQ(shown(made.get(), "objectStoreHeading"), QStringLiteral("Add a bucket"));
    EXPECT_EQ(shown(made.get(), "endpointLabel"), QStringLiteral("Endpoint"));
    EXPECT_EQ(named<QLineEdit>(made.get(), "bucketField")->text(), QStringLiteral("photos"));
    EXPECT_EQ(named<QLineEdit>(made.get(), "prefixField")->text(), QStringLiteral("mac"));
    EXPECT_TRUE(named(made.get(), "bucketField")->isVisible());
    // An S3 provider needs its bucket and region; a folder in the bucket never.
    type(made.get(), "regionField", {});
    EXPECT_FALSE(made->isComplete());
    type(made.get(), "regionField", QStringLiteral("  "));
    type(made.get(), "prefixField", {});
    EXPECT_TRUE(made->isComplete());
}

TEST_F(ObjectStoreSheetTest, TheSecretIsMaskedUntilTheEyeShowsIt) {
    const auto made = sheet();
    auto* secret = named<QLineEdit>(made.get(), "secretField");
    auto* reveal = named<QToolButton>(made.get(), "revealSecretButton");
    EXPECT_EQ(secret->echoMode(), QLineEdit::Password);
    EXPECT_EQ(reveal->accessibleName(), QStringLiteral("Show the secret key"));
    reveal->click();
    EXPECT_EQ(secret->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(reveal->accessibleName(), QStringLiteral("Hide the secret key"));
    made->choose(Provider::webdav);
    EXPECT_EQ(reveal->accessibleName(), QStringLiteral("Hide the secret key"));
    reveal->click();
    EXPECT_EQ(secret->echoMode(), QLineEdit::Password);
}

TEST_F(ObjectStoreSheetTest, ARefusedFormSavesNothingAndSendsNothing) {
    struct Case {
        Provider provider;
        const char* endpoint;
        const char* key;
        QString refusal;
    };
    const QString lineBreak = QStringLiteral("A user name cannot contain a line break.");
    const Case cases[] = {
        {Provider::amazon, "http://s3.example.com", "KEY",
         ObjectStoreSheet::addressRefusal(Provider::amazon)},
        {Provider::other, "https://KEY:SECRET@s3.example.com", "KEY",
         ObjectStoreSheet::addressRefusal(Provider::other)},
        {Provider::webdav, "dav.example.org/files", "ann",
         ObjectStoreSheet::addressRefusal(Provider::webdav)},
        {Provider::webdav, "https://dav.example.org/files#x", "ann",
         ObjectStoreSheet::addressRefusal(Provider::webdav)},
        {Provider::webdav, "https://dav.example.org/files", "ann\nroot", lineBreak},
    };
    for (const Case& c : cases) {
        const auto made = sheet();
        made->choose(c.provider);
        fill(made.get(), QString::fromUtf8(c.endpoint), QStringLiteral("photos"),
             QString::fromUtf8(c.key), QStringLiteral("SECRET"));
        // Return in a field submits nothing.
        QTest::keyClick(named(made.get(), "secretField"), Qt::Key_Return);
        EXPECT_FALSE(made->refusal()) << c.endpoint;
        named<QPushButton>(made.get(), "objectStorePrimary")->click();
        EXPECT_EQ(made->refusal(), c.refusal) << c.endpoint;
        // The refusal does not repeat the address.
        EXPECT_FALSE(made->refusal()->contains(QStringLiteral("example"))) << c.endpoint;
        EXPECT_FALSE(made->working());
        EXPECT_TRUE(named(made.get(), "objectStoreRefusal")->isVisible());
        EXPECT_EQ(named<QLineEdit>(made.get(), "endpointField")->text(),
                  QString::fromUtf8(c.endpoint));
        const std::string account =
            c.provider == Provider::webdav
                ? WebDAVDestination::Configuration{c.endpoint}.accountKey()
                : S3Destination::Configuration{c.endpoint, "photos", "us-east-1", "", true}
                      .accountKey();
        EXPECT_EQ(applicationSecrets.secret(account), std::nullopt) << c.endpoint;
    }
    EXPECT_EQ(dismissed, 0);
    EXPECT_EQ(model->locations().running(), 0u);
    EXPECT_EQ(model->locations().lastMessage(), std::nullopt);
}

TEST_F(ObjectStoreSheetTest,
       OpeningHandsTheTargetOverAtOnceWithTheKeyIDTrimmedAndTheSecretAsTyped) {
    {
        const auto made = sheet(Purpose::openWhatIsThere);
        EXPECT_EQ(shown(made.get(), "objectStorePrimary"), QStringLiteral("Continue"));
        EXPECT_EQ(shown(made.get(), "keyringNote"),
                  QStringLiteral("Once the backup opens, the keys are kept in this computer's "
                                 "keyring. Opened with its recovery key, it opens again at every "
                                 "start; with its passphrase, each start asks for it. Opening it "
                                 "writes nothing to the bucket."));
        fill(made.get(), QStringLiteral(" https://s3.example.com "), QStringLiteral(" photos "),
             QStringLiteral(" AKIA "), QStringLiteral(" abc "));
        made->addIt();
        EXPECT_EQ(dismissed, 1);
        EXPECT_FALSE(made->working());
        const auto* store = model->openTarget().objectStoreValues();
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(store->configuration.endpoint, "https://s3.example.com");
        EXPECT_EQ(store->configuration.bucket, "photos");
        EXPECT_TRUE(store->configuration.usesPathStyle);
        EXPECT_EQ(store->credentials.accessKeyID, "AKIA");
        EXPECT_EQ(store->credentials.secretAccessKey, " abc ");
        EXPECT_EQ(store->credentials.sessionToken, std::nullopt);
    }
    const auto made = sheet(Purpose::openWhatIsThere);
    made->choose(Provider::webdav);
    // An opened backup is remembered with its login, so the note never says it is not kept.
    EXPECT_EQ(shown(made.get(), "keyringNote"),
              QStringLiteral("Once the backup opens, the login is kept in this computer's "
                             "keyring. Opened with its recovery key, it opens again at every "
                             "start; with its passphrase, each start asks for it. Opening it "
                             "writes nothing to the server."));
    fill(made.get(), QStringLiteral("https://dav.example.org/Backups"), {}, QStringLiteral("ann "),
         QStringLiteral("pw "));
    made->addIt();
    EXPECT_EQ(dismissed, 2);
    const auto* server = model->openTarget().webdavValues();
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->configuration.root, "https://dav.example.org/Backups");
    EXPECT_EQ(server->username, "ann");
    EXPECT_EQ(server->password, "pw ");
    // Nothing was kept: opening keeps no secret.
    EXPECT_EQ(applicationSecrets.secret(server->configuration.accountKey()), std::nullopt);
}

TEST_F(ObjectStoreSheetTest, ABucketIsAddedAsACurrentCopyAndOpenedAgainFromThere) {
    S3TestServer server;
    if (!server.problem().empty()) GTEST_SKIP() << server.problem();
    server.makePlace("sheet-copy", model::sharedTransport());
    backUp({{"a.txt", "alpha"}});
    // A wrong secret key: the failure shows in the sheet, which stays open.
    {
        const auto made = sheet();
        made->choose(Provider::other);
        fill(made.get(), QString::fromStdString(server.endpoint()), QStringLiteral("sheet-copy"),
             QString::fromStdString(S3TestServer::builtIn.accessKeyID),
             QStringLiteral("not the key"));
        made->addIt();
        EXPECT_EQ(shown(made.get(), "objectStorePrimary"), QStringLiteral("Checking..."));
        EXPECT_FALSE(named<QPushButton>(made.get(), "objectStorePrimary")->isEnabled());
        waitForAdd(*made);
        EXPECT_EQ(dismissed, 0);
        ASSERT_TRUE(made->refusal());
        EXPECT_EQ(*made->refusal(), QString::fromStdString(*model->locations().lastMessage()));
        EXPECT_EQ(shown(made.get(), "objectStorePrimary"), QStringLiteral("Add"));
    }
    const std::string repositoryID = model->summary().repositoryID;
    const auto made = sheet();
    fillBucket(*made, server);
    const auto* added = submitted(*made);
    ASSERT_TRUE(added && added->objectStore);
    EXPECT_EQ(added->objectStore->prefix, "laptop");
    // The keys are in the keyring only, never in the settings.
    EXPECT_EQ(S3Credentials::load(added->objectStore->accountKey(), applicationSecrets),
              (S3Credentials{S3TestServer::builtIn.accessKeyID,
                             S3TestServer::builtIn.secretAccessKey, std::nullopt}));
    const auto saved = defaults.value(std::string(model::Locations::listKey) + repositoryID);
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->dump().find("laptop"), std::string::npos);
    EXPECT_EQ(saved->dump().find(S3TestServer::builtIn.secretAccessKey), std::string::npos);

    // The program run again opens the backup from the bucket.
    model = quietModel();
    const auto opening = sheet(Purpose::openWhatIsThere);
    fillBucket(*opening, server);
    opening->addIt();
    EXPECT_EQ(model->openTarget().kind(), model::OpenTarget::Kind::objectStore);
    model->setRecoveryKey(recoveryKey);
    model->open();
    finish();
    ASSERT_EQ(model->phase().kind(), model::Phase::Kind::open) << failure();
    EXPECT_EQ(model->summary().snapshots.size(), 1u);

    // Remembered so: the next start opens it from the bucket by itself, with the keys the
    // keyring keeps for it.
    model = quietModel();
    model->reopenAtStart();
    finish();
    ASSERT_EQ(model->phase().kind(), model::Phase::Kind::open) << failure();
    EXPECT_EQ(model->summary().repositoryID, repositoryID);
    EXPECT_EQ(model->openTarget().kind(), model::OpenTarget::Kind::objectStore);
    EXPECT_EQ(model->reopenProblem(), std::nullopt);
    server.removePlace("sheet-copy");
}

TEST_F(ObjectStoreSheetTest, AWebDAVServerIsAddedWithItsLoginInTheKeyring) {
    WebDAVTestServer server;
    if (!server.problem().empty()) GTEST_SKIP() << server.problem();
    server.makePlace("Sheet Copy");
    const auto made = sheet();
    made->choose(Provider::webdav);
    type(made.get(), "endpointField", QString::fromStdString(server.root("Sheet%20Copy/")));
    type(made.get(), "keyIDField", QString::fromStdString(" " + WebDAVTestServer::username + "\t"));
    type(made.get(), "secretField", QString::fromStdString(WebDAVTestServer::password));
    const auto* added = submitted(*made);
    ASSERT_TRUE(added && added->webdav);
    EXPECT_EQ(applicationSecrets.secret(added->webdav->accountKey()),
              WebDAVTestServer::username + "\n" + WebDAVTestServer::password);
    EXPECT_FALSE(std::filesystem::is_empty(server.folder() + "/dav/Sheet Copy"));
}

// What a real server refused, said once and as it happened: a folder that is not there
// is not said twice over, and https:// to a plain HTTP server is no refused certificate.
TEST_F(ObjectStoreSheetTest, AServersRefusalSaysWhatHappenedOnce) {
    WebDAVTestServer server;
    if (!server.problem().empty()) GTEST_SKIP() << server.problem();
    const std::string missing = server.root("Not%20There/");
    std::string secure = missing;
    ASSERT_TRUE(secure.starts_with("http://"));
    secure.replace(0, 4, "https");
    struct Case {
        std::string address;
        QString refusal;
    };
    for (const Case& c : std::vector<Case>{
             {missing, QStringLiteral("The server has no folder at that address. Check the "
                                      "address, or create the folder on the server first.")},
             {secure, QStringLiteral("The server at that address answers in plain HTTP, not "
                                     "HTTPS, so no secure connection could be made. Check the "
                                     "address and its port, or set the server up for HTTPS.")}}) {
        const auto made = sheet();
        made->choose(Provider::webdav);
        type(made.get(), "endpointField", QString::fromStdString(c.address));
        type(made.get(), "keyIDField", QString::fromStdString(WebDAVTestServer::username));
        type(made.get(), "secretField", QString::fromStdString(WebDAVTestServer::password));
        made->addIt();
        waitForAdd(*made);
        EXPECT_EQ(made->refusal(), c.refusal) << c.address;
        EXPECT_TRUE(named(made.get(), "objectStoreRefusal")->isVisible()) << c.address;
    }
    EXPECT_EQ(dismissed, 0);
}

// A refused add's sentence goes with its sheet, cancelled once it showed the sentence or
// while the add still ran: nothing of it stays below the copies in the locations pane.
TEST_F(ObjectStoreSheetTest, ARefusalGoesWithTheSheetThatShowedIt) {
    for (const bool whileRunning : {false, true}) {
        dismissed = 0;
        const auto made = sheet();
        made->choose(Provider::webdav);
        fill(made.get(), QStringLiteral("http://127.0.0.1:9/Copy"), {}, QStringLiteral("ann"),
             QStringLiteral("wrong"));
        made->addIt();
        if (!whileRunning) {
            waitForAdd(*made);
            ASSERT_TRUE(made->refusal());
            EXPECT_EQ(model->locations().lastMessage(), made->refusal()->toStdString());
        }
        named<QPushButton>(made.get(), "objectStoreCancel")->click();
        EXPECT_EQ(dismissed, 1);
        ASSERT_TRUE(
            waitUntil([&] { return model->locations().running() == 0; }, std::chrono::seconds(60)));
        EXPECT_EQ(model->locations().lastMessage(), std::nullopt) << whileRunning;
        EXPECT_FALSE(model->locations().lastFailed()) << whileRunning;
    }
}

// A keyring that refuses to keep the login or the keys: the add stops there, on its
// worker, and the sheet stays open with the sentence.
TEST_F(ObjectStoreSheetTest, ALoginTheKeyringRefusesAddsNothing) {
    applicationSecrets.setRefusing(true);
    for (const Provider provider : {Provider::webdav, Provider::other}) {
        const auto made = sheet();
        made->choose(provider);
        fill(made.get(), QStringLiteral("http://127.0.0.1:9/Copy"), QStringLiteral("photos"),
             QStringLiteral("ann"), QStringLiteral("pw"));
        made->addIt();
        waitForAdd(*made);
        EXPECT_EQ(made->refusal(),
                  provider == Provider::webdav
                      ? QStringLiteral("The login could not be saved to the keyring.")
                      : QStringLiteral("The keys could not be saved to the keyring."));
    }
    EXPECT_EQ(dismissed, 0);
    EXPECT_EQ(model->locations().locations().size(), 1u);
}

// A keyring that notes which thread asks it for what, and that can hold a save, as a
// keyring does while it waits for someone to unlock it, until the test lets it go.
class WatchedKeyring final : public SecretStore {
public:
    // Longer than any add takes here, so that only a save held on the window thread,
    // which no test can let go, waits it out.
    static constexpr auto longestHold = std::chrono::seconds(30);

    void save(const std::string& secret, const std::string& account) override {
        note("save");
        std::unique_lock lock(mutex_);
        if (!released_.wait_for(lock, longestHold, [this] { return !holding_; })) heldOut_ = true;
        lock.unlock();
        kept_.save(secret, account);
    }
    std::optional<std::string> secret(const std::string& account) const override {
        note("secret");
        return kept_.secret(account);
    }
    void forget(const std::string& account) noexcept override {
        note("forget");
        kept_.forget(account);
    }

    void hold() {
        const std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void release() {
        {
            const std::lock_guard lock(mutex_);
            holding_ = false;
        }
        released_.notify_all();
    }
    // Each call in turn, with "on the window" when the window's thread made it.
    std::vector<std::string> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }
    bool heldOut() const {
        const std::lock_guard lock(mutex_);
        return heldOut_;
    }

private:
    void note(const std::string& call) const {
        const bool onWindow = QThread::currentThread() == QCoreApplication::instance()->thread();
        const std::lock_guard lock(mutex_);
        calls_.push_back(onWindow ? call + " on the window" : call);
    }

    InMemorySecretStore kept_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool holding_ = false;
    bool heldOut_ = false;
    mutable std::vector<std::string> calls_;
};

// Passes every request on and counts them, and those that got no answer: a request
// left waiting for an answer that never comes ends as a time-out here.
class WatchedTransport final : public S3Transport {
public:
    S3Response send(const std::string& method, const std::string& url, const HTTPHeaders& headers,
                    std::span<const std::uint8_t> body, std::size_t bodyLimit) override {
        ++requests;
        try {
            return inner_.send(method, url, headers, body, bodyLimit);
        } catch (const std::exception& error) {
            const std::lock_guard lock(mutex_);
            unanswered.push_back(method + " " + url + ": " + error.what());
            throw;
        }
    }

    std::atomic<int> requests{0};
    std::mutex mutex_;
    std::vector<std::string> unanswered;

private:
    CurlTransport inner_;
};

// A server added through the sheet on every WebDAV server the tests start. Once took a
// minute: the keyring was asked on the window's thread, where a keyring waiting to be
// unlocked held the window and the add with it. The keyring is asked on the add's
// worker now, once to keep the login and once to read it, and the sheet says what the
// add is doing meanwhile; every request is answered, none waits for a time limit.
template <class Server>
class AddingOnEveryServer : public ObjectStoreSheetTest {};

struct ServerNames {
    template <class Server>
    static std::string GetName(int) {
        if (std::is_same_v<Server, WebDAVTestServer>) return "Apache";
        if (std::is_same_v<Server, LighttpdTestServer>) return "lighttpd";
        if (std::is_same_v<Server, NginxTestServer>) return "nginx";
        return "rclone";
    }
};
using Servers =
    ::testing::Types<WebDAVTestServer, LighttpdTestServer, NginxTestServer, RcloneTestServer>;
TYPED_TEST_SUITE(AddingOnEveryServer, Servers, ServerNames);

TYPED_TEST(AddingOnEveryServer, SaysWhatItDoesAndNeverAsksTheKeyringOnTheWindowThread) {
    TypeParam server;
    if (!server.problem().empty()) GTEST_SKIP() << server.problem();
    server.makePlace("Copy #1");
    WatchedKeyring keyring;
    this->modelApplicationSecrets = &keyring;
    this->restart();
    auto transport = std::make_shared<WatchedTransport>();
    this->model->locations().services().transport = [transport] { return transport; };
    this->backUp({{"a.txt", "alpha"}});
    std::vector<std::string> steps;
    QObject::connect(&this->model->locations(), &model::Locations::addingStepChanged,
                     &this->model->locations(), [&] {
                         if (const auto& step = this->model->locations().addingStep())
                             steps.push_back(*step);
                     });

    const auto made = this->sheet();
    made->choose(Provider::webdav);
    this->type(made.get(), "endpointField", QString::fromStdString(server.root("Copy%20%231/")));
    this->type(made.get(), "keyIDField", QString::fromStdString(TypeParam::username));
    this->type(made.get(), "secretField", QString::fromStdString(TypeParam::password));
    keyring.hold();
    named<QPushButton>(made.get(), "objectStorePrimary")->click();
    // The window goes on while the keyring keeps the login waiting.
    const QString keeping = QStringLiteral("Keeping the login in this computer's keyring...");
    EXPECT_TRUE(waitUntil([&] { return made->step() == keeping; }));
    EXPECT_TRUE(this->shown(made.get(), "objectStoreStep") == keeping);
    EXPECT_EQ(this->shown(made.get(), "objectStorePrimary"), QStringLiteral("Checking..."));
    keyring.release();
    ASSERT_TRUE(waitUntil([&] { return !made->working(); }, std::chrono::seconds(60)));

    EXPECT_EQ(made->refusal(), std::nullopt);
    EXPECT_EQ(this->dismissed, 1);
    ASSERT_EQ(this->model->locations().locations().size(), 2u);
    EXPECT_EQ(this->model->locations().locations().back().state.kind(),
              model::Locations::Location::State::Kind::current);
    EXPECT_FALSE(keyring.heldOut()) << "the keyring was asked on the window's thread";
    // What the keyring held before is read first, so that a refused add can put it back.
    EXPECT_EQ(keyring.calls(), (std::vector<std::string>{"secret", "save", "secret"}));
    EXPECT_EQ(steps, (std::vector<std::string>{
                         "Keeping the login in this computer's keyring...",
                         "Reaching the server and looking at the folder there...",
                         "Copying the backup to the server and reading it back..."}));
    EXPECT_EQ(made->step(), QString());
    EXPECT_TRUE(transport->unanswered.empty()) << transport->unanswered.front();
    // A backup of one file: its configuration, keys, head, one snapshot, index and pack,
    // each listed, written and read back, a few requests apiece.
    EXPECT_LT(transport->requests.load(), 80);
}

// ---- Finding the way to a server ----

TEST(ServerAddressTyped, AnAddressTypedIntoTheFolderPanelComesBackAsTyped) {
    for (const char* typed : {"https://cloud.example.com/remote.php/dav/files/ann/Backups",
                              "davs://cloud.example.com/dav"}) {
        // Typed as a person would, then the panel's confirming button.
        QTimer::singleShot(0, [typed] {
            auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(panel, nullptr);
            // Never left waiting: a refusing panel, and the box it refuses with, close a
            // moment later. Tied to the panel, so the wait ends with it and never closes
            // what a later test shows.
            QTimer::singleShot(2000, panel, [] {
                for (int left = 5; left > 0; --left)
                    if (auto* open = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                        open->reject();
            });
            panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
                ->setText(QString::fromLatin1(typed));
            // Its confirming button's slot, as a click or Return reaches it.
            QMetaObject::invokeMethod(panel, "accept", Qt::DirectConnection);
        });
        const auto chosen = qtplatform::FileDialogs::system().pickFolders(
            nullptr, QStringLiteral("Add Location"), false);
        EXPECT_EQ(chosen, std::vector<QString>{QString::fromLatin1(typed)});
    }
    for (const char* text : {"https://x", "HTTP://x", "dav://x", "webdavs://x", " https://x"})
        EXPECT_TRUE(qtplatform::FileDialogs::isWebAddress(QString::fromLatin1(text))) << text;
    for (const char* text : {"/home/ann", "Backups", "ftp://x", "https:x", "smb://x"})
        EXPECT_FALSE(qtplatform::FileDialogs::isWebAddress(QString::fromLatin1(text))) << text;
}

TEST_F(ObjectStoreSheetTest, aServerHasItsOwnWayInAndAnAddressTypedForAFolderLeadsThere) {
    std::vector<QString> panelAnswer{QStringLiteral("davs://cloud.example.com/dav/files/ann")};
    qtplatform::FileDialogs dialogs;
    dialogs.pickFolders = [&](QWidget*, const QString&, bool) { return panelAnswer; };
    shell::MainWindow window(*model, nullptr, dialogs);
    window.show();
    views::WindowState& state = window.content().state();
    const auto serverSheet = [&]() -> ObjectStoreSheet* {
        settleEvents();
        auto* shownSheet = window.findChild<QDialog*>(QStringLiteral("serverSheet"));
        if (!shownSheet || !shownSheet->isVisible()) return nullptr;
        return shownSheet->findChild<ObjectStoreSheet*>();
    };

    // The locations pane's menu names it, for a person looking for WebDAV or Nextcloud.
    state.set(&views::WindowState::pane, std::optional<views::Pane>(views::Pane::location(
                                             model->locations().locations().front().id)));
    settleEvents();
    auto* item = window.findChild<QAction*>(QStringLiteral("addServerLocation"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), QStringLiteral("A Server (WebDAV, Nextcloud)..."));
    item->trigger();
    ObjectStoreSheet* sheet = serverSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->chosenProvider(), Provider::webdav);
    EXPECT_EQ(shown(sheet, "objectStoreHeading"), QStringLiteral("Add a server"));
    EXPECT_TRUE(named<QLineEdit>(sheet, "endpointField")->text().isEmpty());
    named<QPushButton>(sheet, "objectStoreCancel")->click();
    ASSERT_EQ(serverSheet(), nullptr);

    // A server's address given where a folder is asked for opens the same sheet, the
    // address written in, and adds no folder.
    window.findChild<QAbstractButton*>(QStringLiteral("addLocationButton"))->click();
    sheet = serverSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->chosenProvider(), Provider::webdav);
    EXPECT_EQ(named<QLineEdit>(sheet, "endpointField")->text(),
              QStringLiteral("https://cloud.example.com/dav/files/ann"));
    EXPECT_EQ(model->locations().locations().size(), 1u);
    savePicture(sheet->window(), QStringLiteral("server-sheet-from-typed-address"));
}

}  // namespace
}  // namespace tandrel::testing::objectStoreSheetTests
