// The receiving section of the location pane, driven through its widgets over an open
// backup: switching receiving on and off, the pairing code's life on the model's tick,
// the paired devices with "Forget", a listener that cannot start, and a real pairing
// over the loopback address from the project's own client.

#include "app/tests/support/SectionFixture.hpp"
#include "app/ui/panes/locations/ReceivingSection.hpp"
#include "app/ui/widgets/Look.hpp"
#include "core/model/ReceivedBackup.hpp"
#include "transfer/PairedComputer.hpp"
#include "transfer/TransferClient.hpp"
#include "transfer/testing/DrivenAlarms.hpp"
#include "transfer/testing/InProcessDiscovery.hpp"

#include <QCheckBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace tandrel::testing::receivingSectionTests {
namespace {

using model::PhoneReceiving;
using views::ReceivingSection;
using Kind = PairingDesk::Device::Kind;

// The section is given this name for the computer, and the pairing test searches for the same
// name. The two must agree for the client to find the listener.
const std::string thisComputer = "Study Computer";

class ReceivingSectionTest : public SectionTest {
protected:
    void SetUp() override {
        SectionTest::SetUp();
        // A reference into the model, so these settings reach the server it starts. They are in
        // place before a test can switch receiving on.
        auto& options = model->phones().serverOptions();
        // Listening on loopback keeps the tests off the network.
        options.listenAddress = asio::ip::address_v4::loopback();
        options.discovery = discovery;
        options.alarms = alarms;
        // The server gets a pointer, not a copy, so the clock has to outlive it. TearDown stops
        // the server before anything else.
        options.clock = &clock;
        // The server judges a code by its own clock, which the tick follows.
        model->setTick(clock.now());
    }
    void TearDown() override {
        // The order matters: the server stops first so that it queues nothing more, then the
        // widgets go while the model they show still exists, then what was already queued is
        // delivered, and only then does the base class take down the rest.
        model->phones().stop();
        frame.reset();
        // What the server queued before it stopped arrives before the model goes.
        EXPECT_TRUE(settleQueued());
        SectionTest::TearDown();
    }
    ReceivingSection* section(int width = 760) {
        return show(new ReceivingSection(*model, [] { return thisComputer; }), width);
    }
    QCheckBox* toggle() const { return find<QCheckBox>("receivingToggle"); }
    // Switches receiving on and waits until the listener has started and said so: its
    // first sentence comes from the server's own thread, queued after the switch.
    void switchOn() {
        // An ASSERT that fails in here returns from this helper alone, and the calling test runs
        // on to its next line.
        toggle()->click();
        ASSERT_TRUE(settleUntil([&] {
            const auto& said = model->phones().lastEvent();
            // There may be no event yet, so its presence is tested before its text. The port is
            // left out of the comparison because it can differ between runs.
            return said && said->starts_with("Listening on port ");
        })) << model->phones().lastEvent().value_or("");
        ASSERT_TRUE(model->phones().isListening());
    }
    void tickBy(double seconds) {
        // Steps add up, since each counts from the current tick, and a negative one turns the tick
        // back.
        model->setTick(model->tick().addingTimeInterval(seconds));
        settle();
    }
    static PhoneReceiving::Phone device(const std::string& name, Kind kind) {
        // The date and the size held are left unset, which stands for a device that has sent
        // nothing yet. A test that needs them fills them in.
        PhoneReceiving::Phone phone;
        phone.name = name;
        phone.kind = kind;
        phone.secret = SecureBytes(std::vector<std::uint8_t>(32, 7));
        return phone;
    }
    // What shows under the description, by name, in order.
    QStringList partsShown() const {
        // A name is listed once however many widgets carry it, so two paired devices still give
        // one "pairedDevice". The order is that of the list below, not of positions on screen.
        QStringList names;
        for (const char* name :
             {"codePanel", "pairDeviceButton", "pairedDevice", "storingCannotDo", "receivingEvent"})
            if (showing(name)) names << QString::fromLatin1(name);
        return names;
    }

    // Shared with the server through its options. The pairing test gives the same object to its
    // client, which is how the two meet inside one process.
    std::shared_ptr<InProcessDiscovery> discovery = std::make_shared<InProcessDiscovery>();
    std::shared_ptr<DrivenAlarms> alarms = std::make_shared<DrivenAlarms>();
};

TEST_F(ReceivingSectionTest, WhileOffOnlyTheHeaderAndDescriptionShow) {
    // A device and an event are put in place first, so the empty list of parts shows that they are
    // held back while receiving is off, not that there was nothing to show.
    model->phones().setPhones({device("Ann's iPhone", Kind::phone)});
    model->phones().setLastEvent("Ann's iPhone finished sending.");
    section();
    EXPECT_EQ(text("receivingTitle"), QStringLiteral("From another device"));
    EXPECT_EQ(toggle()->accessibleName(), QStringLiteral("From another device"));
    EXPECT_TRUE(toggle()->text().isEmpty());
    EXPECT_FALSE(toggle()->isChecked());
    EXPECT_TRUE(showing("receivingDescription"));
    EXPECT_TRUE(partsShown().isEmpty());
}

TEST_F(ReceivingSectionTest, ACodeLivesFiveMinutesOfTheModelsTick) {
    // The section has to be shown before switchOn(), which clicks its check box.
    section();
    switchOn();
    EXPECT_TRUE(toggle()->isChecked());
    EXPECT_EQ(partsShown(),
              (QStringList{QStringLiteral("pairDeviceButton"), QStringLiteral("receivingEvent")}));
    click("pairDeviceButton");
    ASSERT_TRUE(model->phones().code());
    EXPECT_EQ(text("pairingCode"), QString::fromStdString(*model->phones().code()));
    EXPECT_FALSE(showing("pairDeviceButton"));
    const auto sentence = [](const char* left) {
        return QStringLiteral(
                   "Type this into Tandrel on the other device. It works once, and "
                   "this one has %1.")
            .arg(QString::fromLatin1(left));
    };
    EXPECT_EQ(text("codeTimeLeft"), sentence("about 5 minutes left"));
    picture(QStringLiteral("receiving-code"));
    // Each step adds to those before it. From 300 seconds, 60 leaves 240 (about 4 minutes), 120
    // leaves 120 (about 2), 60 leaves 60, 59 leaves 1, and the last second leaves 0.
    struct Step {
        double seconds;
        const char* left;  // nothing: the button again
    };
    // The two edges are deliberate steps: exactly 60 seconds left already reads "less than a
    // minute", and at exactly 0 the code is gone, not a tick later.
    for (const Step& step : std::vector<Step>{{60, "about 4 minutes left"},
                                              {120, "about 2 minutes left"},
                                              {60, "less than a minute left"},
                                              {59, "less than a minute left"},
                                              {1, nullptr}}) {
        tickBy(step.seconds);
        if (step.left) {
            EXPECT_EQ(text("codeTimeLeft"), sentence(step.left)) << step.seconds;
        } else {
            EXPECT_FALSE(showing("codePanel"));
            EXPECT_TRUE(showing("pairDeviceButton"));
        }
    }
    // A clock set back before the code's issue does not make it live.
    click("pairDeviceButton");
    // This code is issued with the tick at 300 seconds, and the step back puts the tick at 240,
    // before the issue. A test of elapsed time against the limit alone would see -60 and keep the
    // code alive.
    EXPECT_TRUE(showing("codePanel"));
    tickBy(-60);
    EXPECT_TRUE(showing("pairDeviceButton"));
    // Switching off takes every part away at once.
    toggle()->click();
    settle();
    EXPECT_FALSE(model->phones().isListening());
    EXPECT_TRUE(partsShown().isEmpty());
}

TEST_F(ReceivingSectionTest, EachDeviceShowsItsSymbolAndForgetTakesOnlyThatOne) {
    section();
    switchOn();
    // The sentence on what this computer cannot do appears only once a device is paired.
    EXPECT_FALSE(showing("storingCannotDo"));
    PhoneReceiving::Phone phone = device("Ann", Kind::phone);
    // Three hours before the tick. The expected sentence below is worked out from the same tick,
    // so the result does not depend on the real time.
    phone.lastReceived = model->tick().addingTimeInterval(-3 * 3600);
    phone.bytesHeld = 1'200'000'000;
    // Two devices share the name Ann and differ in kind, so anything that tells devices apart by
    // name alone would mix them up. The third name carries markup.
    model->phones().setPhones(
        {phone, device("Ann", Kind::mac), device("<b>Bold</b>", Kind::phone)});
    settle();
    QStringList symbols;
    for (const QLabel* mark : all<QLabel>("deviceSymbol"))
        symbols << mark->property("symbol").toString();
    EXPECT_EQ(symbols, (QStringList{QStringLiteral("iphone"), QStringLiteral("desktopcomputer"),
                                    QStringLiteral("iphone")}));
    EXPECT_EQ(texts("deviceName"), (QStringList{QStringLiteral("Ann"), QStringLiteral("Ann"),
                                                QStringLiteral("<b>Bold</b>")}));
    // Names are shown as plain text. With Qt's automatic detection the third one would be drawn in
    // bold and lose its tags.
    EXPECT_EQ(find<QLabel>("deviceName")->textFormat(), Qt::PlainText);
    EXPECT_EQ(texts("deviceSentence")[0], QString::fromStdString(ReceivedBackup::sentence(
                                              phone.lastReceived, phone.bytesHeld, model->tick())));
    // With neither a date nor a size, the sentence must be the one for a device that has sent
    // nothing, and take nothing from the row above.
    EXPECT_EQ(texts("deviceSentence")[1], QString::fromStdString(ReceivedBackup::sentence(
                                              std::nullopt, std::nullopt, model->tick())));
    EXPECT_EQ(text("storingCannotDo"),
              QString::fromStdString(ReceivedBackup::whatTheStoringComputerCannotDo()));
    picture(QStringLiteral("receiving-devices"));
    resize(300);
    picture(QStringLiteral("receiving-devices-narrow"));

    // Index 1 is the computer called Ann. The identifiers that remain begin with the kind, so
    // "phone:Ann" survives although its namesake was forgotten.
    all<QPushButton>("forgetDeviceButton")[1]->click();
    settle();
    ASSERT_EQ(model->phones().phones().size(), 2u);
    EXPECT_EQ(model->phones().phones()[0].id(), "phone:Ann");
    EXPECT_EQ(model->phones().phones()[1].id(), "phone:<b>Bold</b>");
}

TEST_F(ReceivingSectionTest, AListenerThatCannotStartFallsBackOffAndSaysWhy) {
    // This address is reserved for documentation and belongs to no interface here, so binding the
    // listener to it fails.
    model->phones().serverOptions().listenAddress = asio::ip::make_address("192.0.2.1");
    section();
    // The wait that follows is for the end of starting, not for listening, which never comes about
    // in this case.
    toggle()->click();
    // The switch-on waits for the paired devices, read off the window's thread.
    ASSERT_TRUE(settleUntil([&] { return !model->phones().isStarting(); }));
    settle();
    EXPECT_FALSE(model->phones().isListening());
    // The check box follows what really happened, not the click, so it goes back to off by itself.
    EXPECT_FALSE(toggle()->isChecked());
    // The failure is the one sentence shown while receiving is off. An ordinary last event stays
    // hidden in that state.
    EXPECT_EQ(partsShown(), QStringList{QStringLiteral("receivingEvent")});
    EXPECT_TRUE(text("receivingEvent")
                    .startsWith(QStringLiteral("This computer could not start listening: ")));
    EXPECT_EQ(find<QLabel>("receivingEvent")->palette().color(QPalette::WindowText),
              views::attentionColour());
    picture(QStringLiteral("receiving-failed"));
    // The model keeps the failure itself: a later sentence replaces the last event, not
    // what is said of the failure, and is not shown while off.
    const QString failure = text("receivingEvent");
    // The sentence on screen is compared with the model's own record of the failure, which is
    // separate from the last event changed next.
    EXPECT_EQ(model->phones().listeningFailure(), failure.toStdString());
    model->phones().setLastEvent("Ann's iPhone finished sending.");
    settle();
    EXPECT_EQ(partsShown(), QStringList{QStringLiteral("receivingEvent")});
    EXPECT_EQ(text("receivingEvent"), failure);
    // A switch-on that listens clears it.
    model->phones().serverOptions().listenAddress = asio::ip::address_v4::loopback();
    // The failed start left the box unchecked, so this click switches on again, now with the
    // loopback address.
    toggle()->click();
    settle();
    ASSERT_TRUE(model->phones().isListening());
    EXPECT_EQ(model->phones().listeningFailure(), std::nullopt);
    // Switching off by hand is not a failure, so no sentence is left behind.
    toggle()->click();
    settle();
    EXPECT_FALSE(model->phones().isListening());
    EXPECT_TRUE(partsShown().isEmpty());
}

TEST_F(ReceivingSectionTest, ADevicePairedOverLoopbackShowsWithItsLastEventAndForgetShutsItOut) {
    section();
    switchOn();
    click("pairDeviceButton");
    // The code is read off the screen, as a person would read it, so the text shown must be
    // exactly what the server accepts.
    const std::string code = text("pairingCode").toStdString();
    TransferClient client{discovery};
    // The search gets up to a minute and may come back empty, so it is checked before it is
    // dereferenced.
    const auto found = PairedComputer::find(thisComputer, client, std::chrono::minutes(1));
    ASSERT_TRUE(found);
    auto paired = client.pair(*found, code, "Kitchen iPad", Kind::phone);
    paired.link->close();
    // The pairing is complete for the client before the model has heard of it, so the device is
    // waited for, not expected at once.
    ASSERT_TRUE(waitUntil([&] { return model->phones().phones().size() == 1; }));
    settle();
    EXPECT_EQ(texts("deviceName"), QStringList{QStringLiteral("Kitchen iPad")});
    EXPECT_FALSE(showing("codePanel")) << "a used code leaves at once";
    EXPECT_TRUE(showing("pairDeviceButton"));
    ASSERT_TRUE(model->phones().lastEvent());
    EXPECT_EQ(text("receivingEvent"), QString::fromStdString(*model->phones().lastEvent()));
    picture(QStringLiteral("receiving-paired"));

    click("forgetDeviceButton");
    EXPECT_TRUE(model->phones().phones().empty());
    EXPECT_FALSE(showing("pairedDevice"));
    // The client still has the secret it was given and the listener is still on, so what makes
    // this connection fail is that the device was forgotten.
    EXPECT_THROW(client.connect(*found, paired.secret.span()), std::exception);
}

}  // namespace
}  // namespace tandrel::testing::receivingSectionTests
