// The list of copy locations: one location and its sentences, and the two records kept
// per backup in the settings (the list and the drive rotation).

#include "app/model/copies/Locations.hpp"
#include "app/model/opening/BackupFolders.hpp"
#include "app/platform/ComputerName.hpp"
#include "object-storage/s3/S3Credentials.hpp"
#include "repository/Repository.hpp"

#include "core/model/SettingsJSON.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"
#include "object-storage/transport/WebAddress.hpp"

#include <algorithm>
#include <filesystem>

namespace tandrel::model {
namespace {

using State = Locations::Location::State;

constexpr std::pair<State::Kind, std::string_view> stateNames[] = {
    {State::Kind::behind, "behind"},
    {State::Kind::notReachable, "notReachable"},
    {State::Kind::failed, "failed"},
    {State::Kind::current, "current"},
    {State::Kind::empty, "empty"},
    {State::Kind::foreign, "foreign"},
    {State::Kind::primaryOlder, "primaryOlder"},
};

// What the last check or update found, as kept: nothing for a state not worth keeping.
std::optional<JSON> storedState(const State& state) {
    for (const auto& [kind, name] : stateNames) {
        if (kind != state.kind()) continue;
        JSON object = JSON::object();
        object["kind"] = std::string(name);
        if (kind == State::Kind::behind || kind == State::Kind::primaryOlder)
            object["snapshots"] = state.snapshots();
        if (kind == State::Kind::behind) object["bytesPending"] = state.bytesPending();
        if (!state.text().empty()) object["text"] = state.text();
        return object;
    }
    return std::nullopt;
}

// A kept state read back; not checked yet when it cannot be read.
State keptState(const std::optional<JSON>& stored) {
    if (!stored || !stored->is_object()) return State::unknown();
    const auto text = [&](const char* key) {
        const auto found = stored->find(key);
        return found != stored->end() && found->is_string() ? found->get<std::string>()
                                                            : std::string();
    };
    const auto number = [&](const char* key) {
        const auto found = stored->find(key);
        return found != stored->end() && found->is_number_integer() ? found->get<std::int64_t>()
                                                                    : std::int64_t(0);
    };
    const std::string name = text("kind");
    if (name == "behind")
        return State::behind(std::max<std::int64_t>(number("snapshots"), 0),
                             std::max<std::int64_t>(number("bytesPending"), 0));
    if (name == "notReachable" && !text("text").empty()) return State::notReachable(text("text"));
    if (name == "failed" && !text("text").empty()) return State::failed(text("text"));
    if (name == "current") return State::current();
    if (name == "empty") return State::empty();
    if (name == "foreign") return State::foreign();
    if (name == "primaryOlder")
        return State::primaryOlder(std::max<std::int64_t>(number("snapshots"), 0));
    return State::unknown();
}

// The saved form of one location other than the primary: where it is, and what the last
// check or update found there and when, so a new run shows it again.
struct Remembered {
    std::string path;
    std::optional<VolumeIdentity> volume;
    std::optional<S3Destination::Configuration> objectStore;
    std::optional<WebDAVDestination::Configuration> webdav;
    std::optional<PairedComputer> mac;
    std::optional<Date> lastCurrentAt;
    std::optional<Date> lastCheckedAt;
    std::optional<JSON> state;
    std::optional<std::string> currentThrough;

    JSON encode(const JSONEncoding& encoding) const {
        JSON object = JSON::object();
        object["path"] = path;
        if (volume) object["volume"] = encoding.encode(*volume);
        if (objectStore) object["objectStore"] = encoding.encode(*objectStore);
        if (webdav) object["webdav"] = encoding.encode(*webdav);
        if (mac) object["mac"] = encoding.encode(*mac);
        if (lastCurrentAt) object["lastCurrentAt"] = encoding.encode(*lastCurrentAt);
        if (lastCheckedAt) object["lastCheckedAt"] = encoding.encode(*lastCheckedAt);
        if (state) object["state"] = *state;
        if (currentThrough) object["currentThrough"] = *currentThrough;
        return object;
    }
    static Remembered decode(const JSONDecoding& decoding) {
        Remembered decoded{decoding.decode<std::string>("path"),
                           decoding.decodeIfPresent<VolumeIdentity>("volume"),
                           decoding.decodeIfPresent<S3Destination::Configuration>("objectStore"),
                           decoding.decodeIfPresent<WebDAVDestination::Configuration>("webdav"),
                           decoding.decodeIfPresent<PairedComputer>("mac"),
                           decoding.decodeIfPresent<Date>("lastCurrentAt"),
                           std::nullopt,
                           std::nullopt,
                           std::nullopt};
        // Written by later runs only: an entry without them, or with ones that do not
        // read, is still the place it names.
        try {
            decoded.lastCheckedAt = decoding.decodeIfPresent<Date>("lastCheckedAt");
        } catch (const std::exception&) {
        }
        try {
            decoded.currentThrough = decoding.decodeIfPresent<std::string>("currentThrough");
        } catch (const std::exception&) {
        }
        const JSON& whole = decoding.json();
        if (whole.is_object() && whole.contains("state")) decoded.state = whole["state"];
        return decoded;
    }
};

// The host of an address, or the whole text when it has none.
std::string hostOrWhole(const std::string& address) {
    const auto parsed = WebAddress::parse(address);
    if (!parsed || parsed->host.empty()) return address;
    return parsed->host;
}

std::string lastComponent(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    return std::filesystem::path(trimmed).filename().string();
}

bool isFolderAt(const Remembered& entry, const std::string& path) {
    return !entry.objectStore && !entry.webdav && !entry.mac &&
           BackupFolders::standardized(entry.path) == BackupFolders::standardized(path);
}

// The copy in a bucket or on a server that is itself the open backup: its label names the
// primary then. Listed beside it, it would count as a second copy and be copied onto itself.
bool isPrimaryOnServer(const Remembered& entry, const std::string& primaryPath) {
    return (entry.objectStore || entry.webdav) && entry.path == primaryPath;
}

}  // namespace

std::string State::sentence() const {
    switch (kind_) {
        case Kind::behind: {
            // Lacking no backup, yet not in step: pieces to copy again, backups the main
            // location let go, or keys that are not the main location's yet.
            if (snapshots_ <= 0)
                return bytesPending_ >= 1
                           ? localized("%@ to copy",
                                       {Phrasing::bytes(static_cast<std::uint64_t>(bytesPending_))})
                           : localized("Waiting for its next update");
            const std::string count = Phrasing::count(snapshots_, "backup");
            if (bytesPending_ >= 1)
                return localized(
                    "%@ behind, %@ to copy",
                    {count, Phrasing::bytes(static_cast<std::uint64_t>(bytesPending_))});
            return localized("%@ behind", {count});
        }
        case Kind::notReachable:
        case Kind::failed:
            return text_;
        case Kind::primary:
            return text_.empty() ? localized("This is where backups are written") : text_;
        case Kind::current:
            return localized("Current");
        case Kind::unknown:
            return localized("Not checked yet");
        case Kind::empty:
            return localized("Nothing copied here yet");
        case Kind::foreign:
            return localized("A different backup is stored here");
        case Kind::primaryOlder:
            if (snapshots_ <= 0) return localized("The main backup is older than this copy");
            return localized("The main backup is older than this copy, which holds %@ it lacks",
                             {Phrasing::count(snapshots_, "backup")});
    }
    return {};
}

Locations::Location::State Locations::Location::State::primaryReadOnly() {
    return State(Kind::primary, localized("This account cannot write backups here"));
}

Locations::Location Locations::Location::folder(std::string path) {
    Location location;
    location.path = std::move(path);
    return location;
}

std::string Locations::Location::title() const {
    if (mac) return mac->name;
    if (webdav) {
        const auto parsed = WebAddress::parse(webdav->root);
        const auto decoded = parsed ? percentDecoded(parsed->path) : std::nullopt;
        return lastComponent(decoded.value_or(webdav->root));
    }
    if (objectStore) {
        if (objectStore->prefix.empty()) return objectStore->bucket;
        return objectStore->bucket + "/" + objectStore->prefix;
    }
    return lastComponent(path);
}

std::string Locations::Location::subtitle() const {
    if (mac) return localized("Another computer on this network");
    if (webdav) return hostOrWhole(webdav->root);
    if (objectStore) return hostOrWhole(objectStore->endpoint);
    return path;
}

Locations::LocationFailure::LocationFailure(std::string label, Cause cause)
    : label_(std::move(label)), cause_(cause), sentence_(description()) {}

Locations::LocationFailure Locations::LocationFailure::unread(std::string label,
                                                              SecretStore::Reading::State state) {
    switch (state) {
        case SecretStore::Reading::State::locked:
            return LocationFailure(std::move(label), Cause::keyringLocked);
        case SecretStore::Reading::State::notAnswering:
            return LocationFailure(std::move(label), Cause::keyringSilent);
        case SecretStore::Reading::State::none:
        case SecretStore::Reading::State::kept:
            break;
    }
    return noKeys(std::move(label));
}

std::string Locations::LocationFailure::description() const {
    switch (cause_) {
        case Cause::keyringLocked:
            return localized(
                "This computer's keyring is locked, so the keys for %@ cannot be read now. "
                "Unlock the keyring, then check the copy again.",
                {label_});
        case Cause::keyringSilent:
            return localized(
                "This computer's keyring does not answer, so the keys for %@ cannot be read "
                "now. Check the copy again in a moment.",
                {label_});
        case Cause::noKeys:
            break;
    }
    return localized(
        "The keys for %@ are no longer in the keyring. Add the location again to enter them.",
        {label_});
}

Locations::Locations(SecretStore& secrets, UserDefaults& defaults, const Clock& clock,
                     QObject* parent)
    : QObject(parent), secrets(secrets), defaults_(defaults), clock_(clock) {}

Locations::~Locations() {
    gate_.close();
    stopping_.request_stop();
}

bool Locations::samePlace(const Location& one, const Location& other) {
    if (one.webdav || other.webdav)
        return one.webdav && other.webdav && one.webdav->accountKey() == other.webdav->accountKey();
    if (one.objectStore || other.objectStore)
        return one.objectStore && other.objectStore &&
               one.objectStore->accountKey() == other.objectStore->accountKey();
    if (one.mac || other.mac) return one.mac && other.mac && one.mac->name == other.mac->name;
    return BackupFolders::standardized(one.path) == BackupFolders::standardized(other.path);
}

void Locations::withVolumeNow(Location& place) const {
    // The drive as it is read now, as an add reads it; the one remembered with the place
    // while its drive is away.
    if (place.isRemote()) return;
    if (auto volume = readVolume(place.path)) place.volume = std::move(volume);
}

std::vector<Locations::Location> Locations::unlistedPlaces(const std::vector<Location>& otherPlaces,
                                                           const std::string& primaryPath,
                                                           const std::vector<Location>& listed) {
    std::vector<Location> unlisted;
    for (const Location& place : otherPlaces) {
        // The primary is named by its folder's path, or by the label of its bucket or server.
        const bool isPrimary = place.isRemote() ? place.path == primaryPath
                                                : samePlace(place, Location::folder(primaryPath));
        const auto sameAs = [&](const Location& location) { return samePlace(place, location); };
        if (isPrimary || std::any_of(listed.begin(), listed.end(), sameAs) ||
            std::any_of(unlisted.begin(), unlisted.end(), sameAs))
            continue;
        unlisted.push_back(place);
    }
    return unlisted;
}

std::string Locations::newestNamed(const Repository& repository) {
    const auto named = repository.snapshotIDs();
    return named.empty() ? std::string() : named.back().value().uuidString();
}

void Locations::load(const std::string& repositoryID, const std::string& primaryPath,
                     std::optional<std::string> newestNamedNow,
                     const std::vector<Location>& otherPlaces) {
    setRepositoryID(repositoryID);
    newestNamedAtLoad_ = newestNamedNow;
    // Entry by entry: one that cannot be read is kept as it was stored, and written
    // back with the others, so a damaged entry never costs the rest.
    std::vector<Remembered> remembered;
    keptAsStored_.clear();
    const auto stored = defaults_.value(std::string(listKey) + repositoryID);
    if (stored && stored->is_array()) {
        for (const auto& entry : *stored) {
            try {
                auto decoded = SettingsJSON::decoding(entry).decode<Remembered>();
                // A copy opened as the backup itself is the primary now: listed once,
                // and kept for when the original is opened again.
                if (isFolderAt(decoded, primaryPath) || isPrimaryOnServer(decoded, primaryPath))
                    keptAsStored_.push_back(entry);
                else
                    remembered.push_back(std::move(decoded));
            } catch (const std::exception&) {
                keptAsStored_.push_back(entry);
            }
        }
    }
    Location primary = Location::folder(primaryPath);
    primary.state = State::primary();
    primary.volume = readVolume(primaryPath);
    std::vector<Location> list{std::move(primary)};
    for (auto& entry : remembered) {
        Location location = Location::folder(std::move(entry.path));
        location.volume = std::move(entry.volume);
        location.objectStore = std::move(entry.objectStore);
        location.webdav = std::move(entry.webdav);
        location.mac = std::move(entry.mac);
        location.lastCurrentAt = entry.lastCurrentAt;
        location.lastCheckedAt = entry.lastCheckedAt;
        location.currentThrough = entry.currentThrough;
        location.state = keptState(entry.state);
        // The main location names another newest backup than when this copy was found
        // holding everything: one made where this run did not see it (another computer
        // writing into the backup), or backups let go. What the copy holds now is for a
        // look to say; dates say nothing of it, as another computer's clock wrote them.
        if (location.state.kind() == State::Kind::current && newestNamedNow &&
            location.currentThrough != newestNamedNow)
            location.state = State::unknown();
        // A copy elsewhere is current only once it was looked at with the login it takes
        // now: its server may refuse that login, or hold what another place wrote since.
        // Until the look at this opening says so, it is not yet checked.
        if (location.isRemote() && location.state.kind() == State::Kind::current)
            location.state = State::unknown();
        list.push_back(std::move(location));
    }
    // A place this backup was opened at before is a copy of it now: listed, and kept
    // with the others, so opening the backup elsewhere never loses the place that was
    // its main location (an update then never writes over what only it holds). A stored
    // list that does not read as one is left as it stands.
    // One the person removed stays removed: that was this computer's choice.
    auto known = list;
    for (Location& removed : removedPlaces(repositoryID))
        known.push_back(std::move(removed));
    auto added = unlistedPlaces(otherPlaces, primaryPath, known);
    for (Location& place : added) {
        place.id = UUID::random();
        place.state = State::unknown();
        withVolumeNow(place);
        list.push_back(std::move(place));
    }
    setLocations(std::move(list));
    if (!added.empty() && (!stored || stored->is_array())) remember();
    loadRotation();
}

std::vector<std::string> Locations::savedLoginAccounts(const UserDefaults& defaults,
                                                       const std::string& repositoryID) {
    std::vector<std::string> accounts;
    const auto stored = defaults.value(std::string(listKey) + repositoryID);
    if (!stored || !stored->is_array()) return accounts;
    for (const auto& entry : *stored) {
        try {
            const auto decoded = SettingsJSON::decoding(entry).decode<Remembered>();
            if (decoded.webdav) accounts.push_back(decoded.webdav->accountKey());
            if (decoded.objectStore)
                accounts.push_back(S3Credentials::account(decoded.objectStore->accountKey()));
        } catch (const std::exception&) {
            // An entry that cannot be read names no login to remove.
        }
    }
    return accounts;
}

std::vector<Locations::Location> Locations::savedFolderCopies(
    const std::string& repositoryID, const std::string& primaryPath) const {
    std::vector<Location> folders;
    const auto stored = defaults_.value(std::string(listKey) + repositoryID);
    if (!stored || !stored->is_array()) return folders;
    for (const auto& entry : *stored) {
        try {
            auto decoded = SettingsJSON::decoding(entry).decode<Remembered>();
            if (decoded.objectStore || decoded.webdav || decoded.mac ||
                isFolderAt(decoded, primaryPath))
                continue;
            Location location = Location::folder(std::move(decoded.path));
            location.volume = std::move(decoded.volume);
            location.state = keptState(decoded.state);
            folders.push_back(std::move(location));
        } catch (const std::exception&) {
            // Kept as stored by the load; nothing to look at.
        }
    }
    return folders;
}

void Locations::remember() {
    JSON saved = JSON::array();
    try {
        for (std::size_t i = 1; i < locations_.size(); ++i) {
            const Location& location = locations_[i];
            saved.push_back(SettingsJSON::encoding().encode(
                Remembered{location.path, location.volume, location.objectStore, location.webdav,
                           location.mac, location.lastCurrentAt, location.lastCheckedAt,
                           storedState(location.state), location.currentThrough}));
        }
        for (const auto& entry : keptAsStored_)
            saved.push_back(entry);
        defaults_.set(std::string(listKey) + repositoryID_, saved);
    } catch (const std::exception&) {
        // Not kept: the list stays as it is in memory, and the next change tries again.
    }
}

std::vector<Locations::Location> Locations::removedPlaces(const std::string& repositoryID) const {
    std::vector<Location> places;
    const auto stored = defaults_.value(std::string(removedKey) + repositoryID);
    if (!stored || !stored->is_array()) return places;
    for (const auto& entry : *stored) {
        try {
            auto decoded = SettingsJSON::decoding(entry).decode<Remembered>();
            Location place = Location::folder(std::move(decoded.path));
            place.volume = std::move(decoded.volume);
            place.objectStore = std::move(decoded.objectStore);
            place.webdav = std::move(decoded.webdav);
            place.mac = std::move(decoded.mac);
            places.push_back(std::move(place));
        } catch (const std::exception&) {
            // An entry that cannot be read keeps nothing away.
        }
    }
    return places;
}

void Locations::keepRemoved(const Location& place, bool removed) {
    auto places = removedPlaces(repositoryID_);
    const auto sameAs = [&](const Location& other) { return samePlace(place, other); };
    const bool listed = std::any_of(places.begin(), places.end(), sameAs);
    if (listed == removed) return;
    std::erase_if(places, sameAs);
    if (removed) places.push_back(place);
    try {
        JSON saved = JSON::array();
        // Where the place is, and no secret or state: the login stays in the keyring.
        for (const Location& kept : places)
            saved.push_back(SettingsJSON::encoding().encode(
                Remembered{kept.path, kept.volume, kept.objectStore, kept.webdav, kept.mac,
                           std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
        defaults_.set(std::string(removedKey) + repositoryID_,
                      places.empty() ? JSON(nullptr) : saved);
    } catch (const std::exception&) {
        // Not kept: the place may be listed again at the next opening, as before.
    }
}

void Locations::loadRotation() {
    DriveRotation loaded;
    if (const auto stored = defaults_.value(std::string(rotationKey) + repositoryID_)) {
        try {
            loaded = SettingsJSON::decoding(*stored).decode<DriveRotation>();
        } catch (const std::exception&) {
            loaded = DriveRotation{};
        }
    }
    setRotation(std::move(loaded));
}

void Locations::saveRotation() {
    try {
        defaults_.set(std::string(rotationKey) + repositoryID_,
                      SettingsJSON::encoding().encode(rotation_));
    } catch (const std::exception&) {
        // The stored rotation stays as it was.
    }
}

void Locations::noteDriveSeen(const std::string& path, std::int64_t snapshots) {
    const auto volume = readVolume(path);
    if (!volume || !volume->volumeUUID || !volume->isRemovable) return;
    const std::string name = volume->volumeName.value_or(localized("A drive"));
    DriveRotation changed = rotation_;
    changed.saw(name, *volume->volumeUUID, snapshots, clock_.now());
    setRotation(std::move(changed));
    saveRotation();
}

std::optional<std::string> Locations::rotationSentence() const {
    const Date now = clock_.now();
    const auto due = rotation_.dueForSwap(now);
    if (!due) return std::nullopt;
    return rotation_.sentence(*due, now);
}

std::string Locations::thisComputerName() {
    return qtplatform::ComputerName::orAComputer();
}

std::optional<VolumeIdentity> Locations::readVolume(const std::string& path) const {
    if (services_.readVolume) return services_.readVolume(path);
    return VolumeIdentity::read(path);
}

void Locations::setPrimaryWritable(bool writable) {
    auto list = locations_;
    for (auto& location : list)
        if (location.isPrimary())
            location.state = writable ? State::primary() : State::primaryReadOnly();
    setLocations(std::move(list));
}

std::int64_t Locations::confirmedCopies(bool hasAnyBackup) const {
    if (!hasAnyBackup) return 0;
    std::int64_t copies = 0;
    for (const auto& location : locations_) {
        if (location.state.isSettled() && location.countsAsCopy) ++copies;
    }
    return copies;
}

}  // namespace tandrel::model
