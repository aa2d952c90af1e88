// Receiving backups from paired devices over the loopback address: pairing by code,
// each device's own folder beside the backup, the sentences for the server's events,
// the life of a pairing code, and forgetting a device.
#include "app/model/copies/PhoneReceiving.hpp"
#include "app/tests/support/EventLoop.hpp"
#include "platform/testing/TemporaryFolder.hpp"
#include "storage/testing/InMemorySecretStore.hpp"
#include "transfer/PairedComputer.hpp"
#include "transfer/TransferClient.hpp"
#include "transfer/phone/Pairing.hpp"
#include "transfer/testing/DrivenAlarms.hpp"
#include "transfer/testing/InProcessDiscovery.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <span>
#include <stdexcept>
#include <thread>

namespace tandrel::testing::receivingTests {
namespace {

namespace fs = std::filesystem;
using model::PhoneReceiving;
using Event = TransferServer::Event;
using Kind = PairingDesk::Device::Kind;

const std::string thisComputer = "Study Mac";

// The secrets of another store, which this one keeps but, while `state` says so, does not
// give: as a keyring that is locked or does not answer.
class UnreadableKeyring final : public SecretStore {
public:
    explicit UnreadableKeyring(SecretStore& kept) : kept_(kept) {}
    void save(const std::string& secret, const std::string& account) override {
        kept_.save(secret, account);
    }
    std::optional<std::string> secret(const std::string& account) const override {
        return giving() ? kept_.secret(account) : std::nullopt;
    }
    void forget(const std::string& account) noexcept override { kept_.forget(account); }
    Reading read(const std::string& account) const override {
        if (giving()) return kept_.read(account);
        return {std::nullopt, state};
    }
    bool giving() const { return state == Reading::State::kept; }

    std::atomic<Reading::State> state = Reading::State::locked;

private:
    SecretStore& kept_;
};

class ReceivingTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder / "Drive/Backups/Mine");
        receiver = makeReceiver();
    }
    void TearDown() override {
        receiver->stop();
        receiver.reset();
        // What the server queued before it stopped is delivered (or dropped) now.
        EXPECT_TRUE(settleQueued());
    }

    // A receiver on `store` (`secrets` when none), once it has read its paired devices.
    std::unique_ptr<PhoneReceiving> makeReceiver(SecretStore* store = nullptr) {
        auto made = std::make_unique<PhoneReceiving>(store ? *store : secrets, clock);
        auto& options = made->serverOptions();
        options.listenAddress = asio::ip::address_v4::loopback();
        options.discovery = discovery;
        options.alarms = alarms;
        options.clock = &clock;
        EXPECT_TRUE(waitUntil([&] { return !made->isReadingPairedDevices(); }));
        return made;
    }

    void start() {
        receiver->start(folder / "Drive/Backups/Mine", thisComputer);
        ASSERT_TRUE(waitUntil([&] { return receiver->isListening(); }));
        ASSERT_TRUE(waitUntil([&] {
            return receiver->lastEvent() &&
                   receiver->lastEvent()->starts_with("Listening on port ");
        }));
    }

    // Pairs a device by the code on show; the secret it was given.
    SecureBytes pair(const std::string& name, Kind kind) {
        receiver->offerCode(clock.now());
        const auto found = PairedComputer::find(thisComputer, client, std::chrono::minutes(1));
        EXPECT_TRUE(found);
        auto paired = client.pair(*found, *receiver->code(), name, kind);
        paired.link->close();
        return paired.secret;
    }

    std::shared_ptr<Destination> connect(const SecureBytes& secret) {
        const auto found = PairedComputer::find(thisComputer, client, std::chrono::minutes(1));
        return TransferClient::destination(client.connect(*found, secret.span()));
    }

    static void write(Destination& destination, const std::string& name, const std::string& text) {
        auto writer = destination.openWrite(RepoPath::make({"data", name}).value());
        writer->write(std::vector<std::uint8_t>(text.begin(), text.end()));
        writer->commit();
    }

    std::string devicesFolder() const { return folder / "Drive/Backups/Tandrel iPhones"; }

    TemporaryFolder folder;
    InMemorySecretStore secrets;
    FixedClock clock{Date(700'000'000)};
    std::shared_ptr<InProcessDiscovery> discovery = std::make_shared<InProcessDiscovery>();
    std::shared_ptr<DrivenAlarms> alarms = std::make_shared<DrivenAlarms>();
    TransferClient client{discovery};
    std::unique_ptr<PhoneReceiving> receiver;
};

TEST_F(ReceivingTest, ADeviceSendsIntoItsOwnFolderBesideTheBackupUntilItIsForgotten) {
    receiver->start("", thisComputer);
    EXPECT_FALSE(receiver->isListening());
    start();
    EXPECT_EQ(receiver->folderForPhones(), devicesFolder());

    const auto secret = pair("Kitchen iPad", Kind::phone);
    ASSERT_TRUE(waitUntil([&] { return receiver->phones().size() == 1; }));
    EXPECT_EQ(receiver->code(), std::nullopt);
    EXPECT_EQ(receiver->codeIssuedAt(), std::nullopt);
    EXPECT_EQ(receiver->phones()[0].name, "Kitchen iPad");
    EXPECT_EQ(receiver->phones()[0].id(), "phone:Kitchen iPad");

    {
        const auto remote = connect(secret);
        write(*remote, "one", "hello");
    }
    EXPECT_TRUE(fs::exists(devicesFolder() + "/Kitchen iPad/data/one"));
    // The pairing's own connection may end after this one: whichever ends last is a finish.
    ASSERT_TRUE(waitUntil([&] {
        return receiver->phones()[0].bytesHeld.value_or(0) >= 5 &&
               receiver->lastEvent() == "Kitchen iPad finished sending.";
    }));
    EXPECT_EQ(receiver->phones()[0].lastReceived, clock.now());

    // After a relaunch the device is still paired, without what this run measured.
    ASSERT_TRUE(waitUntil([&] { return receiver->savesPending() == 0; }));
    const auto again = makeReceiver();
    ASSERT_EQ(again->phones().size(), 1u);
    EXPECT_EQ(again->phones()[0].secret, secret);
    EXPECT_EQ(again->phones()[0].lastReceived, std::nullopt);

    // Forgetting closes the open connection and keeps the device out.
    const auto remote = connect(secret);
    write(*remote, "two", "again");
    receiver->forget(receiver->phones()[0]);
    EXPECT_TRUE(receiver->phones().empty());
    // Writes fail once the receiver's close has reached this end (within a minute,
    // however loaded the machine).
    EXPECT_THROW(
        {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (std::chrono::steady_clock::now() < giveUp) {
                write(*remote, "three", "after");
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        },
        std::exception);
    EXPECT_THROW(connect(secret), std::exception);
    ASSERT_TRUE(waitUntil([&] { return receiver->savesPending() == 0; }));
    EXPECT_TRUE(makeReceiver()->phones().empty());
}

TEST_F(ReceivingTest, DevicesWhoseFoldersWouldMeetAreRefusedAtPairing) {
    start();
    std::vector<std::string> events;
    QObject::connect(receiver.get(), &PhoneReceiving::lastEventChanged,
                     [&] { events.push_back(receiver->lastEvent().value_or("")); });
    const auto phone = pair("iPhone", Kind::phone);
    ASSERT_TRUE(waitUntil([&] { return receiver->phones().size() == 1; }));

    for (const auto& [name, kind] : std::vector<std::pair<std::string, Kind>>{
             {"iPhone", Kind::mac}, {" iPhone ", Kind::phone}}) {
        events.clear();
        pair(name, kind);
        const std::string refused =
            name +
            " was not paired, because another paired device already uses that name. Give "
            "it a different name, then pair it again.";
        ASSERT_TRUE(waitUntil([&] {
            return std::find(events.begin(), events.end(), refused) != events.end();
        })) << name;
        settle(std::chrono::milliseconds(100));
        ASSERT_EQ(receiver->phones().size(), 1u);
        EXPECT_EQ(receiver->phones()[0].kind, Kind::phone);
    }
    const auto remote = connect(phone);
    write(*remote, "mine", "phone");
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(devicesFolder()))
        entries.push_back(entry.path().filename());
    EXPECT_EQ(entries, std::vector<std::string>{"iPhone"});
    EXPECT_TRUE(fs::exists(devicesFolder() + "/iPhone/data/mine"));
}

TEST_F(ReceivingTest, EventsCodesAndFolderNames) {
    receiver->setFolderForPhones(devicesFolder());
    const std::vector<std::pair<Event, std::string>> sentences = {
        {Event::listening(52'100), "Listening on port 52100."},
        {Event::connected("Kitchen iPad"), "Kitchen iPad is sending a backup."},
        {Event::finished("Kitchen iPad"), "Kitchen iPad finished sending."},
        {Event::failed("the peer went away"), "The connection failed: the peer went away"},
        {Event::refused(PairingDesk::Refusal(PairingDesk::Refusal::Kind::notPairing), false),
         "A device tried to pair while no code was showing."},
        {Event::refused(PairingDesk::Refusal(PairingDesk::Refusal::Kind::unknownDevice), false),
         "A device this computer does not recognize tried to connect, and was turned away."},
    };
    for (const auto& [event, sentence] : sentences) {
        receiver->record(event);
        EXPECT_EQ(receiver->lastEvent(), sentence);
    }

    const Date issued(800'000'000);
    receiver->setCode("ABCDEF");
    receiver->setCodeIssuedAt(issued);
    for (const auto& [after, live] :
         std::vector<std::pair<double, bool>>{{0, true}, {299.9, true}, {300, false}, {-1, false}})
        EXPECT_EQ(receiver->codeIsLive(issued.addingTimeInterval(after)), live) << after;
    EXPECT_EQ(receiver->codeTimeLeft(issued), "about 5 minutes left");
    EXPECT_EQ(receiver->codeTimeLeft(issued.addingTimeInterval(200)), "about 2 minutes left");
    EXPECT_EQ(receiver->codeTimeLeft(issued.addingTimeInterval(250)), "less than a minute left");
    EXPECT_EQ(receiver->codeTimeLeft(issued.addingTimeInterval(300)), std::nullopt);
    receiver->record(Event::refused(PairingDesk::Refusal(PairingDesk::Refusal::Kind::busy), false));
    EXPECT_EQ(receiver->code(), "ABCDEF");
    receiver->record(
        Event::refused(PairingDesk::Refusal(PairingDesk::Refusal::Kind::wrongCode), true));
    EXPECT_EQ(receiver->code(), std::nullopt);
    EXPECT_EQ(receiver->codeIssuedAt(), std::nullopt);

    // Without a server no code is offered.
    receiver->offerCode(issued);
    EXPECT_EQ(receiver->code(), std::nullopt);
    for (int i = 0; i < 20; ++i) {
        const std::string code = PhoneReceiving::newCode();
        ASSERT_EQ(code.size(), 6u);
        EXPECT_EQ(code.find_first_not_of(Pairing::alphabet), std::string::npos) << code;
    }

    for (const auto& [name, folder] :
         std::vector<std::pair<std::string, std::string>>{{"A/B", "A-B"},
                                                          {"A:B", "A-B"},
                                                          {"A-B", "A-B"},
                                                          {"", "iPhone"},
                                                          {"   ", "iPhone"},
                                                          {".", "iPhone"},
                                                          {"..", "iPhone"},
                                                          {" .. ", "iPhone"},
                                                          {"Kitchen iPad", "Kitchen iPad"}})
        EXPECT_EQ(PhoneReceiving::safeFolderName(name), folder) << name;
}

// The keyring keeps the paired devices but is locked, or does not answer: receiving
// switched on does not start and says why, and nothing done meanwhile replaces the devices
// kept; once the keyring gives them, switching on again starts with them listed.
TEST_F(ReceivingTest, DevicesTheKeyringDoesNotGiveAreNeitherLostNorReplaced) {
    start();
    const auto secret = pair("Kitchen iPad", Kind::phone);
    ASSERT_TRUE(waitUntil([&] { return receiver->phones().size() == 1; }));
    receiver->stop();
    ASSERT_TRUE(waitUntil([&] { return receiver->savesPending() == 0; }));
    const auto kept = secrets.secret(std::string(PhoneReceiving::pairedDevicesAccount));
    ASSERT_TRUE(kept);

    using State = SecretStore::Reading::State;
    for (const auto& [state, said] : std::vector<std::pair<State, std::string>>{
             {State::locked, "the keyring is locked"},
             {State::notAnswering, "the keyring does not answer"}}) {
        SCOPED_TRACE(said);
        UnreadableKeyring keyring(secrets);
        keyring.state = state;
        const auto unread = makeReceiver(&keyring);
        EXPECT_FALSE(unread->pairedDevicesRead());
        EXPECT_TRUE(unread->phones().empty());
        unread->start(folder / "Drive/Backups/Mine", thisComputer);
        EXPECT_TRUE(unread->isStarting() || unread->listeningFailure());
        ASSERT_TRUE(waitUntil([&] { return !unread->isStarting(); }));
        EXPECT_FALSE(unread->isListening());
        EXPECT_FALSE(unread->hasServer());
        ASSERT_TRUE(unread->listeningFailure());
        EXPECT_NE(unread->listeningFailure()->find(said), std::string::npos)
            << *unread->listeningFailure();
        // Forgetting a device it never listed leaves the kept ones kept.
        unread->forget({"Kitchen iPad", secret, std::nullopt, std::nullopt, Kind::phone});
        EXPECT_EQ(secrets.secret(std::string(PhoneReceiving::pairedDevicesAccount)), kept);

        keyring.state = State::kept;
        unread->start(folder / "Drive/Backups/Mine", thisComputer);
        ASSERT_TRUE(waitUntil([&] { return unread->isListening(); }));
        EXPECT_EQ(unread->listeningFailure(), std::nullopt);
        ASSERT_EQ(unread->phones().size(), 1u);
        EXPECT_EQ(unread->phones()[0].secret, secret);
        unread->stop();
        EXPECT_TRUE(settleQueued());
    }
}

// A keyring that hears the reading of the paired devices and never answers it: the
// receiver goes at once all the same, its reading given up.
TEST_F(ReceivingTest, LeavingNeverWaitsForTheKeyring) {
    struct Hanging final : SecretStore {
        void save(const std::string&, const std::string&) override {}
        std::optional<std::string> secret(const std::string&) const override { return {}; }
        void forget(const std::string&) noexcept override {}
        Reading read(const std::string& account) const override {
            return read(account, std::stop_token());
        }
        Reading read(const std::string&, std::stop_token stop) const override {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (!stop.stop_requested() && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return {std::nullopt, Reading::State::notAnswering};
        }
    } hanging;
    auto waiting = std::make_unique<PhoneReceiving>(hanging, clock);
    waiting->start(folder / "Drive/Backups/Mine", thisComputer);
    EXPECT_TRUE(waiting->isStarting());
    EXPECT_TRUE(waiting->isReadingPairedDevices());
    const auto began = std::chrono::steady_clock::now();
    waiting.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
}

// The secrets of another store, given at once; while silent, a save or a removal is heard
// and not answered until it is given up on (or 20 s have passed), as by a keyring whose
// process is stopped, and it then fails. An answered one takes a moment.
class SilentOnSaving final : public SecretStore {
public:
    explicit SilentOnSaving(SecretStore& kept) : kept_(kept) {}
    void save(const std::string& secret, const std::string& account) override {
        save(secret, account, {});
    }
    void save(const std::string& secret, const std::string& account,
              std::stop_token stop) override {
        if (!answers(stop)) throw std::runtime_error("The keyring did not answer.");
        kept_.save(secret, account);
    }
    std::optional<std::string> secret(const std::string& account) const override {
        return kept_.secret(account);
    }
    void forget(const std::string& account) noexcept override { forget(account, {}); }
    void forget(const std::string& account, std::stop_token stop) noexcept override {
        if (answers(stop)) kept_.forget(account);
    }
    std::atomic<bool> silent = false;

private:
    bool answers(const std::stop_token& stop) const {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (silent && !stop.stop_requested() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (silent) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return true;
    }
    SecretStore& kept_;
};

// Saving the paired devices where the keyring does not answer: each change returns at
// once and the list shows it; the saves wait, in the order asked, and once the keyring
// answers it keeps the newest list. A receiver that goes right after a change still has
// it kept; where the keyring never answers, the receiver goes within seconds all the same
// and the list kept before stays whole. A refused save is said.
TEST_F(ReceivingTest, SavingThePairedDevicesNeverHoldsTheWindowAndKeepsTheNewest) {
    const PairedDeviceStore paired(secrets, std::string(PhoneReceiving::pairedDevicesAccount));
    const std::vector<std::uint8_t> drawn(32, 7);
    const SecureBytes secret{std::span<const std::uint8_t>(drawn)};
    const auto names = [&] {
        std::vector<std::string> listed;
        for (const auto& device : paired.load())
            listed.push_back(device.name);
        return listed;
    };
    paired.save({{"Kitchen iPad", secret, Kind::phone},
                 {"Study Mac", secret, Kind::mac},
                 {"Hall iPad", secret, Kind::phone}});
    SilentOnSaving keyring(secrets);
    auto silenced = makeReceiver(&keyring);
    ASSERT_EQ(silenced->phones().size(), 3u);

    keyring.silent = true;
    const auto began = std::chrono::steady_clock::now();
    silenced->forget(silenced->phones()[0]);
    silenced->forget(silenced->phones()[0]);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_LT(took, std::chrono::seconds(1))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    ASSERT_EQ(silenced->phones().size(), 1u);
    EXPECT_GT(silenced->savesPending(), 0u);
    EXPECT_EQ(names().size(), 3u);
    keyring.silent = false;
    ASSERT_TRUE(waitUntil([&] { return silenced->savesPending() == 0; }));
    EXPECT_EQ(names(), std::vector<std::string>{"Hall iPad"});

    // Going right after a change.
    silenced->forget(silenced->phones()[0]);
    silenced.reset();
    EXPECT_TRUE(names().empty());

    // Going with the keyring silent for good.
    paired.save({{"Kitchen iPad", secret, Kind::phone}});
    auto left = makeReceiver(&keyring);
    ASSERT_EQ(left->phones().size(), 1u);
    keyring.silent = true;
    left->forget(left->phones()[0]);
    const auto leaving = std::chrono::steady_clock::now();
    left.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - leaving, std::chrono::seconds(5));
    keyring.silent = false;
    EXPECT_EQ(names(), std::vector<std::string>{"Kitchen iPad"});

    // Refused.
    paired.save({{"Kitchen iPad", secret, Kind::phone}, {"Study Mac", secret, Kind::mac}});
    auto refused = makeReceiver();
    ASSERT_EQ(refused->phones().size(), 2u);
    secrets.setRefusing(true);
    refused->forget(refused->phones()[0]);
    ASSERT_TRUE(waitUntil([&] {
        return refused->lastEvent() && refused->lastEvent()->starts_with(
                                           "This computer could not remember its paired devices: ");
    }));
    secrets.setRefusing(false);
    EXPECT_EQ(names().size(), 2u);
}

TEST_F(ReceivingTest, AListenerThatCannotStartSaysSoAndStaysOff) {
    receiver->serverOptions().listenAddress = asio::ip::make_address("192.0.2.1");
    receiver->start(folder / "Drive/Backups/Mine", thisComputer);
    EXPECT_FALSE(receiver->isListening());
    EXPECT_FALSE(receiver->hasServer());
    ASSERT_TRUE(receiver->lastEvent());
    EXPECT_TRUE(receiver->lastEvent()->starts_with("This computer could not start listening: "))
        << *receiver->lastEvent();
}

}  // namespace
}  // namespace tandrel::testing::receivingTests
