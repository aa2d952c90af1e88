/*
 * Exercises creating, opening and unlocking a repository through the fixture's create(), open()
 * and commit() helpers. The tests look both at the objects returned and at the files left behind,
 * and they plant, damage or remove files through `location` to provoke each failure. Where the
 * exact error matters, the call sits in a try block followed by ADD_FAILURE(), so a call that
 * returns normally is reported too; EXPECT_THROW is used where the error's type is enough.
 */
#include "RepositoryFixture.hpp"

#include "TandrelCrypto/Passphrase.hpp"
#include "TandrelRepository/format/SignedFile.hpp"
#include "core/wording/DriveReadMe.hpp"
#include "platform/system/ProcessInfo.hpp"
#include "storage/ReadOnlyDestination.hpp"

#include <algorithm>

namespace tandrel {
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
    // The config is expected to hold the time at repositoryPrecision(), so a comparison with `now`
    // itself could fail.
    EXPECT_EQ(config.createdAt, now.repositoryPrecision());
    EXPECT_EQ(config.formatVersion, 2);
    EXPECT_FALSE(config.kdf);

    // Reading the head back takes the keys and the repository's own cipher, so this also shows
    // that the file was written with matching ones.
    const auto head = SignedFile::open<HeadRecord>(
        location.local->read(RepositoryLayout::head(), {}), keys, repository->cipher());
    EXPECT_EQ(head.counter, 0u);
    EXPECT_TRUE(head.snapshots.empty());
    EXPECT_EQ(head.writerDeviceID,
              std::vector<std::uint8_t>(thisDevice.bytes().begin(), thisDevice.bytes().end()));

    EXPECT_TRUE(location.holds(RepositoryLayout::readMe()));
    // The format document is optional: its file must exist exactly when formatDocument() has a
    // value, so the test holds with or without one.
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
    // Kept from before the refused calls, so the comparison at the end shows that neither of them
    // rewrote the config.
    const std::string config = location.contents(RepositoryLayout::configFile());
    EXPECT_THROW(create(), Repository::Error);
    try {
        // Version 3 is unsupported as well, as the next test shows, so getting alreadyExists here
        // proves that the check for an occupied location comes first.
        create(3);
        ADD_FAILURE();
    } catch (const Repository::Error& error) {
        EXPECT_EQ(error, Repository::Error::alreadyExists());
    }
    EXPECT_EQ(location.contents(RepositoryLayout::configFile()), config);
}

TEST_F(RepositoryCreateTest, RefusesUnknownFormatVersionsWritingNothing) {
    // These lie just outside the supported versions 1 and 2. Both rounds use the same location, so
    // a config left behind by round 0 would make round 3 fail with alreadyExists, which the catch
    // below does not accept.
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
    // Opening is given no format version, so the mode seen here has to come from what create()
    // stored.
    EXPECT_EQ(open().repository->cipher().sealing(), BlobCipher::Sealing::nonceFromStoredBytes);
    testing::ScratchLocation other;
    // This needs a second location, because create() refuses one that already holds a repository.
    const auto first =
        Repository::create(other.destination, keys, thisDevice, "1.4", std::nullopt, 1, now);
    EXPECT_EQ(first->cipher().sealing(), BlobCipher::Sealing::fixedNonce);
}

TEST_F(RepositoryCreateTest, TheReadMeIsRewrittenAndTheFormatDocumentOnlyWhenItsLengthDiffers) {
    const auto repository = create();
    const std::optional<std::vector<std::uint8_t>> document = DriveReadMe::formatDocument();
    location.local->remove(RepositoryLayout::readMe());
    // Same length but different bytes: the first refresh must leave this alone, which shows that
    // lengths are compared and not contents. A document of 500 bytes would be replaced here by 500
    // x's, and they must survive.
    if (document) location.put(RepositoryLayout::formatDoc(), std::string(document->size(), 'x'));
    repository->refreshReadMe();
    EXPECT_TRUE(location.holds(RepositoryLayout::readMe()));
    if (!document) return;
    EXPECT_EQ(location.contents(RepositoryLayout::formatDoc()), std::string(document->size(), 'x'));
    // Unless the document is itself five bytes long, the lengths now differ and the refresh must
    // put the real text back.
    location.put(RepositoryLayout::formatDoc(), "short");
    repository->refreshReadMe();
    EXPECT_EQ(location.contents(RepositoryLayout::formatDoc()), testing::text(*document));
}

using RepositoryOpenTest = RepositoryFixture;

TEST_F(RepositoryOpenTest, JudgesTheHeadAgainstTheRememberedCounter) {
    const auto repository = create();
    // Seven commits take the head's counter from 0 to 7, the value that each remembered counter
    // below is judged against.
    for (int i = 0; i < 7; ++i)
        commit(*repository, repository->store(view("root"), BlobType::tree).id);
    // With no counter remembered, the head is judged as if 0 had been, hence advanced(0, 7).
    EXPECT_EQ(open().verdict, HeadVerdict::advanced(0, 7));
    EXPECT_EQ(open(7).verdict, HeadVerdict::unchanged(7));
    // The head's counter comes first here and the remembered one second, the reverse of
    // advanced(). A suspected rollback is reported in the verdict; open() does not throw for it.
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
    // Either the store or the commit may be what throws; the assertion covers both and asks only
    // for the destination's error type.
    EXPECT_THROW(commit(*readOnly, readOnly->store(view("root"), BlobType::tree).id),
                 ReadOnlyDestination::Error);
    EXPECT_THROW(readOnly->addRecoveryKey("hint"), ReadOnlyDestination::Error);
    EXPECT_NO_THROW(readOnly->keyFiles());

    open();
    EXPECT_EQ(namesIn(RepositoryLayout::tmpDirectory()).size(), 1u);
}

TEST_F(RepositoryOpenTest, HeadMissingAndForeignKeysFail) {
    create();
    // The head is still in place, so the failure comes from opening it with keys that do not
    // belong to it. This has to run before the head is removed below.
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
    // An ASSERT, because both elements are indexed below and a shorter list would be read out of
    // bounds.
    ASSERT_EQ(indexFiles.size(), 2u);

    EXPECT_EQ(open().repository->blobCount(), 3);

    // One corrupt file: what it named is rebuilt from the packs no other file names.
    const RepoPath corrupt = *RepositoryLayout::indexDirectory().appending(indexFiles[0]);
    // Whichever commit this index file came from, the count must return to 3: alpha, beta and
    // gamma.
    location.put(corrupt, "not an index");
    const auto partial = open().repository;
    EXPECT_EQ(partial->blobCount(), 3);

    // None usable: rebuilt from the packs.
    location.local->remove(*RepositoryLayout::indexDirectory().appending(indexFiles[1]));
    const auto rebuilt = open().repository;
    EXPECT_EQ(rebuilt->blobCount(), 3);
    // The count alone could be right with wrong locations; reading a blob back shows that the
    // rebuilt entry leads to its bytes.
    EXPECT_EQ(testing::text(rebuilt->blob(first[1].id)), "beta");

    // Neither packs nor index files: empty.
    testing::ScratchLocation other;
    Repository::create(other.destination, keys, thisDevice, "1.4", std::nullopt, 2, now);
    // A plain file inside packs/ must neither stop the rebuild nor be counted as a blob.
    other.put(testing::ScratchLocation::path({"packs", "stray"}), "a file where a folder belongs");
    EXPECT_EQ(Repository::open(other.destination, keys, thisDevice, "1.4", std::nullopt,
                               Repository::Access::readWrite)
                  .repository->blobCount(),
              0);
}

using RepositoryUnlockTest = RepositoryFixture;

TEST_F(RepositoryUnlockTest, RecoveryKeyTypedLooselyOpensAndGarbageKeyFilesArePassedOver) {
    const auto repository = create();
    // Neither file can unlock anything: one has the .key extension but does not parse, the other
    // is not named as a key file. Unlocking must get past both to the recovery key's own file.
    location.put(*RepositoryLayout::keysDirectory().appending("0000.key"), "{ not json");
    location.put(*RepositoryLayout::keysDirectory().appending("notes.txt"), "ignored");
    const RecoveryKey recoveryKey = repository->addRecoveryKey("in the drawer");
    // Drops the hyphens and lowers the case, so AB-CD becomes abcd. RecoveryKey must still read
    // the same key from it.
    std::string typed = recoveryKey.formatted();
    typed.erase(std::remove(typed.begin(), typed.end(), '-'), typed.end());
    std::transform(typed.begin(), typed.end(), typed.begin(),
                   [](char c) { return static_cast<char>(std::tolower(c)); });

    const Repository::Unlocked unlocked =
        Repository::unlock(location.destination, RecoveryKey(typed), thisDevice, "1.4",
                           std::nullopt, Repository::Access::readWrite);
    EXPECT_EQ(unlocked.keys.repositoryID(), keys.repositoryID());
    // With nothing remembered the verdict is advanced(0, 0) and not unchanged(0), although the
    // counter has not moved.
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
        // This repository has no KDF and no passphrase key file, so a passphrase is answered with
        // noPassphraseSet and not as a wrong secret.
        Repository::unlock(location.destination, "a passphrase long enough", thisDevice, "1.4",
                           std::nullopt, Repository::Access::readWrite);
        ADD_FAILURE();
    } catch (const Repository::Error& error) {
        EXPECT_EQ(error, Repository::Error::noPassphraseSet());
    }
    // The right recovery key is used from here on, so the failure can only come from the missing
    // head.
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
    // Both files wrap the same master key, so either phrase leads to the same repository ID. If
    // the files are tried in a fixed order, one of the two unlocks below must get past a file its
    // phrase does not open.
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
    // Passphrase files exist here, so a wrong phrase is a KeyFile error; compare noPassphraseSet
    // in the test above.
    EXPECT_THROW(unlock("not the passphrase at all"), KeyFile::Error);
    // A recovery key never tries passphrase files.
    EXPECT_THROW(Repository::unlock(location.destination, RecoveryKey::generate(), thisDevice,
                                    "1.4", std::nullopt, Repository::Access::readOnly),
                 KeyFile::Error);
}

}  // namespace
}  // namespace tandrel
