/*
 * Draws the switch for receiving backups and, while the model is listening, the pairing code or
 * its button and the paired devices. A click on the switch runs `setReceiving`, which starts or
 * stops the model's receiving and redraws; the model's signals and its tick redraw too. Each
 * drawing reads the model anew, so what the switch shows is the model's state and not the last
 * click. Whether a code is still live, how long it has left and how long ago a device sent
 * something are all measured against the tick.
 */
#include "app/ui/panes/locations/ReceivingSection.hpp"

#include "app/model/central/ProtectionModel.hpp"
#include "app/platform/ComputerName.hpp"
#include "app/ui/panes/overview/OverviewStatus.hpp"
#include "app/ui/widgets/Buttons.hpp"
#include "app/ui/widgets/Labels.hpp"
#include "app/ui/widgets/Look.hpp"
#include "app/ui/widgets/RoundedPanel.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/widgets/Text.hpp"
#include "core/model/ReceivedBackup.hpp"
#include "core/wording/LocalizedText.hpp"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace tandrel::views {
namespace {

using Model = model::ProtectionModel;
using Phone = model::PhoneReceiving::Phone;

// `now` comes from the caller, so that the devices in one drawing are measured against the same
// moment.
QWidget* deviceBlock(model::PhoneReceiving& phones, const Phone& phone, Date now) {
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("pairedDevice"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    // Only the `mac` kind gets the computer's symbol; any other kind is drawn as a phone.
    const bool computer = phone.kind == PairingDesk::Device::Kind::mac;
    QLabel* mark = symbolLabel(computer ? "desktopcomputer" : "iphone", 14, secondaryColour());
    mark->setObjectName(QStringLiteral("deviceSymbol"));
    mark->setProperty("symbol", QString::fromLatin1(computer ? "desktopcomputer" : "iphone"));
    row->addWidget(mark, 0, Qt::AlignVCenter);
    auto* name = new Sentence(qt(phone.name), FontRole::callout);
    name->setObjectName(QStringLiteral("deviceName"));
    row->addWidget(name, 1, Qt::AlignVCenter);
    auto* forget = smallButton(fixedText("Forget"), "forgetDeviceButton");
    forget->setAccessibleName(qt(localized("Forget %@", {phone.name})));
    // `phone` is captured by value because the parameter refers to an element of the model's list,
    // which may have changed before the click.
    QObject::connect(forget, &QPushButton::clicked, &phones,
                     [&phones, phone] { phones.forget(phone); });
    row->addWidget(forget, 0, Qt::AlignVCenter);
    column->addLayout(row);
    auto* sent =
        new Sentence(qt(ReceivedBackup::sentence(phone.lastReceived, phone.bytesHeld, now)),
                     FontRole::caption, secondaryColour());
    sent->setObjectName(QStringLiteral("deviceSentence"));
    column->addWidget(sent);
    return block;
}

}  // namespace

std::string ReceivingSection::hostName() {
    return qtplatform::ComputerName::orThisComputer();
}

// `computerName` is only stored here. It is called at each switching on, so a name that changes in
// between is picked up by the next start.
ReceivingSection::ReceivingSection(Model& model, std::function<std::string()> computerName,
                                   QWidget* parent)
    : RedrawnColumn(
          8, [this](QVBoxLayout* column) { draw(column); }, parent),
      model_(model),
      computerName_(std::move(computerName)) {
    setObjectName(QStringLiteral("phoneSection"));
    model::PhoneReceiving& phones = model_.phones();
    using P = model::PhoneReceiving;
    for (auto signal :
         {&P::isListeningChanged, &P::isStartingChanged, &P::codeChanged, &P::codeIssuedAtChanged,
          &P::phonesChanged, &P::lastEventChanged, &P::listeningFailureChanged})
        connect(&phones, signal, this, &ReceivingSection::redraw);
    // The code's time left and the devices' sentences move on with the model's tick.
    connect(&model_, &Model::tickChanged, this, &ReceivingSection::redraw);
    drawNow();
}

// The switch's handler. An empty `computerName_` would throw when called, so the host's name steps
// in for a caller that passed an empty function in place of the default.
void ReceivingSection::setReceiving(bool on) {
    model::PhoneReceiving& phones = model_.phones();
    if (on) {
        phones.start(model_.repositoryPath(), computerName_ ? computerName_() : hostName());
    } else {
        phones.stop();
    }
    // A start that failed changes nothing the switch hears of: it must fall back itself.
    redraw();
}

// Needs a code to be there, as it dereferences `code()` unchecked; `draw` tests for one before
// calling it.
QWidget* ReceivingSection::codePanel() {
    model::PhoneReceiving& phones = model_.phones();
    auto* panel = new RoundedPanel(controlBackground(), {}, 8);
    panel->setObjectName(QStringLiteral("codePanel"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(4);
    auto* code = new QLabel(qt(*phones.code()));
    code->setObjectName(QStringLiteral("pairingCode"));
    code->setTextFormat(Qt::PlainText);
    // Takes the family from the system's fixed-width font and only the size from the title role,
    // so the code's characters line up and still read as large as a title.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(roleFont(FontRole::title2).pointSizeF());
    code->setFont(mono);
    code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(code);
    // The time left ends the sentence. With nothing left to tell, "expired" fills the gap, and the
    // text closes with "this one has expired."
    const auto left = phones.codeTimeLeft(model_.tick());
    auto* timeLeft = new Sentence(
        qt(localized(
            "Type this into Tandrel on the other device. It works once, and this one has %@.",
            {left ? *left : localized("expired")})),
        FontRole::caption, secondaryColour());
    timeLeft->setObjectName(QStringLiteral("codeTimeLeft"));
    column->addWidget(timeLeft);
    return panel;
}

void ReceivingSection::draw(QVBoxLayout* column) {
    model::PhoneReceiving& phones = model_.phones();
    // One reading of the tick serves the whole drawing, both for the choice between code and
    // button and for the devices' sentences.
    const Date now = model_.tick();
    const bool listening = phones.isListening();

    auto* header = new QHBoxLayout;
    auto* title = new Sentence(fixedText("From another device"), FontRole::headline);
    title->setObjectName(QStringLiteral("receivingTitle"));
    header->addWidget(title, 1, Qt::AlignVCenter);
    auto* toggle = new QCheckBox;
    toggle->setObjectName(QStringLiteral("receivingToggle"));
    toggle->setAccessibleName(fixedText("From another device"));
    // On while it waits for the paired devices: the switch is not undone under the hand.
    toggle->setChecked(listening || phones.isStarting());
    // Connected only after `setChecked`, which emits `toggled` when it changes the box. The other
    // way round, drawing a switch that is on would call `setReceiving(true)` and start receiving
    // again.
    connect(toggle, &QCheckBox::toggled, this, &ReceivingSection::setReceiving);
    header->addWidget(toggle, 0, Qt::AlignVCenter);
    column->addLayout(header);

    auto* description = new Sentence(
        fixedText("An iPhone, an iPad or another computer can send a backup here, and this "
                  "computer puts it on the drive it is already using. This computer never gets "
                  "the key to that backup, so it cannot read what it stores."),
        FontRole::callout, secondaryColour());
    description->setObjectName(QStringLiteral("receivingDescription"));
    column->addWidget(description);

    const auto& event = phones.lastEvent();
    // Off ends the drawing here, after the title, the description and perhaps a failure. The same
    // holds while receiving is starting: the switch already shows on, but code and devices wait
    // until the model listens.
    if (!listening) {
        // A failure to switch on must not read as nothing: its sentence stays while off.
        if (const auto& failed = phones.listeningFailure()) {
            auto* failure = new Sentence(qt(*failed), FontRole::caption, attentionColour());
            // The last event further down has the same object name. The two never appear together,
            // as this branch returns before it.
            failure->setObjectName(QStringLiteral("receivingEvent"));
            column->addWidget(failure);
        }
        return;
    }
    // A code may still be held after its time is up; it then counts as none, and the button to ask
    // for a new one takes the panel's place.
    if (phones.code() && phones.codeIsLive(now)) {
        column->addWidget(codePanel());
    } else {
        auto* pair = new QPushButton(fixedText("Pair a Device"));
        pair->setObjectName(QStringLiteral("pairDeviceButton"));
        // In a dialog, an auto-default button could be pressed by Enter from another field;
        // pairing should take a click on the button itself.
        pair->setAutoDefault(false);
        connect(pair, &QPushButton::clicked, &model_, [this] { model_.pairDevice(); });
        column->addWidget(pair, 0, Qt::AlignLeft);
    }
    for (const Phone& phone : phones.phones())
        column->addWidget(deviceBlock(phones, phone, now));
    // Said once below the devices rather than with each, and left out while none is paired.
    if (!phones.phones().empty()) {
        auto* cannot = new Sentence(qt(ReceivedBackup::whatTheStoringComputerCannotDo()),
                                    FontRole::caption, secondaryColour());
        cannot->setObjectName(QStringLiteral("storingCannotDo"));
        column->addWidget(cannot);
    }
    if (event) {
        auto* last = new Sentence(qt(*event), FontRole::caption, secondaryColour());
        last->setObjectName(QStringLiteral("receivingEvent"));
        column->addWidget(last);
    }
}

}  // namespace tandrel::views
