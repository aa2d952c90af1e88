#include "repository/store/RepositoryState.hpp"

#include "core/model/RepositoryJSON.hpp"
#include "core/util/Clock.hpp"
#include "core/util/Hex.hpp"
#include "core/wording/DriveReadMe.hpp"
#include "core/wording/LocalizedText.hpp"
#include "crypto/Passphrase.hpp"
#include "platform/system/ProcessInfo.hpp"
#include "repository/RepositoryDamage.hpp"
#include "repository/format/RepositoryFormat.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/format/SignedFile.hpp"
#include "repository/prune/IndexRewrite.hpp"
#include "repository/store/DamageStore.hpp"
#include "repository/store/IndexFiles.hpp"
#include "repository/store/PresentPacks.hpp"
#include "repository/store/RepositoryFiles.hpp"
#include "repository/verify/IndexRebuild.hpp"
#include "storage/ForwardingDestination.hpp"
#include "storage/ListingWithinBudget.hpp"
#include "storage/ReadOnlyDestination.hpp"
#include "storage/WorkDeadline.hpp"

#include <algorithm>
#include <optional>

namespace tandrel {

namespace {

// Forwards to the opening's destination, and keeps every pack the listings of the pack
// folders show, so that the index's packs can be held against them.
class PackListing final : public ForwardingDestination {
public:
    explicit PackListing(Destination& through)
        : ForwardingDestination(
              std::shared_ptr<Destination>(std::shared_ptr<Destination>(), &through)) {}

    std::vector<RepoPath> list(const RepoPath& path) override {
        std::vector<RepoPath> listed = ForwardingDestination::list(path);
        if (!path.isRoot() &&
            path.components().front() == RepositoryLayout::packsDirectory().components().front()) {
            for (const RepoPath& entry : listed) {
                if (entry.isRoot()) continue;
                const auto id = packIDFromFileName(entry.components().back());
                if (id && entry == RepositoryLayout::pack(*id)) packs_.insert(*id);
            }
        }
        return listed;
    }
    const std::unordered_set<PackID>& packs() const { return packs_; }

private:
    std::unordered_set<PackID> packs_;
};

bool hasSuffix(const RepoPath& path, std::string_view suffix) {
    return !path.isRoot() && path.components().back().ends_with(suffix);
}

// Whether the location holds a file that a new repository there would orphan: a
// snapshot record, a pack, an index file or a key file.
bool holdsRepositoryFiles(Destination& destination) {
    const auto anyIn = [&destination](const RepoPath& folder, std::string_view suffix) {
        for (const RepoPath& path : destination.list(folder)) {
            if (hasSuffix(path, suffix)) return true;
        }
        return false;
    };
    return anyIn(RepositoryLayout::snapshotsDirectory(), RepositoryLayout::snapshotSuffix) ||
           anyIn(RepositoryLayout::indexDirectory(), RepositoryLayout::indexSuffix) ||
           anyIn(RepositoryLayout::keysDirectory(), RepositoryLayout::keySuffix) ||
           !presentPacks(destination).empty();
}

RepositoryConfig readConfig(Destination& destination) {
    return RepositoryConfig::decode(RepositoryFiles::readWhole(
        destination, RepositoryLayout::configFile(), RepositoryFormat::Largest::configuration));
}

std::optional<RepositoryKeys> keysFromKeyFile(
    Destination& destination, const RepoPath& path, const RepositoryID& repositoryID,
    const std::function<SymmetricKey(const KeyFile&)>& unwrap) {
    try {
        const KeyFile keyFile = KeyFile::decode(
            RepositoryFiles::readWhole(destination, path, RepositoryFormat::Largest::keyFile));
        return RepositoryKeys(unwrap(keyFile), repositoryID);
    } catch (...) {
        // Unreadable, undecodable, another method or another key: try the next file.
        return std::nullopt;
    }
}

// The unlock steps both secrets share: the first key file `unwrap` opens gives the
// keys, and opening with them is final.
Repository::Unlocked unlockWith(std::shared_ptr<Destination> at, const RepositoryConfig& config,
                                KeyFile::Method method,
                                const std::function<SymmetricKey(const KeyFile&)>& unwrap,
                                const DeviceID& deviceID, std::string appVersion,
                                std::optional<std::uint64_t> rememberedCounter,
                                Repository::Access access) {
    const RepositoryID repositoryID = *config.identity();
    for (const RepoPath& path : at->list(RepositoryLayout::keysDirectory())) {
        if (!hasSuffix(path, RepositoryLayout::keySuffix)) continue;
        const std::optional<RepositoryKeys> keys =
            keysFromKeyFile(*at, path, repositoryID, [&](const KeyFile& keyFile) {
                if (keyFile.method != method) throw KeyFile::Error::wrongKey();
                return unwrap(keyFile);
            });
        if (!keys) continue;
        Repository::Opened opened = Repository::open(
            std::move(at), *keys, deviceID, std::move(appVersion), rememberedCounter, access);
        return {std::move(opened.repository), opened.verdict, *keys};
    }
    throw KeyFile::Error::wrongKey();
}

}  // namespace

Repository::State::State(std::shared_ptr<Destination> destination, RepositoryConfig config,
                         RepositoryKeys keys, const DeviceID& deviceID, std::string appVersion,
                         HeadRecord head)
    : destination_(std::move(destination)),
      config_(std::move(config)),
      keys_(std::move(keys)),
      cipher_(keys_, config_.blobSealing()),
      deviceID_(deviceID),
      appVersion_(std::move(appVersion)),
      writerLock_(*destination_, RepositoryLayout::lockFile(), deviceID_,
                  "writer-" + Hex::encode(config_.repositoryID)),
      head_(std::move(head)),
      putsAtOnce_(std::max<std::size_t>(destination_->writesWorthOverlapping(), 1)),
      mostPacksInFlight_(putsAtOnce_ + 2),
      putTurns_(static_cast<std::ptrdiff_t>(putsAtOnce_)) {}

std::shared_ptr<Repository> Repository::create(std::shared_ptr<Destination> at,
                                               const RepositoryKeys& keys, const DeviceID& deviceID,
                                               std::string appVersion,
                                               std::optional<RepositoryConfig::KDF> kdf,
                                               std::int64_t formatVersion, Date now) {
    // A configuration without a head is a creation that stopped before its head was
    // written, and is done again; a repository that lost its configuration still
    // holds records, packs or keys, and is never written over.
    const bool created =
        at->exists(RepositoryLayout::configFile()) && at->exists(RepositoryLayout::head());
    if (created || holdsRepositoryFiles(*at)) throw Error::alreadyExists();
    if (!RepositoryFormat::supportedVersions.contains(formatVersion)) {
        throw RepositoryConfig::Error::unsupportedVersion(formatVersion,
                                                          RepositoryFormat::supportedVersions);
    }
    const std::string creator = "Tandrel/" + appVersion + " (" + State::hostPlatform() + ")";
    RepositoryConfig config(keys.repositoryID(), creator, now.repositoryPrecision(), formatVersion);
    config.kdf = std::move(kdf);
    write(config.encoded(), RepositoryLayout::configFile(), *at);

    HeadRecord head(0, {}, now,
                    std::vector<std::uint8_t>(deviceID.bytes().begin(), deviceID.bytes().end()));
    write(SignedFile::seal(head, keys, BlobCipher(keys, config.blobSealing())),
          RepositoryLayout::head(), *at);

    std::shared_ptr<Repository> repository(new Repository(std::make_unique<State>(
        std::move(at), std::move(config), keys, deviceID, std::move(appVersion), std::move(head))));
    writeReadMe(repository->destination(), repository->appVersion(),
                repository->config().kdf.has_value());
    return repository;
}

Repository::Opened Repository::open(std::shared_ptr<Destination> at, const RepositoryKeys& keys,
                                    const DeviceID& deviceID, std::string appVersion,
                                    std::optional<std::uint64_t> rememberedCounter, Access access) {
    if (access == Access::readOnly) at = std::make_shared<ReadOnlyDestination>(std::move(at));
    // The whole opening shares one deadline, as its listings share one budget: a server
    // that stops answering ends it within the deadline instead of costing every request
    // its tries of the idle limit. An earlier deadline of the caller's holds.
    WorkDeadline deadline{WorkDeadline::Clock::now() + openingTimeLimit};
    if (const auto outer = WorkDeadline::current(); outer && outer->at < deadline.at)
        deadline = *outer;
    const auto within = std::make_shared<WithinDeadline>(at, deadline);
    try {
        return openWithin(std::move(at), within, keys, deviceID, std::move(appVersion),
                          rememberedCounter, access);
    } catch (const StorageServiceFailure& failure) {
        if (!deadline.passed() || !failure.mayPass()) throw;
        throw WorkOutOfTime(
            localized("it stopped answering while the backup was being opened, for longer "
                      "than an opening may take"));
    }
}

Repository::Opened Repository::openWithin(std::shared_ptr<Destination> at,
                                          const std::shared_ptr<Destination>& within,
                                          const RepositoryKeys& keys, const DeviceID& deviceID,
                                          std::string appVersion,
                                          std::optional<std::uint64_t> rememberedCounter,
                                          Access access) {
    // Every listing of the opening (index files, pack folders, each pack folder) draws on
    // one budget, as a single listing's pages and names do.
    const auto opening = std::make_shared<ListingWithinBudget>(within);
    // Where every read waits a round trip, the head and the index files' listing are read
    // while the configuration is: only opening them needs it. Elsewhere they are read in
    // turn, when needed.
    const auto launch =
        at->readsWorthOverlapping() > 1 ? std::launch::async : std::launch::deferred;
    auto headBytes = std::async(launch, [within] {
        return RepositoryFiles::readWhole(*within, RepositoryLayout::head(),
                                          RepositoryFormat::Largest::head);
    });
    auto indexListing =
        std::async(launch, [opening] { return opening->list(RepositoryLayout::indexDirectory()); });
    RepositoryConfig config = readConfig(*within);
    if (!within->exists(RepositoryLayout::head())) throw Error::headMissing();
    HeadRecord head =
        SignedFile::open<HeadRecord>(headBytes.get(), keys, BlobCipher(keys, config.blobSealing()));
    const HeadVerdict verdict = head.compare(rememberedCounter);

    std::shared_ptr<Repository> repository(new Repository(std::make_unique<State>(
        std::move(at), std::move(config), keys, deviceID, std::move(appVersion), std::move(head))));
    repository->state_->loadIndex(access == Access::readWrite, indexListing.get(), *opening);
    if (access == Access::readWrite) repository->state_->checkConfiguration();
    return {std::move(repository), verdict};
}

Repository::Unlocked Repository::unlock(std::shared_ptr<Destination> at,
                                        const RecoveryKey& recoveryKey, const DeviceID& deviceID,
                                        std::string appVersion,
                                        std::optional<std::uint64_t> rememberedCounter,
                                        Access access) {
    const RepositoryConfig config = readConfig(*at);
    const RepositoryID repositoryID = *config.identity();
    return unlockWith(
        std::move(at), config, KeyFile::Method::recoveryKey,
        [&](const KeyFile& keyFile) { return keyFile.unwrap(recoveryKey, repositoryID); }, deviceID,
        std::move(appVersion), rememberedCounter, access);
}

Repository::Unlocked Repository::unlock(std::shared_ptr<Destination> at,
                                        std::string_view passphrase, const DeviceID& deviceID,
                                        std::string appVersion,
                                        std::optional<std::uint64_t> rememberedCounter,
                                        Access access) {
    const RepositoryConfig config = readConfig(*at);
    if (!config.kdf) throw Error::noPassphraseSet();
    // Every passphrase file shares the configuration's salt and rounds, so the costly
    // derivation runs once, when the first one is tried.
    std::optional<SymmetricKey> wrappingKey;
    return unlockWith(
        std::move(at), config, KeyFile::Method::passphrase,
        [&](const KeyFile& keyFile) {
            if (!wrappingKey) {
                wrappingKey =
                    Passphrase::wrappingKey(passphrase, config.kdf->salt, config.kdf->iterations);
            }
            return keyFile.unwrapWithPassphraseKey(*wrappingKey);
        },
        deviceID, std::move(appVersion), rememberedCounter, access);
}

void Repository::State::loadIndex(bool writable, std::vector<RepoPath> listed,
                                  Destination& through) {
    const bool listedAnything = !listed.empty();
    const std::vector<RepoPath> files = IndexFiles::of(std::move(listed));
    // Every snapshot has its trees in some pack; a listing that shows none of them
    // would make this an empty repository and the next backup store everything again.
    if (files.empty() && !head_.snapshots.empty() && !hasAnyPack(through)) {
        // Whatever was listed there is no file of this repository's.
        if (listedAnything || !through.list(RepositoryLayout::packsDirectory()).empty())
            throw Repository::Error::filesNotRecognised();
        throw Repository::Error::filesNotListed();
    }
    // Known first, so that of two copies of a blob the sound one is indexed. Only so
    // many records are read, however many were planted or left by earlier versions;
    // the writer lock's claim reads the rest before anything stored counts on them.
    DamageStore damageStore(through, keys_, cipher_);
    DamageStore::Loaded damageLoaded = damageStore.load(DamageStore::mostRecordsAtOpening);
    // Damage found while the location took no writes is written now that it does.
    if (writable) damageStore.writeKeptHere(damageLoaded);
    KnownDamage damage = std::move(damageLoaded.damage);
    // No room is taken ahead: the index grows with the entries merged, so a history of
    // many small index files costs what its entries cost.
    IndexFiles::Read read = IndexFiles::read(through, files, cipher_, damage);
    RepositoryIndex loaded = std::move(read.index);
    const bool merged = read.merged;
    const bool unusable = read.unusable;
    std::vector<IndexFile::Section> rebuilt;
    PackListing listing(through);
    bool listedWhole = false;
    if (!merged && hasAnyPack(through)) {
        rebuilt = rebuildIndexSections(through, cipher_);
    } else if (unusable) {
        // What the unusable files named is taken from the packs no usable file names,
        // so their snapshots stay readable and prunable.
        rebuilt = rebuildIndexSections(listing, cipher_, loaded.packs());
        listedWhole = true;
    } else if (merged) {
        // An index file that was lost leaves its packs named by nothing, and the
        // snapshots using them would not restore although every byte is in a sound
        // pack. Such packs are indexed here from their own contents, for reading alone
        // too (a restore, a check, the source of a repair); what cannot be listed or
        // read now is left for verification to report and repair to retry.
        try {
            rebuilt =
                rebuildIndexSections(listing, cipher_, loaded.packs(), UnreadablePack::leaveOut);
            listedWhole = true;
        } catch (const DestinationError&) {
        }
    }
    // A pack the index files name that the whole listing does not show is gone (removed
    // after its upload was confirmed, or lost by the storage): its blobs are known lost,
    // so nothing stored counts on them and the next backup stores them again.
    std::unordered_set<PackID> lost;
    if (listedWhole) {
        for (const PackID& pack : loaded.packs()) {
            if (!listing.packs().contains(pack)) lost.insert(pack);
        }
    }
    damage.addLostPacks(lost);
    std::lock_guard lock(mutex_);
    index_ = std::move(loaded);
    damage_ = std::move(damage);
    lostPacks_ = std::move(lost);
    // Packs found without an index file are written into the next one: once that file
    // exists, nothing rebuilds them again, and snapshots may already refer to them.
    if (writable) {
        awaitIndexFile(std::move(rebuilt));
    } else {
        index_.merge(rebuilt, damage_);
        for (const auto& section : rebuilt)
            recoveredPacks_.insert(section.pack);
    }
}

void Repository::State::awaitIndexFile(std::vector<IndexFile::Section> sections) {
    index_.merge(sections, damage_);
    for (auto& section : sections) {
        recoveredPacks_.insert(section.pack);
        unflushedEntryCount_ += static_cast<std::int64_t>(section.entries.size());
        unflushedSections_.push_back(std::move(section));
    }
}

void Repository::State::checkConfiguration() const {
    if (config_.identity() != keys_.repositoryID()) throw Error::configurationMismatch();
    // The sealing a version selects is recorded nowhere else: a stored blob that opens
    // only under the other sealing shows that the version changed. A few blobs are
    // tried, since one in a damaged pack tells nothing.
    const BlobCipher other(keys_, cipher_.sealing() == BlobCipher::Sealing::fixedNonce
                                      ? BlobCipher::Sealing::nonceFromStoredBytes
                                      : BlobCipher::Sealing::fixedNonce);
    constexpr int tries = 3;
    int tried = 0;
    std::unordered_set<PackID> packsTried;
    std::lock_guard lock(mutex_);
    for (const auto& [id, location] : index_.locations()) {
        if (tried == tries) return;
        if (!packsTried.insert(location.pack).second) continue;
        ++tried;
        try {
            blob(id, location, *destination_, cipher_);
            return;
        } catch (const BlobCipherError&) {
        } catch (const std::exception&) {
            continue;
        }
        try {
            blob(id, location, *destination_, other);
        } catch (const std::exception&) {
            continue;
        }
        throw Error::configurationMismatch();
    }
}

bool Repository::State::hasAnyPack(Destination& through) const {
    for (const RepoPath& folder : packFolders(through)) {
        for (const RepoPath& path : listPackFolder(through, folder)) {
            // Only a pack at its own path counts: any other name is no file of ours.
            const auto id = packIDFromFileName(path.components().back());
            if (id && path == RepositoryLayout::pack(*id)) return true;
        }
    }
    return false;
}

RepositoryIndex RepositoryDamage::rebuildIndexFromPacks(const Repository& repository) {
    return rebuildIndex(repository.destination(), repository.cipher());
}

void Repository::State::discardCrashDebris(Date now) noexcept {
    {
        // An open pack streams to a staging file of its own that may outlive a stale
        // lock's age in a long run: nothing is discarded while one may be there.
        const std::unique_lock state(mutex_, std::try_to_lock);
        if (!state.owns_lock() || openPack_ || !packsInFlight_.empty()) return;
    }
    const std::lock_guard lock(debrisMutex_);
    try {
        std::unordered_map<std::string, Date> seen;
        for (const RepoPath& path : destination_->list(RepositoryLayout::tmpDirectory())) {
            if (path.isRoot()) continue;
            const std::string& name = path.components().back();
            const auto earlier = debrisSeen_.find(name);
            if (earlier == debrisSeen_.end() ||
                now.timeIntervalSince(earlier->second) <= RepositoryLock::staleAfter) {
                seen.emplace(name, earlier == debrisSeen_.end() ? now : earlier->second);
                continue;
            }
            try {
                destination_->remove(path);
            } catch (...) {
                seen.emplace(name, earlier->second);
            }
        }
        debrisSeen_ = std::move(seen);
    } catch (...) {
        // Left for the next claim.
    }
}

HeadRecord Repository::State::storedHead() const {
    return SignedFile::open<HeadRecord>(
        RepositoryFiles::readWhole(*destination_, RepositoryLayout::head(),
                                   RepositoryFormat::Largest::head),
        keys_, cipher_);
}

void Repository::State::reloadAt(HeadRecord head) {
    KnownDamage damage = readDamageRecords();
    std::lock_guard lock(mutex_);
    // Another device's findings count too; this object's own stay.
    damage_.add(damage.blobs());
    rebuildView();
    head_ = std::move(head);
}

void Repository::reload() {
    state_->reloadAt(state_->storedHead());
}

std::optional<HeadRecord> Repository::followStoredHead() {
    // A claim under way reloads by itself: not waited for.
    const std::unique_lock claiming(state_->claiming_, std::try_to_lock);
    if (!claiming.owns_lock() || state_->writerLock_.holds()) return std::nullopt;
    HeadRecord stored = state_->storedHead();
    if (stored.counter <= head().counter) return std::nullopt;
    state_->reloadAt(stored);
    return stored;
}

KnownDamage Repository::State::readDamageRecords() {
    DamageStore store(*destination_, keys_, cipher_);
    DamageStore::Loaded loaded = store.load();
    store.tidy(loaded, Date::repositoryNow());
    return std::move(loaded.damage);
}

void Repository::State::rebuildView() {
    IndexFiles::Read files = IndexFiles::asTheyStand(*destination_, cipher_, damage_);
    const std::unordered_set<PackID> named = files.index.packs();
    std::unordered_set<PackID> settled;
    std::unordered_set<PackID> awaiting;
    for (const PackID& pack : recoveredPacks_)
        (named.contains(pack) ? settled : awaiting).insert(pack);
    settled.merge(vanished(awaiting));
    // A read-only object keeps what it indexed from the packs' own contents outside
    // the next index file: taken over from the view it held.
    std::unordered_set<PackID> heldOnlyHere = recoveredPacks_;
    for (const IndexFile::Section& section : unflushedSections_)
        heldOnlyHere.erase(section.pack);
    for (const PackID& pack : settled)
        heldOnlyHere.erase(pack);
    std::unordered_map<PackID, std::vector<PackFile::Entry>> kept;
    if (!heldOnlyHere.empty()) {
        for (const auto& [id, location] : index_.locations()) {
            if (heldOnlyHere.contains(location.pack)) kept[location.pack].push_back(location.entry);
        }
    }
    RepositoryIndex view = std::move(files.index);
    dropUnwritten(settled);
    view.merge(unflushedSections_, damage_);
    for (auto& [pack, entries] : kept)
        view.merge({{pack, std::move(entries)}}, damage_);
    index_ = std::move(view);
}

std::unordered_set<PackID> Repository::State::vanished(
    const std::unordered_set<PackID>& packs) const {
    std::unordered_set<PackID> gone;
    for (const PackID& pack : packs) {
        try {
            if (!destination_->exists(RepositoryLayout::pack(pack))) gone.insert(pack);
        } catch (const DestinationError&) {
            // Not known to be gone.
        }
    }
    return gone;
}

void Repository::State::forgetPacks(const std::unordered_set<PackID>& packs) {
    RepositoryIndex kept;
    for (const auto& [id, location] : index_.locations()) {
        if (!packs.contains(location.pack)) kept.merge({{location.pack, {location.entry}}});
    }
    index_ = std::move(kept);
    dropUnwritten(packs);
}

void Repository::State::dropUnwritten(const std::unordered_set<PackID>& packs) {
    if (packs.empty()) return;
    std::erase_if(unflushedSections_, [&](const IndexFile::Section& section) {
        if (!packs.contains(section.pack)) return false;
        unflushedEntryCount_ -= static_cast<std::int64_t>(section.entries.size());
        return true;
    });
    for (const PackID& pack : packs)
        recoveredPacks_.erase(pack);
}

void Repository::writeReadMe(Destination& to, std::string_view version,
                             bool hasPassphrase) noexcept {
    try {
        const std::string text = DriveReadMe::text(Clock::system().now(), version, hasPassphrase);
        // Every writer writes these alike: a repeat is harmless.
        write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
              RepositoryLayout::readMe(), to, Repeats::harmless);
    } catch (...) {
    }
    try {
        const std::optional<std::vector<std::uint8_t>> document = DriveReadMe::formatDocument();
        if (!document) return;
        std::optional<std::int64_t> existing;
        try {
            existing = to.size(RepositoryLayout::formatDoc());
        } catch (...) {
        }
        if (existing == static_cast<std::int64_t>(document->size())) return;
        write(*document, RepositoryLayout::formatDoc(), to, Repeats::harmless);
    } catch (...) {
    }
}

std::string Repository::State::hostPlatform() {
    return ProcessInfo::operatingSystemVersion().text();
}

}  // namespace tandrel
