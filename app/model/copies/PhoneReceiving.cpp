// Receiving device backups: the transfer server's life, the folder factory keyed by the
// device's identity, pairing codes, and one sentence per server event.

#include "app/model/copies/PhoneReceiving.hpp"

#include "core/wording/InnerSentence.hpp"
#include "core/wording/LocalizedText.hpp"
#include "platform/files/FolderBytes.hpp"
#include "platform/random/SecureRandom.hpp"
#include "storage/LocalFolderDestination.hpp"
#include "transfer/AvahiDiscovery.hpp"
#include "transfer/phone/Pairing.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>

namespace tandrel::model {
namespace {

// The folder a device's files go into, refused when another paired device would share it.
class FolderTaken : public std::runtime_error {
public:
    // Thrown by the folder factory before it makes any directory, so a refused device leaves
    // nothing on disk. The sentence names the device that was refused, not the one it clashes
    // with.
    explicit FolderTaken(const std::string& name)
        : std::runtime_error(localized(
              "%@ cannot send here, because another paired device keeps its backups under the "
              "same name.",
              {name})) {}
};

// The paired device (another than `device`) whose folder `device` would share.
std::optional<PairingDesk::Device> sharingWith(const PairingDesk::Device& device,
                                               const std::vector<PairingDesk::Device>& devices) {
    // Names are compared as the folders they turn into, not as they were given: "A/B" and "A:B"
    // both become "A-B" and so clash. The device's own record in the list is passed over by its
    // id.
    const std::string folder = PhoneReceiving::safeFolderName(device.name);
    const std::string id = device.id();
    for (const auto& other : devices)
        if (other.id() != id && PhoneReceiving::safeFolderName(other.name) == folder) return other;
    return std::nullopt;
}

}  // namespace

// Hands the server's events to the receiver's thread while the receiver lives.
struct PhoneReceiving::Relay {
    // Held both while an event is posted and while the destructor clears the pointer, so the
    // receiver cannot go between the null check and the post.
    std::mutex mutex;
    PhoneReceiving* receiver = nullptr;
};

// The paired devices as the folder factory reads them, off the receiver's thread.
struct PhoneReceiving::Folders {
    // shareDevices writes the list on the receiver's thread while the factory reads it on others,
    // so both take this lock.
    std::mutex mutex;
    std::vector<PairingDesk::Device> devices;
};

// The reading gets its own copy of the store and a stop token, and nothing of this object.
// leaving_ has to stay declared before reading_, because its token is taken here while the members
// are being built.
PhoneReceiving::PhoneReceiving(SecretStore& secrets, const Clock& clock, QObject* parent)
    : QObject(parent),
      clock_(clock),
      store_(secrets, std::string(pairedDevicesAccount)),
      folders_(std::make_shared<Folders>()),
      relay_(std::make_shared<Relay>()),
      reading_([store = store_, stop = leaving_.get_token()] { return store.read(stop); },
               {{}, SecretStore::Reading::State::notAnswering}) {
    relay_->receiver = this;
    readPairedDevices();
}

// The relay is cut first, so no server event can be queued to an object being torn down. The
// members then go in reverse order of declaration: saving_ before savedGate_, which a running save
// may still call, and reading_ before leaving_.
PhoneReceiving::~PhoneReceiving() {
    {
        std::scoped_lock lock(relay_->mutex);
        relay_->receiver = nullptr;
    }
    if (server_) server_->setOnEvent(nullptr);
    // A reading still waiting on the keyring gives up now; it is joined as it goes.
    leaving_.request_stop();
    savedGate_.close();
}

void PhoneReceiving::readPairedDevices() {
    // A switch-on that comes during a reading starts no second one. It waits in startAsked_, and
    // the answer already on its way serves it.
    if (reading_.isReading()) return;
    reading_.ask(
        [this](const PairedDeviceStore::Reading& reading) { pairedDevicesAnswered(reading); });
}

void PhoneReceiving::pairedDevicesAnswered(const PairedDeviceStore::Reading& reading) {
    if (!reading.isRead()) {
        // A failed reading that no switch-on waits for passes in silence. pairedRead_ stays false,
        // so the next start asks the keyring again.
        if (!startAsked_) return;
        // Listening without them would let a new pairing replace the devices kept.
        startAsked_.reset();
        setIsStarting(false);
        const std::string failure =
            reading.state == SecretStore::Reading::State::locked
                ? localized(
                      "This computer could not start listening, because the keyring is locked "
                      "and the paired devices kept there could not be read. Unlock the keyring, "
                      "then switch this on again.")
                : localized(
                      "This computer could not start listening, because the keyring does not "
                      "answer and the paired devices kept there cannot be read now. Switch this "
                      "on again in a moment.");
        setListeningFailure(failure);
        setLastEvent(failure);
        return;
    }
    // Only the first successful reading is merged. A later one must not overwrite phones_, which
    // pairing or forgetting may have changed since.
    if (!pairedRead_) {
        pairedRead_ = true;
        // In stored order, then any device this run came to know meanwhile.
        std::vector<Phone> loaded;
        for (const auto& device : reading.devices)
            loaded.push_back({device.name, device.secret, std::nullopt, std::nullopt, device.kind});
        // The stored record wins where both lists have an id: stored A, B and known B, C give A,
        // B, C, with B's secret as stored.
        for (const Phone& known : phones_)
            if (std::none_of(loaded.begin(), loaded.end(),
                             [&](const Phone& phone) { return phone.id() == known.id(); }))
                loaded.push_back(known);
        setPhones(std::move(loaded));
    }
    // Emptied as it is taken, so one request starts one server. This comes after the merge because
    // startNow hands phones_ to the server.
    if (const auto asked = std::exchange(startAsked_, std::nullopt)) {
        setIsStarting(false);
        startNow(asked->first, asked->second);
    }
}

// While a server runs its list counts, as it learns of a pairing before phones_ does. The list is
// built before the lock is taken, so the factory waits for no more than a move.
void PhoneReceiving::shareDevices() {
    std::vector<PairingDesk::Device> devices;
    if (server_) {
        devices = server_->pairedDevices();
    } else {
        for (const auto& phone : phones_)
            devices.push_back({phone.name, phone.secret, phone.kind});
    }
    std::scoped_lock lock(folders_->mutex);
    folders_->devices = std::move(devices);
}

void PhoneReceiving::start(const std::string& path, const std::string& macName) {
    if (server_ || path.empty()) return;
    if (!pairedRead_) {
        // A second switch-on before the answer replaces the first, so the latest path and name are
        // the ones used.
        startAsked_.emplace(path, macName);
        setIsStarting(true);
        readPairedDevices();
        return;
    }
    startNow(path, macName);
}

// Needs the paired devices read and no server running; start and pairedDevicesAnswered see to the
// first. server_ is set only once listening has succeeded, so a failure leaves it empty and start
// can be tried again.
void PhoneReceiving::startNow(const std::string& path, const std::string& macName) {
    std::filesystem::path beside = std::filesystem::path(path);
    // The last test ends the loop at "/", which is its own parent and would otherwise repeat
    // forever.
    while (beside.has_filename() == false && beside.has_parent_path() &&
           beside.parent_path() != beside)
        beside = beside.parent_path();  // "/a/b/" names the folder b
    // "/home/ann/backup/" is first cut to "/home/ann/backup", and the devices' folder becomes
    // "/home/ann/Tandrel iPhones", a sibling of the backup and not a part of it.
    const std::string folder = (beside.parent_path() / std::string(devicesFolder)).string();
    setFolderForPhones(folder);

    std::vector<PairingDesk::Device> devices;
    for (const auto& phone : phones_)
        devices.push_back({phone.name, phone.secret, phone.kind});
    // Called off this thread for every connection that proved who it is: the folder
    // follows the device's paired record, never a name sent with the connection.
    auto factory = [folders = folders_, folder](const PairingDesk::Device& device) {
        {
            // The lock ends with this block, so making directories on a slow disk does not hold up
            // shareDevices. A newcomer whose pairing is still queued for record is not listed yet,
            // but a listed device with the same folder name still stops it.
            std::scoped_lock lock(folders->mutex);
            if (sharingWith(device, folders->devices)) throw FolderTaken(device.name);
        }
        const std::string root = folder + "/" + safeFolderName(device.name);
        std::filesystem::create_directories(root);
        return std::shared_ptr<Destination>(std::make_shared<LocalFolderDestination>(
            DestinationID(UUID::random()), DestinationKind::localFolder(), root, std::nullopt,
            LocalFolderDestination::Preparation::preparing));
    };
    // A copy, so the default discovery filled in below never ends up in serverOptions_.
    auto options = serverOptions_;
    if (!options.discovery) options.discovery = std::make_shared<AvahiDiscovery>();
    auto server = std::make_unique<TransferServer>(devices, options, std::move(factory));
    // Set before the server starts, so events raised during the start are not lost. The handler
    // holds the relay and not this object, so it may outlive the receiver.
    server->setOnEvent([relay = relay_](const TransferServer::Event& event) {
        std::scoped_lock lock(relay->mutex);
        if (!relay->receiver) return;
        // Queued to the receiver's thread; dropped by Qt if the receiver goes first.
        QMetaObject::invokeMethod(
            relay->receiver, [receiver = relay->receiver, event] { receiver->record(event); },
            Qt::QueuedConnection);
    });
    try {
        server->start(macName);
    } catch (const std::exception& error) {
        // The handler goes first, so that ending this server, which happens on return, queues
        // nothing that would replace the failure sentence.
        server->setOnEvent(nullptr);
        const std::string failure =
            localized("This computer could not start listening: %@", {std::string(error.what())});
        setListeningFailure(failure);
        setLastEvent(failure);
        return;
    }
    server_ = std::move(server);
    // Has to follow the move into server_, since shareDevices takes the server's own list only
    // when there is one.
    shareDevices();
    setListeningFailure(std::nullopt);
    setIsListening(true);
}

// Also drops a switch-on still waiting for the keyring; otherwise its answer would start a server
// after the user had switched off.
void PhoneReceiving::stop() {
    startAsked_.reset();
    setIsStarting(false);
    if (server_) server_->stop();
    server_.reset();
    setIsListening(false);
    setCode(std::nullopt);
    setCodeIssuedAt(std::nullopt);
}

void PhoneReceiving::offerCode(Date now) {
    if (!server_) return;
    const std::string made = newCode();
    server_->offerPairing(made, now);
    setCode(made);
    setCodeIssuedAt(now);
}

bool PhoneReceiving::codeIsLive(Date now) const {
    if (!codeIssuedAt_) return false;
    const double age =
        now.timeIntervalSinceReferenceDate - codeIssuedAt_->timeIntervalSinceReferenceDate;
    // Live from the moment of issue up to, but not including, 300 seconds: issued at 1000, it is
    // live at 1299 and spent at 1300. A negative age, after the clock was set back, counts as
    // spent.
    return age >= 0 && age < codeLifetime;
}

std::optional<std::string> PhoneReceiving::codeTimeLeft(Date now) const {
    if (!codeIssuedAt_) return std::nullopt;
    const auto minutes = Pairing::minutesLeft(*codeIssuedAt_, now);
    if (!minutes) return std::nullopt;
    // A count of one takes the last wording, so the plural sentence starts at two.
    if (*minutes > 1)
        return localized("about %lld minutes left", {static_cast<std::int64_t>(*minutes)});
    return localized("less than a minute left");
}

// The server forgets first, because shareDevices then reads its list. phones_ is changed before
// remember, which saves what phones_ holds.
void PhoneReceiving::forget(const Phone& phone) {
    if (server_) server_->forget({phone.name, phone.secret, phone.kind});
    // Edited as a copy, since `phone` may refer to an element of phones_ itself. Matching is by
    // id, so a caller's older copy with another date or size still finds its entry.
    auto list = phones_;
    std::erase_if(list, [&](const Phone& listed) { return listed.id() == phone.id(); });
    setPhones(std::move(list));
    shareDevices();
    remember();
}

void PhoneReceiving::rebuildPhones() {
    std::map<std::string, Phone> known;
    for (const auto& phone : phones_)
        known.emplace(phone.id(), phone);  // the first of a repeated id wins
    std::vector<Phone> rebuilt;
    if (server_) {
        for (const auto& device : server_->pairedDevices()) {
            // The server's records carry no date or size, so these are taken over from the old
            // list by id; a device not seen before starts without them.
            Phone phone{device.name, device.secret, std::nullopt, std::nullopt, device.kind};
            if (const auto found = known.find(phone.id()); found != known.end()) {
                phone.lastReceived = found->second.lastReceived;
                phone.bytesHeld = found->second.bytesHeld;
            }
            rebuilt.push_back(std::move(phone));
        }
    }
    setPhones(std::move(rebuilt));
}

void PhoneReceiving::record(const TransferServer::Event& event) {
    using Kind = TransferServer::Event::Kind;
    switch (event.kind) {
        case Kind::listening:
            setLastEvent(
                localized("Listening on port %lld.", {static_cast<std::int64_t>(event.port)}));
            return;
        case Kind::paired: {
            setCode(std::nullopt);
            setCodeIssuedAt(std::nullopt);
            // Two paired devices never share a folder: the newcomer (the newest record of
            // that name) is let go again.
            if (server_) {
                const auto devices = server_->pairedDevices();
                // After "A/B", a newly paired "A-B" is met first from the end and found to share
                // its folder, so it goes and "A/B" stays. The break keeps older records of the
                // same name from being judged.
                for (auto device = devices.rbegin(); device != devices.rend(); ++device) {
                    if (device->name != event.name) continue;
                    if (sharingWith(*device, devices)) {
                        server_->forget(*device);
                        setLastEvent(localized(
                            "%@ was not paired, because another paired device already uses that "
                            "name. Give it a different name, then pair it again.",
                            {event.name}));
                        // Returning here skips rebuildPhones and remember, so the refused newcomer
                        // is neither listed nor saved.
                        shareDevices();
                        return;
                    }
                    break;
                }
            }
            // Has to come before remember, which saves phones_ and not the server's list.
            rebuildPhones();
            shareDevices();
            setLastEvent(localized("%@ is paired with this computer.", {event.name}));
            remember();
            return;
        }
        case Kind::refused:
            // A refusal may leave the code usable, so it stays on show unless the event says it
            // was retired.
            if (event.codeRetired) {
                setCode(std::nullopt);
                setCodeIssuedAt(std::nullopt);
            }
            if (event.refusal) setLastEvent(event.refusal->seenFromTheComputer());
            return;
        case Kind::connected:
            setLastEvent(localized("%@ is sending a backup.", {event.name}));
            return;
        case Kind::finished: {
            setLastEvent(localized("%@ finished sending.", {event.name}));
            auto list = phones_;
            const Date now = clock_.now();
            for (auto& phone : list) {
                // The event is matched by name alone; the size is measured in the folder the last
                // startNow chose.
                if (phone.name != event.name) continue;
                phone.lastReceived = now;
                phone.bytesHeld = bytesHeld(phone.name, folderForPhones_);
            }
            setPhones(std::move(list));
            return;
        }
        case Kind::failed:
            setLastEvent(localized("The connection failed: %@", {event.reason}));
            return;
    }
}

void PhoneReceiving::remember() {
    // A list never read is never replaced by what this run knows of it.
    if (!pairedRead_) return;
    // Copied on this thread, so the save works on the list as it was when asked, whatever changes
    // in phones_ meanwhile.
    std::vector<PairingDesk::Device> devices;
    for (const auto& phone : phones_)
        devices.push_back({phone.name, phone.secret, phone.kind});
    // On a thread of its own: a keyring that does not answer never holds the window.
    saving_.run([this, store = store_, devices = std::move(devices)](std::stop_token stop) {
        try {
            store.save(devices, std::move(stop));
        } catch (const std::exception& error) {
            const std::string said = localized(
                "This computer could not remember its paired devices: %@. They will need "
                "pairing again after Tandrel quits.",
                {innerSentence(error.what())});
            try {
                // The save's thread reaches this object only through the gate. Once the gate is
                // closed the call throws ModelGone, and the sentence is dropped.
                savedGate_.call([this, said] { setLastEvent(said); });
            } catch (const ModelGone&) {
                // Going away: nobody is left to read it.
            }
        }
    });
}

std::string PhoneReceiving::newCode() {
    const std::string_view alphabet = Pairing::alphabet;
    // Bytes at or above the largest multiple of the alphabet's size are drawn again, so
    // every symbol is equally likely.
    const std::size_t limit = 256 - 256 % alphabet.size();
    std::string made;
    // Counts symbols kept, not bytes drawn, so a rejected byte never shortens the code.
    while (made.size() < static_cast<std::size_t>(Pairing::codeLength)) {
        std::uint8_t byte = 0;
        SecureRandom::fill(std::span<std::uint8_t>(&byte, 1));
        if (byte >= limit) continue;
        made.push_back(alphabet[byte % alphabet.size()]);
    }
    return made;
}

std::string PhoneReceiving::safeFolderName(std::string_view name) {
    std::string text(name);
    for (char& character : text)
        if (character == '/' || character == ':') character = '-';
    // Spelled out because std::isspace depends on the locale and is undefined for negative chars,
    // which UTF-8 bytes can be.
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && blank(text.front()))
        text.erase(text.begin());
    while (!text.empty() && blank(text.back()))
        text.pop_back();
    // Checked after trimming, so " .. " is caught too; as a folder name ".." would lead out of the
    // devices' folder. Different names can end up as "iPhone", and sharingWith then treats them as
    // a clash.
    if (text.empty() || text == "." || text == "..") return "iPhone";
    return text;
}

std::optional<std::int64_t> PhoneReceiving::bytesHeld(const std::string& name,
                                                      const std::optional<std::string>& folder) {
    if (!folder) return std::nullopt;
    const std::string held = *folder + "/" + safeFolderName(name);
    std::error_code error;
    // The error_code form does not throw: a folder that is missing or cannot be examined gives
    // nothing, which stays distinct from a folder holding zero bytes.
    if (!std::filesystem::is_directory(held, error)) return std::nullopt;
    return FolderBytes::regularFiles(held);
}

}  // namespace tandrel::model
