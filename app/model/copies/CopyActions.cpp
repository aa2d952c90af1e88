// The model's actions for copy locations and pairing. They keep no state of their own:
// the outcome shows in the locations' list and sentences and in the receiver's code.

#include "app/model/central/ProtectionModel.hpp"
#include "app/platform/NetworkWatcher.hpp"
#include "core/wording/LocalizedText.hpp"
#include "object-storage/transport/AddressRefusal.hpp"
#include "object-storage/transport/WebAddress.hpp"

namespace tandrel::model {
namespace {

// A user name or password written into an address would end up in the settings;
// credentials belong in the secret store only.
std::optional<std::string> userInformationIn(const std::string& address) {
    const auto parsed = WebAddress::parse(address);
    if (!parsed || !parsed->hasUserInformation) return std::nullopt;
    return std::string(
        AddressRefusal(AddressRefusal::Kind::userInformation, localized("That address")).what());
}

// A location in a storage service or on a server, as its sheet hands it over.
struct RemoteAdd {
    Locations::Location location;
    std::string address;           // as the person typed it: refused when it carries a login
    Locations::KeptSecret secret;  // what reaches the location, kept by the add
    // The add's own refusal, said when the address itself is fine.
    std::optional<std::string> refusal = std::nullopt;
};

// The remote adds' one path: nothing without an open backup; a refusal shows as a
// failed add; otherwise the location is added and its secret kept.
void addRemote(Locations& locations, const std::shared_ptr<Repository>& repository,
               const std::shared_ptr<RepositoryKeys>& keys, RemoteAdd add,
               std::function<void()> finished) {
    if (!repository || !keys) {
        if (finished) finished();
        return;
    }
    auto refused = userInformationIn(add.address);
    if (!refused) refused = std::move(add.refusal);
    if (refused) {
        locations.setLastMessage(std::move(*refused));
        locations.setLastFailed(true);
        if (finished) finished();
        return;
    }
    locations.add(std::move(add.location), repository, keys, std::move(finished),
                  std::move(add.secret));
}

}  // namespace

void ProtectionModel::addLocation(const std::string& path) {
    if (!repository_ || !keys_) return;
    locations_->add(path, repository_, keys_);
}

void ProtectionModel::addComputer(const PairedComputer& mac, std::span<const std::uint8_t> secret,
                                  std::function<void()> finished) {
    if (!repository_ || !keys_) {
        if (finished) finished();
        return;
    }
    locations_->add(mac, secret, repository_, keys_, std::move(finished));
}

void ProtectionModel::addWebDAV(const WebDAVDestination::Configuration& configuration,
                                const std::string& username, const std::string& password,
                                std::function<void()> finished) {
    Locations::Location location;
    location.path = configuration.label();
    location.webdav = configuration;
    RemoteAdd add{.location = std::move(location),
                  .address = configuration.root,
                  .secret = {configuration.accountKey(), username + "\n" + password,
                             localized("The login could not be saved to the keyring.")}};
    // The login is kept as the user name, a line feed and the password: a line break in
    // the name would split it in the wrong place when read back.
    if (username.find_first_of("\r\n") != std::string::npos)
        add.refusal = AddressRefusal(AddressRefusal::Kind::lineBreakInUserName, {}).what();
    addRemote(*locations_, repository_, keys_, std::move(add), std::move(finished));
}

void ProtectionModel::addObjectStore(const S3Destination::Configuration& configuration,
                                     const S3Credentials& credentials,
                                     std::function<void()> finished) {
    Locations::Location location;
    location.path = configuration.label();
    location.objectStore = configuration;
    // A failure to keep them is one, as for a login: the form stays open for another try.
    addRemote(*locations_, repository_, keys_,
              {.location = std::move(location),
               .address = configuration.endpoint,
               .secret = {S3Credentials::account(configuration.accountKey()), credentials.encoded(),
                          localized("The keys could not be saved to the keyring.")}},
              std::move(finished));
}

void ProtectionModel::checkLocations() {
    if (!repository_ || !keys_) return;
    locations_->checkAll(repository_, keys_);
}

void ProtectionModel::verifyCopies(bool includingRemote, std::function<void()> finished) {
    if (!repository_ || !keys_) {
        if (finished) finished();
        return;
    }
    locations_->verifyCopies(repository_, keys_, includingRemote, std::move(finished));
}

void ProtectionModel::updateLocations(bool includingRemote) {
    if (!repository_ || !keys_) return;
    locations_->updateAll(repository_, keys_, includingRemote);
}

void ProtectionModel::catchUpReturnedCopies() {
    if (!repository_ || !keys_) return;
    // A server that was out of reach is tried again at every pass, as a backup would,
    // while the network lets remote copies be sent.
    const bool remote = !NetworkConditions::shouldSendRemoteCopies(
                             services_.network ? services_.network() : network_->seen())
                             .text()
                             .has_value();
    locations_->catchUpReturned(repository_, keys_, remote);
}

void ProtectionModel::pairDevice() {
    const Date issued = tick_;
    if (!phones_->hasServer()) return;
    phones_->offerCode(issued);
}

}  // namespace tandrel::model
