#include "RepositoryFixture.hpp"

#include "core/tests/AllocationCounter.hpp"
#include "core/wording/DriveReadMe.hpp"
#include "crypto/Passphrase.hpp"
#include "platform/system/ProcessInfo.hpp"
#include "repository/RepositoryDamage.hpp"
#include "repository/format/IndexFile.hpp"
#include "repository/format/SignedFile.hpp"
#include "repository/replicate/Replicator.hpp"
#include "repository/store/RepositoryPresentation.hpp"
#include "storage/ForwardingDestination.hpp"
#include "storage/ReadOnlyDestination.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace tandrel::repositoryOpeningTests {
namespace {

using testing::RepositoryFixture;
using testing::thisDevice;
using testing::view;

using RepositoryCreateTest = RepositoryFixture;

TEST_F(RepositoryCreateTest, LeavesConfigurationHeadAndReadMeAndNothingElse) {
    const auto repository = create();
    const RepositoryConfig config =
        RepositoryConfig::decode(location.local->read(RepositoryLayout::configFile(), {}));
    EXPECT_EQ(config.createdBy,
              "Tandrel/1.4 (" + ProcessInfo::operatingSystemVersion().text() + ")");
    EXPECT_EQ(config.createdAt, now.repositoryPrecision());
    EXPECT_EQ(config.formatVersion, 2);
    EXPECT_FALSE(config.kdf);

    const auto head = SignedFile::open<HeadRecord>(
        location.local->read(RepositoryLayout::head(), {}), keys, repository->cipher());
    EXPECT_EQ(head.counter, 0u);
    EXPECT_TRUE(head.snapshots.empty());
    EXPECT_EQ(head.writerDeviceID,
              std::vector<std::uint8_t>(thisDevice.bytes().begin(), thisDevice.bytes().end()));

    EXPECT_TRUE(location.holds(RepositoryLayout::readMe()));
    EXPECT_EQ(location.holds(RepositoryLayout::formatDoc()),
              DriveReadMe::formatDocument().has_value());
    for (const RepoPath& folder :
         {RepositoryLayout::keysDirectory(), RepositoryLayout::packsDirectory(),
          RepositoryLayout::indexDirectory(), RepositoryLayout::snapshotsDirectory()}) {
        EXPECT_TRUE(namesIn(folder).empty()) << folder;
    }
    EXPECT_EQ(repository->counter(), 0u);
    EXPECT_EQ(repository->blobCount(), 0);
}

TEST_F(RepositoryCreateTest, RefusesAnOccupiedLocationBeforeABadVersion) {
    create();
    const std::string config = location.contents(RepositoryLayout::configFile());
    EXPECT_THROW(create(), Repository::Error);
    try {
        create(3);
        ADD_FAILURE();
    } catch (const Repository::Error& error) {
        EXPECT_EQ(error, Repository::Error::alreadyExists());
    }
    EXPECT_EQ(location.contents(RepositoryLayout::configFile()), config);
}

TEST_F(RepositoryCreateTest, RefusesUnknownFormatVersionsWritingNothing) {
    for (std::int64_t version : {0, 3}) {
        try {
            create(version);
            ADD_FAILURE() << version;
        } catch (const RepositoryConfig::Error& error) {
            EXPECT_EQ(error, RepositoryConfig::Error::unsupportedVersion(version, {1, 2}));
        }
        EXPECT_TRUE(location.local->list(RepoPath()).size() <= 1) << "only tmp/ may be there";
    }
}

TEST_F(RepositoryCreateTest, FormatVersionChoosesTheSealingModeForGood) {
    EXPECT_EQ(create(2)->cipher().sealing(), BlobCipher::Sealing::nonceFromStoredBytes);
    EXPECT_EQ(open().repository->cipher().sealing(), BlobCipher::Sealing::nonceFromStoredBytes);
    testing::ScratchLocation other;
    const auto first =
        Repository::create(other.destination, keys, thisDevice, "1.4", std::nullopt, 1, now);
    EXPECT_EQ(first->cipher().sealing(), BlobCipher::Sealing::fixedNonce);
}

TEST_F(RepositoryCreateTest, TheReadMeIsRewrittenAndTheFormatDocumentOnlyWhenItsLengthDiffers) {
    const auto repository = create();
    const std::optional<std::vector<std::uint8_t>> document = DriveReadMe::formatDocument();
    location.local->remove(RepositoryLayout::readMe());
    if (document) location.put(RepositoryLayout::formatDoc(), std::string(document->size(), 'x'));
    repository->refreshReadMe();
    EXPECT_TRUE(location.holds(RepositoryLayout::readMe()));
    if (!document) return;
    EXPECT_EQ(location.contents(RepositoryLayout::formatDoc()), std::string(document->size(), 'x'));
    location.put(RepositoryLayout::formatDoc(), "short");
    repository->refreshReadMe();
    EXPECT_EQ(location.contents(RepositoryLayout::formatDoc()), testing::text(*document));
}

// The read-me on the drive asks for the key the backup opens with: a backup made
// without a passphrase opens only with its recovery key, and its copies say the same.
TEST_F(RepositoryCreateTest, TheReadMeAsksForTheKeyTheBackupOpensWith) {
    const auto withoutPassphrase = create();
    const std::string readMe = location.contents(RepositoryLayout::readMe());
    EXPECT_EQ(readMe.find("passphrase"), std::string::npos) << readMe;
    EXPECT_NE(readMe.find("Type your recovery key"), std::string::npos) << readMe;
    testing::ScratchLocation copy;
    Replicator().replicate(*withoutPassphrase, *copy.destination, keys);
    EXPECT_EQ(copy.contents(RepositoryLayout::readMe()), readMe);

    testing::ScratchLocation other;
    Repository::create(
        other.destination, keys, thisDevice, "1.4",
        RepositoryConfig::KDF(std::string(RepositoryConfig::KDF::passphraseAlgorithm),
                              std::vector<std::uint8_t>(16, 7), 1000),
        2, now);
    const std::string withPassphrase = other.contents(RepositoryLayout::readMe());
    EXPECT_NE(withPassphrase.find("Reading it needs the passphrase"), std::string::npos);
    EXPECT_NE(withPassphrase.find("Type your passphrase"), std::string::npos);
}

using RepositoryOpenTest = RepositoryFixture;

TEST_F(RepositoryOpenTest, JudgesTheHeadAgainstTheRememberedCounter) {
    const auto repository = create();
    for (int i = 0; i < 7; ++i)
        commit(*repository, repository->store(view("root"), BlobType::tree).id);
    EXPECT_EQ(open().verdict, HeadVerdict::advanced(0, 7));
    EXPECT_EQ(open(7).verdict, HeadVerdict::unchanged(7));
    EXPECT_EQ(open(9).verdict, HeadVerdict::rollbackSuspected(7, 9));
    EXPECT_EQ(open(3).verdict, HeadVerdict::advanced(3, 7));
    EXPECT_EQ(open(3).repository->snapshotIDs(), repository->snapshotIDs());
}

// Opening removes nothing from tmp/, where another process's backup may be writing;
// the writer lock's holder clears it (see the integrity tests).
TEST_F(RepositoryOpenTest, OpeningLeavesTmpAloneAndReadOnlyRefusesWrites) {
    create();
    location.put(*RepositoryLayout::tmpDirectory().appending("half-written"), "debris");

    const auto readOnly = open(std::nullopt, Repository::Access::readOnly).repository;
    EXPECT_EQ(namesIn(RepositoryLayout::tmpDirectory()).size(), 1u);
    EXPECT_THROW(commit(*readOnly, readOnly->store(view("root"), BlobType::tree).id),
                 ReadOnlyDestination::Error);
    EXPECT_THROW(readOnly->addRecoveryKey("hint"), ReadOnlyDestination::Error);
    EXPECT_NO_THROW(readOnly->keyFiles());

    open();
    EXPECT_EQ(namesIn(RepositoryLayout::tmpDirectory()).size(), 1u);
}

TEST_F(RepositoryOpenTest, HeadMissingAndForeignKeysFail) {
    create();
    EXPECT_THROW(Repository::open(location.destination, testing::fixedKeys(2), thisDevice, "1.4",
                                  std::nullopt, Repository::Access::readWrite),
                 SignedFile::Error);
    location.local->remove(RepositoryLayout::head());
    try {
        open();
        ADD_FAILURE();
    } catch (const Repository::Error& error) {
        EXPECT_EQ(error, Repository::Error::headMissing());
    }
}

TEST_F(RepositoryOpenTest, LoadsIndexFilesSkipsCorruptOnesAndRebuildsWithoutAny) {
    const auto repository = create();
    const auto first = storeTexts(*repository, {"alpha", "beta"});
    commit(*repository, first[0].id);
    const auto second = storeTexts(*repository, {"gamma"});
    commit(*repository, second[0].id);
    const std::vector<std::string> indexFiles = namesIn(RepositoryLayout::indexDirectory());
    ASSERT_EQ(indexFiles.size(), 2u);

    EXPECT_EQ(open().repository->blobCount(), 3);

    // One corrupt file: what it named is rebuilt from the packs no other file names.
    const RepoPath corrupt = *RepositoryLayout::indexDirectory().appending(indexFiles[0]);
    location.put(corrupt, "not an index");
    const auto partial = open().repository;
    EXPECT_EQ(partial->blobCount(), 3);

    // None usable: rebuilt from the packs.
    location.local->remove(*RepositoryLayout::indexDirectory().appending(indexFiles[1]));
    const auto rebuilt = open().repository;
    EXPECT_EQ(rebuilt->blobCount(), 3);
    EXPECT_EQ(testing::text(rebuilt->blob(first[1].id)), "beta");

    // Neither packs nor index files: empty.
    testing::ScratchLocation other;
    Repository::create(other.destination, keys, thisDevice, "1.4", std::nullopt, 2, now);
    other.put(testing::ScratchLocation::path({"packs", "stray"}), "a file where a folder belongs");
    EXPECT_EQ(Repository::open(other.destination, keys, thisDevice, "1.4", std::nullopt,
                               Repository::Access::readWrite)
                  .repository->blobCount(),
              0);
}

// A location whose folders all list as empty, as a server does whose listing the
// destination cannot read.
class ListingNothing final : public ForwardingDestination {
public:
    using ForwardingDestination::ForwardingDestination;
    std::vector<RepoPath> list(const RepoPath&) override { return {}; }
};

// A head that names snapshots over listings that show no index file and no pack is no
// empty repository: taking it for one would store everything again and call it done.
TEST_F(RepositoryOpenTest, AHeadWithSnapshotsOverEmptyListingsIsAnError) {
    const auto repository = create();
    commit(*repository, storeTexts(*repository, {"alpha"})[0].id);
    const auto blind = std::make_shared<ListingNothing>(location.destination);
    for (const auto access : {Repository::Access::readWrite, Repository::Access::readOnly}) {
        try {
            Repository::open(blind, keys, thisDevice, "1.4", std::nullopt, access);
            ADD_FAILURE() << "opened as if empty";
        } catch (const Repository::Error& error) {
            EXPECT_EQ(error, Repository::Error::filesNotListed());
            EXPECT_THAT(RepositoryPresentation::sentence(error),
                        ::testing::StartsWith("The storage lists none of this backup's files"));
        }
    }

    // A repository without snapshots lists nothing and is simply empty.
    testing::ScratchLocation other;
    Repository::create(other.destination, keys, thisDevice, "1.4", std::nullopt, 2, now);
    EXPECT_EQ(Repository::open(std::make_shared<ListingNothing>(other.destination), keys,
                               thisDevice, "1.4", std::nullopt, Repository::Access::readWrite)
                  .repository->blobCount(),
              0);
}

// Hourly backups over six weeks leave about a thousand small index files: opening and
// reloading such a history holds memory set by the entries, not by the file count.
TEST_F(RepositoryOpenTest, ALongHistoryOfSmallIndexFilesCostsWhatItsEntriesCost) {
    constexpr std::uint32_t files = 1'000;
    constexpr std::uint32_t entriesPerFile = 10;
    const auto repository = create();
    for (std::uint32_t file = 0; file < files; ++file) {
        PackID::Bytes pack{};
        pack[0] = static_cast<std::uint8_t>(file);
        pack[1] = static_cast<std::uint8_t>(file >> 8);
        IndexFile::Section section{PackID(pack), {}};
        for (std::uint32_t entry = 0; entry < entriesPerFile; ++entry) {
            BlobID::Bytes blob = pack;
            blob[31] = static_cast<std::uint8_t>(entry);
            section.entries.push_back({BlobID(blob), BlobType::tree, 8 + 100 * entry, 100});
        }
        // Written straight into the folder: a durable write each would only slow the test.
        const std::vector<std::uint8_t> sealed =
            repository->cipher().sealMetadata(IndexFile::encode({section}));
        const std::string path =
            location.folder /
            ("repository/" + RepositoryLayout::index(UUID::random()).description());
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(sealed.data()),
                  static_cast<std::streamsize>(sealed.size()));
        ASSERT_TRUE(out.good()) << path;
    }
    constexpr std::size_t entries = std::size_t{files} * entriesPerFile;
    // Room for the listing, one file at a time and the index itself, with ample margin
    // (about 0.8 MB is used); room taken per file ahead of its entries would pass it
    // many times over.
    constexpr std::size_t bound = (std::size_t{1} << 20) + 256 * entries;

    const std::size_t before = testing::bytesInUse();
    testing::resetPeakBytesInUse();
    const auto opened = open().repository;
    EXPECT_LE(testing::peakBytesInUse() - before, bound);
    EXPECT_EQ(opened->blobCount(), static_cast<std::int64_t>(entries));
    BlobID::Bytes last{0xe7, 0x03};  // file 999, entry 9
    last[31] = 9;
    EXPECT_EQ(opened->storedSize(BlobID(last)), 100u);
    // No pack is on the location, so every one is lost, at the cost of its identifier.
    EXPECT_EQ(RepositoryDamage::lostPacks(*opened).size(), files);

    const std::size_t beforeReload = testing::bytesInUse();
    testing::resetPeakBytesInUse();
    opened->reload();
    EXPECT_LE(testing::peakBytesInUse() - beforeReload, bound);
    EXPECT_EQ(opened->blobCount(), static_cast<std::int64_t>(entries));
}

// A location across a network: its reads are worth overlapping. Counts the most under
// way at once, for index files and for the rest; each read is held until as many of its
// kind as the test looks for are under way together, so that a repository that reads
// side by side shows it however the threads are scheduled. A read held for ten seconds
// goes on by itself, and from then on none of its kind waits: a repository that reads
// one at a time then shows a count of one.
class SlowReads final : public ForwardingDestination {
public:
    using ForwardingDestination::ForwardingDestination;
    std::size_t readsWorthOverlapping() const override { return 4; }
    void readInto(const RepoPath& path, std::optional<ByteRange> range,
                  std::vector<std::uint8_t>& into) override {
        const bool index = path.description().find("index/") != std::string::npos;
        Waiting waiting(*this, index ? indexReads : others);
        ForwardingDestination::readInto(path, range, into);
    }
    std::vector<std::uint8_t> readAtMost(const RepoPath& path, std::int64_t most) override {
        const bool index = path.description().find("index/") != std::string::npos;
        Waiting waiting(*this, index ? indexReads : others);
        return ForwardingDestination::readAtMost(path, most);
    }
    std::vector<RepoPath> list(const RepoPath& path) override {
        Waiting waiting(*this, others);
        return ForwardingDestination::list(path);
    }

    struct Count {
        explicit Count(int sought) : sought(sought) {}
        const int sought;
        int now = 0;
        int most = 0;
        bool done = false;
    };
    Count indexReads{3}, others{2};

    int most(const Count& count) const {
        std::lock_guard lock(mutex_);
        return count.most;
    }

private:
    struct Waiting {
        SlowReads& owner;
        Count& count;
        Waiting(SlowReads& o, Count& c) : owner(o), count(c) {
            std::unique_lock lock(owner.mutex_);
            count.most = std::max(count.most, ++count.now);
            if (count.most >= count.sought) count.done = true;
            owner.changed_.notify_all();
            if (!owner.changed_.wait_for(lock, std::chrono::minutes(1), [&] { return count.done; }))
                count.done = true;
        }
        ~Waiting() {
            std::lock_guard lock(owner.mutex_);
            --count.now;
        }
    };
    mutable std::mutex mutex_;
    std::condition_variable changed_;
};

// From such a location the configuration, the head and the index folder's listing are
// read side by side, and many index files several at once, merged into the same index
// as one at a time would make.
TEST_F(RepositoryOpenTest, ReadsSideBySideWhereReadsAreWorthOverlapping) {
    const auto repository = create();
    std::vector<BlobID> stored;
    for (int i = 0; i < 12; ++i) {
        stored.push_back(storeTexts(*repository, {"text " + std::to_string(i)})[0].id);
        commit(*repository, stored.back());
    }
    const auto remote = std::make_shared<SlowReads>(location.destination);
    const auto opened = Repository::open(remote, keys, thisDevice, "1.4", std::nullopt,
                                         Repository::Access::readOnly)
                            .repository;
    EXPECT_GE(remote->most(remote->others), 2);
    EXPECT_GE(remote->most(remote->indexReads), 3);
    EXPECT_EQ(opened->blobCount(), open().repository->blobCount());
    for (const auto& id : stored)
        EXPECT_TRUE(opened->contains(id));
}

using RepositoryUnlockTest = RepositoryFixture;

TEST_F(RepositoryUnlockTest, RecoveryKeyTypedLooselyOpensAndGarbageKeyFilesArePassedOver) {
    const auto repository = create();
    location.put(*RepositoryLayout::keysDirectory().appending("0000.key"), "{ not json");
    location.put(*RepositoryLayout::keysDirectory().appending("notes.txt"), "ignored");
    const RecoveryKey recoveryKey = repository->addRecoveryKey("in the drawer");
    std::string typed = recoveryKey.formatted();
    typed.erase(std::remove(typed.begin(), typed.end(), '-'), typed.end());
    std::transform(typed.begin(), typed.end(), typed.begin(),
                   [](char c) { return static_cast<char>(std::tolower(c)); });

    const Repository::Unlocked unlocked =
        Repository::unlock(location.destination, RecoveryKey(typed), thisDevice, "1.4",
                           std::nullopt, Repository::Access::readWrite);
    EXPECT_EQ(unlocked.keys.repositoryID(), keys.repositoryID());
    EXPECT_EQ(unlocked.verdict, HeadVerdict::advanced(0, 0));
    EXPECT_EQ(unlocked.repository->counter(), 0u);
}

TEST_F(RepositoryUnlockTest, WrongSecretsAndMissingHeadsAreToldApart) {
    const auto repository = create();
    const RecoveryKey recoveryKey = repository->addRecoveryKey(std::nullopt);
    const auto unlock = [&](const RecoveryKey& key) {
        return Repository::unlock(location.destination, key, thisDevice, "1.4", std::nullopt,
                                  Repository::Access::readWrite);
    };
    EXPECT_THROW(unlock(RecoveryKey::generate()), KeyFile::Error);
    try {
        Repository::unlock(location.destination, "a passphrase long enough", thisDevice, "1.4",
                           std::nullopt, Repository::Access::readWrite);
        ADD_FAILURE();
    } catch (const Repository::Error& error) {
        EXPECT_EQ(error, Repository::Error::noPassphraseSet());
    }
    location.local->remove(RepositoryLayout::head());
    try {
        unlock(recoveryKey);
        ADD_FAILURE();
    } catch (const Repository::Error& error) {
        EXPECT_EQ(error, Repository::Error::headMissing());
    }
}

TEST_F(RepositoryUnlockTest, PassphraseOpensThroughItsOwnFilesOnly) {
    const std::vector<std::uint8_t> salt(16, 7);
    const std::int64_t rounds = 1000;
    const auto repository =
        create(2, RepositoryConfig::KDF(std::string(RepositoryConfig::KDF::passphraseAlgorithm),
                                        salt, rounds));
    const SymmetricKey master = keys.exportMasterKeyForWrapping();
    repository->addKeyFile(
        KeyFile::wrap(master, "someone else's phrase", salt, rounds, std::nullopt, now));
    repository->addKeyFile(
        KeyFile::wrap(master, "correct horse battery", salt, rounds, std::nullopt, now));
    const auto unlock = [&](std::string_view passphrase) {
        return Repository::unlock(location.destination, passphrase, thisDevice, "1.4", std::nullopt,
                                  Repository::Access::readOnly);
    };
    EXPECT_EQ(unlock("correct horse battery").keys.repositoryID(), keys.repositoryID());
    EXPECT_EQ(unlock("someone else's phrase").keys.repositoryID(), keys.repositoryID());
    EXPECT_THROW(unlock("not the passphrase at all"), KeyFile::Error);
    // A recovery key never tries passphrase files.
    EXPECT_THROW(Repository::unlock(location.destination, RecoveryKey::generate(), thisDevice,
                                    "1.4", std::nullopt, Repository::Access::readOnly),
                 KeyFile::Error);
}

}  // namespace
}  // namespace tandrel::repositoryOpeningTests
