#pragma once
// Receiving backups from paired phones, tablets and other computers. While switched on
// it runs one transfer server that advertises this computer, lets paired devices in
// and gives each a folder of its own beside the open backup ("Tandrel iPhones/<name>"),
// where the device keeps its own repository. It keeps the paired devices in the secret
// store, shows the six-character pairing code and words what the server reports.
//
// The paired devices are read off the window's thread, without a prompt, as every
// secret is: a keyring that is locked or does not answer never holds the window. A
// switch-on waits for that reading and starts with what it found; where the keyring
// gave nothing, the switch-on reads again and, still given nothing, does not start and
// says why, so that no pairing made meanwhile ever replaces the devices it keeps. The
// list is saved off the window's thread too, each save after the ones asked before it;
// saves still queued when the receiver goes are waited for a little, as every keyring
// write of the model is, so that one asked just before quitting is kept.
//
// Each device's folder belongs to its authenticated identity: the name it gave when it
// paired is only shown (the server already cut it short and cleared it of control
// characters), and a device whose folder would be another paired device's is refused.

#include "app/model/central/GuiGate.hpp"
#include "app/model/central/KeyringWrites.hpp"
#include "app/model/central/OffThreadReading.hpp"
#include "app/model/central/TrackedField.hpp"
#include "core/util/Clock.hpp"
#include "core/util/Date.hpp"
#include "platform/crypto/SecureBytes.hpp"
#include "storage/SecretStore.hpp"
#include "transfer/PairedDeviceStore.hpp"
#include "transfer/PairingDesk.hpp"
#include "transfer/TransferServer.hpp"

#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tandrel::model {

class PhoneReceiving final : public QObject {
    Q_OBJECT
public:
    struct Phone {
        std::string name;  // as the device gave it when it paired
        SecureBytes secret;
        std::optional<Date> lastReceived;       // when it last finished sending
        std::optional<std::int64_t> bytesHeld;  // in its folder, measured then
        PairingDesk::Device::Kind kind = PairingDesk::Device::Kind::phone;
        // "phone:" or "mac:" and the name: a phone and a computer may share a name.
        std::string id() const { return PairingDesk::Device::rawValue(kind) + ":" + name; }
        friend bool operator==(const Phone&, const Phone&) = default;
    };

    // The secret-store account of the paired-device list.
    static constexpr std::string_view pairedDevicesAccount = "paired-devices";
    // The folder beside the backup that holds one folder per device.
    static constexpr std::string_view devicesFolder = "Tandrel iPhones";
    // How long a pairing code stays live.
    static constexpr double codeLifetime = 300;

    // Not listening, no code; the paired devices as saved in `secrets` (which must
    // outlive the object) once they are read, shortly after.
    explicit PhoneReceiving(SecretStore& secrets, const Clock& clock = Clock::system(),
                            QObject* parent = nullptr);
    ~PhoneReceiving() override;

    TANDREL_TRACKED(bool, isListening, setIsListening, false)
    // Switched on, and waiting for the paired devices to be read before it listens.
    TANDREL_TRACKED(bool, isStarting, setIsStarting, false)
    TANDREL_TRACKED(std::optional<std::string>, code, setCode, std::nullopt)  // never logged
    TANDREL_TRACKED(std::optional<Date>, codeIssuedAt, setCodeIssuedAt, std::nullopt)
    TANDREL_TRACKED(std::vector<Phone>, phones, setPhones, {})
    TANDREL_TRACKED(std::optional<std::string>, lastEvent, setLastEvent, std::nullopt)
    TANDREL_TRACKED(std::optional<std::string>, folderForPhones, setFolderForPhones, std::nullopt)
    // Why the last switch-on failed to listen; cleared by one that listens. Kept apart
    // from lastEvent, which later sentences replace, so that a failure stays said.
    TANDREL_TRACKED(std::optional<std::string>, listeningFailure, setListeningFailure, std::nullopt)

public:
    // How the server listens and advertises; the real network unless tests set it.
    TransferServer::Options& serverOptions() { return serverOptions_; }

    // Switches receiving on beside the repository at `path`, advertised as `macName`,
    // once the paired devices are read (at once when they are). Nothing while a server
    // runs or for an empty path.
    void start(const std::string& path, const std::string& macName);
    // Switches receiving off; the devices and the last sentence stay.
    void stop();
    bool hasServer() const { return server_ != nullptr; }
    // Whether the paired devices have been read from the secret store, and whether a
    // reading of them is under way.
    bool pairedDevicesRead() const { return pairedRead_; }
    bool isReadingPairedDevices() const { return reading_.isReading(); }
    // How many saves of the paired devices have not ended yet.
    std::size_t savesPending() const { return saving_.pending(); }
    // A new pairing code issued at `now`, replacing any earlier one; nothing while off.
    void offerCode(Date now);
    bool codeIsLive(Date now) const;
    // "about 4 minutes left", "less than a minute left"; nothing once the code is spent.
    std::optional<std::string> codeTimeLeft(Date now) const;
    // Unpairs the device and closes its open connections.
    void forget(const Phone& phone);
    // Applies one event of the server; they arrive here one at a time on this thread.
    void record(const TransferServer::Event& event);

    // Six symbols of the pairing alphabet from the secure random source, unbiased.
    static std::string newCode();
    // "/" and ":" become "-", blanks trimmed; "iPhone" for what would name no folder.
    static std::string safeFolderName(std::string_view name);
    // The bytes in the device's folder below `folder`; nothing without a folder.
    static std::optional<std::int64_t> bytesHeld(const std::string& name,
                                                 const std::optional<std::string>& folder);

Q_SIGNALS:
    void isListeningChanged();
    void isStartingChanged();
    void codeChanged();
    void codeIssuedAtChanged();
    void phonesChanged();
    void lastEventChanged();
    void folderForPhonesChanged();
    void listeningFailureChanged();

private:
    void readPairedDevices();
    void pairedDevicesAnswered(const PairedDeviceStore::Reading& reading);
    void startNow(const std::string& path, const std::string& macName);
    void remember();
    void rebuildPhones();
    // The server's devices, as the folder factory sees them.
    void shareDevices();

    struct Relay;
    struct Folders;
    const Clock& clock_;
    PairedDeviceStore store_;
    TransferServer::Options serverOptions_;
    std::shared_ptr<Folders> folders_;
    std::shared_ptr<Relay> relay_;
    std::unique_ptr<TransferServer> server_;
    bool pairedRead_ = false;
    // The switch-on waiting for the paired devices: the backup's path and this
    // computer's name.
    std::optional<std::pair<std::string, std::string>> startAsked_;
    // Asked to stop as the receiver goes, so that leaving never waits on the keyring.
    std::stop_source leaving_;
    OffThreadReading<PairedDeviceStore::Reading> reading_;
    // Where a failed save says so; closed as the receiver goes, before the saves still
    // queued are waited for, so that none of them waits on this thread.
    GuiGate savedGate_;
    KeyringWrites saving_;
};

}  // namespace tandrel::model
