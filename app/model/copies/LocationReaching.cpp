// Turning a copy location into a live destination (with the secret it needs, read from
// the secret store at that moment), and adding and removing locations. A new location
// joins the list only once a first copy into it worked.

#include "app/model/copies/Locations.hpp"
#include "app/model/opening/BackupFolders.hpp"
#include "app/model/opening/LocationAddress.hpp"
#include "core/util/Base64.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"
#include "object-storage/s3/S3Credentials.hpp"
#include "object-storage/transport/AddressRefusal.hpp"
#include "object-storage/transport/CurlTransport.hpp"
#include "object-storage/transport/TransportError.hpp"
#include "object-storage/transport/WebAddress.hpp"
#include "repository/Repository.hpp"
#include "repository/replicate/Replicator.hpp"
#include "repository/store/RepositoryPresentation.hpp"
#include "storage/ForwardingDestination.hpp"
#include "storage/LocalFolderDestination.hpp"
#include "storage/ReadOnlyDestination.hpp"
#include "transfer/AvahiDiscovery.hpp"
#include "transfer/TransferClient.hpp"

#include <filesystem>
#include <mutex>

namespace tandrel::model {

std::shared_ptr<S3Transport> sharedTransport() {
    static const auto transport = std::make_shared<CurlTransport>();
    return transport;
}

namespace {

// A destination on another computer that keeps the client whose network queue its
// connection runs on.
class ComputerDestination final : public ForwardingDestination {
public:
    ComputerDestination(std::shared_ptr<Destination> remote, std::shared_ptr<TransferClient> client)
        : ForwardingDestination(std::move(remote)), client_(std::move(client)) {}

    // The other computer checks a copy where it stores it, so it need not cross back.
    StoredCheck writeChecked(const RepoPath& path, std::span<const std::uint8_t> bytes,
                             std::span<const std::uint8_t, 32> sha256) override {
        return underlying()->writeChecked(path, bytes, sha256);
    }

private:
    std::shared_ptr<TransferClient> client_;
};

std::shared_ptr<Destination> connectedComputer(std::shared_ptr<TransferClient> client,
                                               const PairedComputer& mac,
                                               std::span<const std::uint8_t> secret) {
    auto link = mac.connect(secret, *client);
    return std::make_shared<ComputerDestination>(TransferClient::destination(std::move(link)),
                                                 std::move(client));
}

// The path with symbolic links, "." and ".." resolved as far as it exists.
std::string resolved(const std::string& path) {
    std::error_code error;
    const auto canonical =
        std::filesystem::weakly_canonical(BackupFolders::standardized(path), error);
    if (error) return BackupFolders::standardized(path);
    std::string text = canonical.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

bool isInside(const std::string& path, const std::string& folder) {
    if (folder == "/") return path != "/";
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// Tells once, at the first file written through it, that looking at what the
// location holds is over and copying has begun.
class FirstWriteNotice final : public ForwardingDestination {
public:
    FirstWriteNotice(std::shared_ptr<Destination> underlying, std::function<void()> notice)
        : ForwardingDestination(std::move(underlying)), notice_(std::move(notice)) {}

    std::unique_ptr<DurableWriter> openWrite(const RepoPath& path) override {
        tell();
        return underlying()->openWrite(path);
    }
    // Forwarded whole, so that a location that checks what it stores still does.
    StoredCheck writeChecked(const RepoPath& path, std::span<const std::uint8_t> bytes,
                             std::span<const std::uint8_t, 32> sha256) override {
        tell();
        return underlying()->writeChecked(path, bytes, sha256);
    }

private:
    void tell() { std::call_once(told_, notice_); }
    std::function<void()> notice_;
    std::once_flag told_;
};

// What an add is doing, by kind of location, in the order it does it.
std::string keepingSecretSentence(const Locations::Location& location) {
    if (location.webdav) return localized("Keeping the login in this computer's keyring...");
    if (location.objectStore) return localized("Keeping the keys in this computer's keyring...");
    return localized("Keeping the pairing in this computer's keyring...");
}

std::string lookingSentence(const Locations::Location& location) {
    if (location.webdav) return localized("Reaching the server and looking at the folder there...");
    if (location.objectStore)
        return localized("Reaching the bucket and looking at what it holds...");
    if (location.mac) return localized("Looking for %@ on this network...", {location.mac->name});
    return localized("Looking at the folder...");
}

std::string copyingSentence(const Locations::Location& location) {
    if (location.webdav)
        return localized("Copying the backup to the server and reading it back...");
    if (location.objectStore) return localized("Copying the backup to the bucket...");
    if (location.mac) return localized("Copying the backup to %@...", {location.mac->name});
    return localized("Copying the backup to the folder...");
}

// The server a new remote location is reached at, as its address names it: "host" or
// "host:port" with `withPort`.
std::string serverOf(const Locations::Location& location, bool withPort) {
    const std::string& address = location.webdav        ? location.webdav->root
                                 : location.objectStore ? location.objectStore->endpoint
                                                        : location.path;
    const auto parsed = WebAddress::parse(address);
    if (!parsed || parsed->host.empty()) return address;
    if (!withPort || !parsed->port) return parsed->host;
    return parsed->host + ":" + std::to_string(*parsed->port);
}

// Why a new location could not be added. Nothing is stored at a new place yet, so a
// server that does not answer is no passing fault to wait out: most often the address
// or the port is wrong.
std::string addFailureSentence(const Locations::Location& location, std::exception_ptr thrown) {
    if (location.webdav || location.objectStore) {
        try {
            std::rethrow_exception(thrown);
        } catch (const TransportError& error) {
            if (error.kind() == TransportError::Kind::cannotConnect)
                return localized(
                    "Nothing answers at %@. Check the address and the port, and that the "
                    "server is running.",
                    {serverOf(location, true)});
            if (error.kind() == TransportError::Kind::cannotFindHost)
                return localized("No server named %@ could be found. Check the address.",
                                 {serverOf(location, false)});
        } catch (...) {
        }
    }
    return RepositoryPresentation::sentence(thrown);
}

}  // namespace

SecretStore::Reading Locations::secretFor(const std::string& account, Unlocking& unlocking) {
    // Asked on the worker that reaches the location, never through this object's
    // thread: a keyring may wait for someone to unlock it, and the window must not
    // wait with it. The stores answer from any thread.
    // Read without a prompt first: checks and updates that run by themselves find a locked
    // keyring locked, and say so, rather than raise its unlock window again and again; and
    // a keyring that does not answer is said so within seconds, even to the person.
    auto reading = secrets.read(account);
    if (unlocking.mayAsk && reading.state == SecretStore::Reading::State::locked) {
        unlocking.mayAsk = false;
        if (auto unlocked = secrets.unlocked(account, stopping_.get_token()))
            return {std::move(unlocked), SecretStore::Reading::State::kept};
    }
    return reading;
}

std::string Locations::keysFor(const std::string& label, const std::string& account,
                               Unlocking& unlocking) {
    auto reading = secretFor(account, unlocking);
    if (!reading.secret) throw LocationFailure::unread(label, reading.state);
    return std::move(*reading.secret);
}

std::shared_ptr<Destination> Locations::destination(const Location& location) {
    Unlocking never;
    return destination(location, never);
}

std::shared_ptr<TransferClient> Locations::transferClient() const {
    auto discovery = services_.discovery ? services_.discovery() : nullptr;
    if (!discovery) discovery = std::make_shared<AvahiDiscovery>();
    return std::make_shared<TransferClient>(std::move(discovery));
}

std::shared_ptr<Destination> Locations::destination(const Location& location,
                                                    Unlocking& unlocking) {
    if (location.mac) {
        const auto text = keysFor(location.mac->name, location.mac->accountKey(), unlocking);
        const auto secret = Base64::decode(text);
        if (!secret) throw LocationFailure::noKeys(location.mac->name);
        if (services_.connectComputer) return services_.connectComputer(*location.mac, *secret);
        return connectedComputer(transferClient(), *location.mac, *secret);
    }
    const auto transport = [&] {
        return services_.transport ? services_.transport() : sharedTransport();
    };
    if (location.webdav) {
        const std::string label = location.webdav->label();
        const auto text = keysFor(label, location.webdav->accountKey(), unlocking);
        const auto split = text.find('\n');
        if (split == std::string::npos) throw LocationFailure::noKeys(label);
        return std::make_shared<WebDAVDestination>(DestinationID(UUID::random()), *location.webdav,
                                                   text.substr(0, split), text.substr(split + 1),
                                                   transport(), services_.serverRetries);
    }
    if (location.objectStore) {
        const std::string label = location.objectStore->label();
        // Credentials live in the secret store only, never in the address.
        if (const auto endpoint = WebAddress::parse(location.objectStore->endpoint);
            endpoint && endpoint->hasUserInformation)
            throw AddressRefusal(AddressRefusal::Kind::userInformation, label);
        const auto credentials = S3Credentials::decoded(
            keysFor(label, S3Credentials::account(location.objectStore->accountKey()), unlocking));
        if (!credentials) throw LocationFailure::noKeys(label);
        return std::make_shared<S3Destination>(
            DestinationID(UUID::random()), *location.objectStore, credentials->signing(),
            transport(), [] { return Clock::system().now(); }, services_.serverRetries);
    }
    return BackupFolders::prepared(BackupFolders::standardized(location.path));
}

std::optional<std::string> Locations::refusal(const Location& location) const {
    const std::string already = localized("That location is already in the list.");
    if (location.isRemote()) {
        for (const auto& listed : locations_)
            if (listed.path == location.path) return already;
        return std::nullopt;
    }
    // An address is no folder: a path cut from it would be made on this computer's disk.
    if (LocationAddress::isAddress(location.path)) return LocationAddress::copyRefusal();
    // Folders are compared where they really are: the primary's folder written another
    // way, a folder inside it or one holding it would only count the backup twice.
    const std::string wanted = resolved(location.path);
    for (const auto& listed : locations_) {
        if (listed.path == location.path) return already;
        if (listed.isRemote()) continue;
        const std::string there = resolved(listed.path);
        if (there == wanted) return already;
        if (listed.isPrimary() && (isInside(wanted, there) || isInside(there, wanted)))
            return already;
    }
    return std::nullopt;
}

void Locations::add(const std::string& path, std::shared_ptr<Repository> repository,
                    std::shared_ptr<RepositoryKeys> keys) {
    Location location = Location::folder(path);
    location.volume = readVolume(path);
    add(std::move(location), std::move(repository), std::move(keys));
}

void Locations::add(const PairedComputer& mac, std::span<const std::uint8_t> secret,
                    std::shared_ptr<Repository> repository, std::shared_ptr<RepositoryKeys> keys,
                    Finished finished) {
    Location location = Location::folder(mac.name);
    location.mac = mac;
    add(std::move(location), std::move(repository), std::move(keys), std::move(finished),
        KeptSecret{
            mac.accountKey(), Base64::encode(secret),
            localized("The pairing with %@ could not be saved to the keyring.", {mac.name})});
}

void Locations::add(Location location, std::shared_ptr<Repository> repository,
                    std::shared_ptr<RepositoryKeys> keys, Finished finished,
                    std::optional<KeptSecret> secret) {
    if (auto refused = refusal(location)) {
        setLastMessage(std::move(refused));
        if (finished) finished();
        return;
    }
    if (!repository || !keys) {
        if (finished) finished();
        return;
    }
    startWork();
    setLastFailed(false);
    errands_.run([this, location = std::move(location), secret = std::move(secret), repository,
                  keys, forRepository = repositoryID_, finished = std::move(finished)] {
        addNow(location, secret, repository, keys, forRepository, finished);
    });
}

void Locations::addNow(Location location, const std::optional<KeptSecret>& secret,
                       const std::shared_ptr<Repository>& repository,
                       const std::shared_ptr<RepositoryKeys>& keys,
                       const std::string& forRepository, const Finished& finished) {
    std::optional<ReplicationReport> report;
    std::string failure;
    // What the keyring held under the account before this add: a refused add leaves it
    // as it found it, and keeps no secret of its own.
    std::optional<std::string> before;
    bool kept = false;
    try {
        if (secret) {
            tellStep(keepingSecretSentence(location));
            // The person's own add: a locked keyring is asked to unlock, so that what it
            // holds is known before it is replaced.
            Unlocking once{.mayAsk = true};
            before = secretFor(secret->account, once).secret;
            try {
                secrets.save(secret->text, secret->account);
                kept = true;
            } catch (const std::exception&) {
                failure = secret->refused;
            }
        }
        if (!secret || kept) {
            tellStep(lookingSentence(location));
            FirstWriteNotice destination(this->destination(location),
                                         [&] { tellStep(copyingSentence(location)); });
            if (services_.beforeCopying) services_.beforeCopying(location.id);
            // Read before the copying: what the copy is then found to hold is at least this.
            location.currentThrough = newestNamed(*repository);
            report = Replicator().replicate(*repository, destination, *keys);
            // Read once the folder is there: the copy is written later only while the
            // file system it was added on holds it.
            if (!location.isRemote())
                if (auto volume = readVolume(BackupFolders::standardized(location.path)))
                    location.volume = std::move(volume);
        }
    } catch (const ModelGone&) {
        if (kept) giveBack(secret->account, before);
        throw;
    } catch (...) {
        failure = addFailureSentence(location, std::current_exception());
    }
    if (!report && kept) giveBack(secret->account, before);
    gate_.call([&] {
        finishWork();
        setAddingStep(std::nullopt);
        applyAdded(location, report, failure, forRepository);
        if (finished) finished();
    });
}

std::shared_ptr<Destination> Locations::readingOnly(const Location& location) {
    if (location.isRemote()) return std::make_shared<ReadOnlyDestination>(destination(location));
    return std::make_shared<LocalFolderDestination>(
        DestinationID(UUID::random()), DestinationKind::localFolder(),
        BackupFolders::standardized(location.path), std::nullopt,
        LocalFolderDestination::Preparation::readingOnly);
}

void Locations::giveBack(const std::string& account, const std::optional<std::string>& before) {
    if (!before) {
        secrets.forget(account);
        return;
    }
    try {
        secrets.save(*before, account);
    } catch (const std::exception&) {
        // The keyring took the new secret a moment ago; should it refuse the old one
        // now, the location that used it asks for its login again.
    }
}

void Locations::tellStep(std::string sentence) {
    gate_.call([&] { setAddingStep(std::move(sentence)); });
}

void Locations::applyAdded(Location location, const std::optional<ReplicationReport>& report,
                           const std::string& failure, const std::string& forRepository) {
    // The outcome belongs to the list it was started for, or to nothing.
    if (repositoryID_ != forRepository) return;
    if (!report) {
        setLastMessage(failure);
        setLastFailed(true);
        return;
    }
    // Another add of the same place may have finished first.
    if (auto refused = refusal(location)) {
        setLastMessage(std::move(refused));
        return;
    }
    const Date now = clock_.now();
    location.state = state(*report);
    location.lastSyncedAt = now;
    location.lastCheckedAt = now;
    if (location.state.kind() == Location::State::Kind::current) location.lastCurrentAt = now;
    auto list = locations_;
    list.push_back(location);
    setLocations(std::move(list));
    remember();
    // Added again by the person: listed at each opening as any other copy.
    keepRemoved(location, false);
    if (report->packsCopied != 0) {
        setLastMessage(
            localized("Copied %@, %@.", {Phrasing::count(report->packsCopied, "piece"),
                                         Phrasing::bytes(static_cast<std::uint64_t>(
                                             std::max<std::int64_t>(report->bytesCopied, 0)))}));
    } else if (report->packsAlreadyPresent == 0) {
        // A backup with no pieces yet: the location had nothing, and nothing was copied.
        setLastMessage(localized("There was nothing to copy yet: this backup holds no versions."));
    } else {
        setLastMessage(localized("That location already had everything."));
    }
}

void Locations::dismissFailure(std::optional<std::string> shown) {
    if (!lastFailed_ || (shown && lastMessage_ != shown)) return;
    setLastMessage(std::nullopt);
    setLastFailed(false);
}

void Locations::remove(const Location& location) {
    auto list = locations_;
    const auto removed = std::find_if(
        list.begin(), list.end(), [&](const Location& listed) { return listed.id == location.id; });
    if (removed == list.end()) return;
    // Nothing stored at the place is touched: it is only no longer this computer's copy.
    if (!removed->isPrimary()) keepRemoved(*removed, true);
    list.erase(removed);
    setLocations(std::move(list));
    remember();
}

void Locations::primaryAdvanced(const std::string& forRepository) {
    if (repositoryID_ != forRepository) return;
    auto list = locations_;
    for (auto& location : list) {
        const auto& state = location.state;
        if (state.kind() == Location::State::Kind::current)
            location.state = Location::State::behind(1, 0);
        else if (state.kind() == Location::State::Kind::behind)
            location.state = Location::State::behind(state.snapshots() + 1, state.bytesPending());
    }
    setLocations(std::move(list));
    remember();
}

void Locations::startWork() {
    ++working_;
    setIsWorking(true);
}

void Locations::finishWork() {
    if (working_ > 0) --working_;
    setIsWorking(working_ > 0);
}

bool Locations::applyTo(const std::string& forRepository, const UUID& id,
                        const std::function<void(Location&)>& change) {
    return gate_.call([&] {
        if (repositoryID_ != forRepository) return false;
        auto list = locations_;
        for (auto& location : list) {
            if (location.id != id) continue;
            change(location);
            setLocations(std::move(list));
            // Kept at once: a run that ends before the next change still finds it.
            remember();
            return true;
        }
        return false;
    });
}

}  // namespace tandrel::model
