/*
 * Creates a repository at a destination, opens one with keys already at hand, or unlocks one with
 * a recovery key or a passphrase. Both unlocks read the configuration, try the key files in turn
 * until one yields keys, and then go through the same open. Opening reads the configuration and
 * the signed head, compares the head with the counter the caller remembered, builds the object and
 * loads its index; with write access it also empties the temporary directory. The index comes from
 * the index files, or from the packs themselves when no index file could be used.
 */
#include "TandrelRepository/Repository.hpp"

#include "TandrelCrypto/Passphrase.hpp"
#include "TandrelRepository/IndexRebuild.hpp"
#include "TandrelRepository/RepositoryFormat.hpp"
#include "TandrelRepository/RepositoryLayout.hpp"
#include "TandrelRepository/SignedFile.hpp"
#include "core/Clock.hpp"
#include "core/DriveReadMe.hpp"
#include "core/RepositoryJSON.hpp"
#include "platform/system/ProcessInfo.hpp"
#include "storage/ReadOnlyDestination.hpp"

namespace tandrel {

namespace {

// Index files hold 50,000 entries or a few more: the flush threshold.
constexpr std::size_t entriesPerIndexFile = 50'000;

// Configuration, head and key files stay small (a head lists about 40 bytes per
// snapshot); a file far larger was not written here and is not read whole.
constexpr std::int64_t largestSmallFile = 64 << 20;

// The root is ruled out first because back() needs at least one component. Only the last component
// is compared, so a suffix in a folder's name does not count.
bool hasSuffix(const RepoPath& path, std::string_view suffix) {
    return !path.isRoot() && path.components().back().ends_with(suffix);
}

// The size is asked for before the read, so an oversized file never reaches memory. The limit is
// 67,108,864 bytes: a file of exactly that size is read, one byte more throws. When the
// destination reports no size, the read goes ahead and settles the matter.
std::vector<std::uint8_t> readSmallFile(Destination& destination, const RepoPath& path) {
    if (const std::optional<std::int64_t> size = destination.size(path);
        size && *size > largestSmallFile) {
        throw DestinationError::ioFailed(path, "the file is far larger than any such file");
    }
    return destination.read(path, std::nullopt);
}

RepositoryConfig readConfig(Destination& destination) {
    return RepositoryConfig::decode(readSmallFile(destination, RepositoryLayout::configFile()));
}

// Answers with no value instead of an exception, so that one bad key file cannot end the loop in
// unlockWith. What `unwrap` throws is swallowed here too, which is how it declines a file.
std::optional<RepositoryKeys> keysFromKeyFile(
    Destination& destination, const RepoPath& path, const RepositoryID& repositoryID,
    const std::function<SymmetricKey(const KeyFile&)>& unwrap) {
    try {
        const KeyFile keyFile = KeyFile::decode(readSmallFile(destination, path));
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
                // Another method's file is refused before `unwrap` runs, so trying a passphrase
                // spends no key derivation on a recovery key's file.
                if (keyFile.method != method) throw KeyFile::Error::wrongKey();
                return unwrap(keyFile);
            });
        if (!keys) continue;
        // An error from open leaves the loop and reaches the caller; the remaining key files are
        // not tried. `at` is given away here, so the loop must not go on after this call.
        Repository::Opened opened = Repository::open(
            std::move(at), *keys, deviceID, std::move(appVersion), rememberedCounter, access);
        return {std::move(opened.repository), opened.verdict, *keys};
    }
    // Reached as well when the directory lists no key file, so the caller sees the same error for
    // both.
    throw KeyFile::Error::wrongKey();
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here.
// `cipher_` reads `keys_` and `config_`, and `writerLock_` reads `destination_` and `deviceID_`,
// so those four must be declared before their users. The lock keeps a reference to the
// destination, which the shared pointer held here keeps alive.
Repository::Repository(std::shared_ptr<Destination> destination, RepositoryConfig config,
                       RepositoryKeys keys, const DeviceID& deviceID, std::string appVersion,
                       HeadRecord head)
    : destination_(std::move(destination)),
      config_(std::move(config)),
      keys_(std::move(keys)),
      cipher_(keys_, config_.blobSealing()),
      deviceID_(deviceID),
      appVersion_(std::move(appVersion)),
      writerLock_(*destination_, RepositoryLayout::lockFile(), deviceID_),
      head_(std::move(head)) {}

std::shared_ptr<Repository> Repository::create(std::shared_ptr<Destination> at,
                                               const RepositoryKeys& keys, const DeviceID& deviceID,
                                               std::string appVersion,
                                               std::optional<RepositoryConfig::KDF> kdf,
                                               std::int64_t formatVersion, Date now) {
    // Both checks come before the first write, so a refused creation leaves the destination as it
    // was.
    if (at->exists(RepositoryLayout::configFile())) throw Error::alreadyExists();
    if (!RepositoryFormat::supportedVersions.contains(formatVersion)) {
        throw RepositoryConfig::Error::unsupportedVersion(formatVersion,
                                                          RepositoryFormat::supportedVersions);
    }
    const std::string creator = "Tandrel/" + appVersion + " (" + hostPlatform() + ")";
    RepositoryConfig config(keys.repositoryID(), creator, now.repositoryPrecision(), formatVersion);
    config.kdf = std::move(kdf);
    write(config.encoded(), RepositoryLayout::configFile(), *at);

    // The first head starts at 0 with an empty list. It is sealed with a cipher made from the
    // configuration just written, the same way open builds the one that reads it.
    HeadRecord head(0, {}, now,
                    std::vector<std::uint8_t>(deviceID.bytes().begin(), deviceID.bytes().end()));
    write(SignedFile::seal(head, keys, BlobCipher(keys, config.blobSealing())),
          RepositoryLayout::head(), *at);

    std::shared_ptr<Repository> repository(new Repository(
        std::move(at), std::move(config), keys, deviceID, std::move(appVersion), std::move(head)));
    // `at` and `appVersion` have been moved into the repository by now, so its own members are
    // used. Failure here is swallowed and does not undo the creation.
    writeReadMe(*repository->destination_, repository->appVersion_);
    return repository;
}

Repository::Opened Repository::open(std::shared_ptr<Destination> at, const RepositoryKeys& keys,
                                    const DeviceID& deviceID, std::string appVersion,
                                    std::optional<std::uint64_t> rememberedCounter, Access access) {
    // The wrapper goes on before anything is read, so the repository built below holds only the
    // wrapped destination.
    if (access == Access::readOnly) at = std::make_shared<ReadOnlyDestination>(std::move(at));
    RepositoryConfig config = readConfig(*at);
    if (!at->exists(RepositoryLayout::head())) throw Error::headMissing();
    HeadRecord head = SignedFile::open<HeadRecord>(readSmallFile(*at, RepositoryLayout::head()),
                                                   keys, BlobCipher(keys, config.blobSealing()));
    // Computed before `head` is moved away. The verdict is handed back, not thrown: opening goes
    // on whatever it says, and the caller has to look at it.
    const HeadVerdict verdict = head.compare(rememberedCounter);

    std::shared_ptr<Repository> repository(new Repository(
        std::move(at), std::move(config), keys, deviceID, std::move(appVersion), std::move(head)));
    // The repository is not shared with anyone until this function returns, so a failure in
    // loading the index discards it and the caller gets only the exception.
    repository->loadIndex(access == Access::readWrite);
    if (access == Access::readWrite) repository->discardCrashDebris();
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
    // Checked before any key file is read; the unwrapping function below dereferences `config.kdf`
    // and relies on this.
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

// Builds the index in a local value and takes the mutex only to put it in place, so the slow reads
// run without the lock.
void Repository::loadIndex(bool writable) {
    RepositoryIndex loaded;
    std::vector<RepoPath> files;
    for (RepoPath& path : destination_->list(RepositoryLayout::indexDirectory())) {
        if (hasSuffix(path, RepositoryLayout::indexSuffix)) files.push_back(std::move(path));
    }
    // Room for the usual full files, to avoid growing during the merge: 3 files reserve 150,000
    // entries.
    loaded.reserveCapacity(files.size() * entriesPerIndexFile);
    bool merged = false;
    for (const RepoPath& path : files) {
        const std::vector<std::uint8_t> sealed = destination_->read(path, std::nullopt);
        // A file that does not decrypt or decode is skipped and the others still count. The read
        // stands outside the try, so trouble with the destination ends the loading instead of
        // passing for a damaged file.
        try {
            loaded.merge(IndexFile::decode(cipher_.openMetadata(sealed)));
            merged = true;
        } catch (const BlobCipherError&) {
        } catch (const IndexFile::Error&) {
        }
    }
    std::vector<IndexFile::Section> rebuilt;
    // One merged file is enough to skip the rebuild. Without any, the packs are looked for first,
    // so a new, empty repository simply gets an empty index.
    if (!merged && hasAnyPack()) {
        rebuilt = rebuildIndexSections(*destination_, cipher_);
        loaded = RepositoryIndex(rebuilt);
    }
    std::lock_guard lock(mutex_);
    index_ = std::move(loaded);
    // Packs found without an index file are written into the next one: once that file
    // exists, nothing rebuilds them again, and snapshots may already refer to them.
    if (writable && !rebuilt.empty()) {
        // Count and sections must change together: two rebuilt sections of 300 and 200 entries add
        // 500 to the count. A read-only opening uses the rebuilt index but queues nothing.
        for (const auto& section : rebuilt)
            unflushedEntryCount_ += static_cast<std::int64_t>(section.entries.size());
        unflushedSections_ = std::move(rebuilt);
    }
}

// Stops at the first folder that lists anything, whatever the entry's name. Errors other than a
// stray file are passed on, because taking them for "no pack" would give an empty index over
// existing packs.
bool Repository::hasAnyPack() const {
    for (const RepoPath& folder : destination_->list(RepositoryLayout::packsDirectory())) {
        std::vector<RepoPath> listed;
        try {
            listed = destination_->list(folder);
        } catch (const DestinationError&) {
            // A stray plain file where a pack folder belongs holds no pack; anything
            // else is the destination's trouble.
            if (!isPlainFile(*destination_, folder)) throw;
        }
        if (!listed.empty()) return true;
    }
    return false;
}

// Returns a fresh index read from the packs and leaves `index_` untouched.
RepositoryIndex Repository::rebuildIndexFromPacks() const {
    return rebuildIndex(*destination_, cipher_);
}

// Each removal has its own try, so one stubborn file does not keep the rest. Failing to list the
// directory still throws and makes the opening fail.
void Repository::discardCrashDebris() {
    for (const RepoPath& path : destination_->list(RepositoryLayout::tmpDirectory())) {
        try {
            destination_->remove(path);
        } catch (...) {
        }
    }
}

// The two documents are written in separate tries, so failing on the first does not prevent the
// second.
void Repository::writeReadMe(Destination& to, std::string_view version) noexcept {
    try {
        const std::string text = DriveReadMe::text(Clock::system().now(), version);
        write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
              RepositoryLayout::readMe(), to);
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
        // An empty optional never equals a number, so a document that is absent or whose size
        // could not be read is written. One already as long as the new one is left alone, which
        // spares a write.
        if (existing == static_cast<std::int64_t>(document->size())) return;
        write(*document, RepositoryLayout::formatDoc(), to);
    } catch (...) {
    }
}

std::string Repository::hostPlatform() {
    return ProcessInfo::operatingSystemVersion().text();
}

}  // namespace tandrel
