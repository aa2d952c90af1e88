/*
 * Exercises adding, listing and removing a repository's key files, and the rule that a removal may
 * not take away the last portable key. The tests act through the repository's own calls, while
 * writes straight to the fixture's location plant what those calls would not: another computer's
 * lock, stray files, a folder named like a key file. Refusals are checked by their exact error or
 * verdict, and the list is often read again afterwards to show which keys remain.
 */
#include "RepositoryFixture.hpp"
#include "core/model/RepositoryJSON.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/prune/RepositoryPruneStore.hpp"

#include <algorithm>

namespace tandrel::repositoryKeyFileTests {
namespace {

using testing::RepositoryFixture;
using testing::thisDevice;

class RepositoryKeyFileTest : public RepositoryFixture {
protected:
    std::shared_ptr<Repository> repository = create();

    // Wraps the real master key under a random key that is dropped at once, so nothing here can
    // unlock through this file. The tests need it only as a listed key file that does not count as
    // portable.
    KeyFile deviceKeyFile() const {
        return KeyFile::wrap(keys.exportMasterKeyForWrapping(), SymmetricKey::generate(256),
                             "this computer", now);
    }
    std::vector<std::string> keyIDs() const {
        std::vector<std::string> ids;
        for (const KeyFile& keyFile : repository->keyFiles())
            ids.push_back(keyFile.keyID);
        // Sorted so that comparisons do not depend on the order in which the location lists its
        // files.
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // Matches the error by value, not just by type. An exception of another type passes through
    // and fails the test in GoogleTest.
    static void expectError(const std::function<void()>& action, KeyFile::Error expected) {
        try {
            action();
            ADD_FAILURE() << "no error";
        } catch (const KeyFile::Error& error) {
            EXPECT_EQ(error, expected);
        }
    }
};

TEST_F(RepositoryKeyFileTest, TheLastPortableKeyStays) {
    repository->addRecoveryKey("drawer");
    // Taken while the recovery key is the only file, so front() cannot be the device key.
    const KeyFile recovery = repository->keyFiles().front();
    const KeyFile device = deviceKeyFile();
    repository->addKeyFile(device);

    // Two files exist, yet this is refused: portable keys are counted, not files.
    expectError([&] { repository->removeKeyFile(recovery, "Studio"); },
                KeyFile::Error::wouldRemoveLastPortableKey());
    EXPECT_EQ(repository->keyFiles().size(), 2u);
    repository->removeKeyFile(device, "Studio");
    EXPECT_EQ(keyIDs(), std::vector<std::string>{recovery.keyID});
}

// Two computers each removing a key at once could leave none: a key goes only under
// this computer's writer claim, and another computer's live claim keeps every key.
TEST_F(RepositoryKeyFileTest, AKeyGoesOnlyUnderThisComputersWriterClaim) {
    repository->addRecoveryKey("drawer");
    const KeyFile device = deviceKeyFile();
    repository->addKeyFile(device);
    // Both times are now, so the claim is fresh rather than stale.
    const RepositoryLock theirs{"Desk", DeviceID(DeviceID::Bytes{7}).hex(), now, now, "feed"};
    location.put(RepositoryLayout::lockFile(), RepositoryJSON::encoder(false).encode(theirs));
    try {
        // The recovery key would remain, so only the claim can be the reason for refusal.
        repository->removeKeyFile(device, "Studio");
        ADD_FAILURE() << "removed under another computer's claim";
    } catch (const WritingRefused& refused) {
        EXPECT_EQ(refused.verdict().kind(), RepositoryLock::Verdict::Kind::heldBy);
    }
    EXPECT_EQ(repository->keyFiles().size(), 2u);

    // Its claim given back, the key goes, and so does this computer's claim.
    location.local->remove(RepositoryLayout::lockFile());
    repository->removeKeyFile(device, "Studio");
    EXPECT_EQ(repository->keyFiles().size(), 1u);
    EXPECT_FALSE(location.holds(RepositoryLayout::lockFile()));
}

TEST_F(RepositoryKeyFileTest, EitherOfTwoRecoveryKeysMayGoThenNotTheOther) {
    const RecoveryKey first = repository->addRecoveryKey("first");
    const RecoveryKey second = repository->addRecoveryKey("second");
    EXPECT_NE(first, second);
    for (const RecoveryKey& key : {first, second}) {
        EXPECT_NO_THROW(Repository::unlock(location.destination, key, thisDevice, "1.4",
                                           std::nullopt, Repository::Access::readOnly));
    }
    const std::vector<KeyFile> both = repository->keyFiles();
    ASSERT_EQ(both.size(), 2u);
    repository->removeKeyFile(both[1], "Studio");
    expectError([&] { repository->removeKeyFile(both[0], "Studio"); },
                KeyFile::Error::wouldRemoveLastPortableKey());
}

TEST_F(RepositoryKeyFileTest, OnlyReadableKeyFilesAreListedAndAnUnreadableOneFails) {
    repository->addRecoveryKey(std::nullopt);
    location.put(*RepositoryLayout::keysDirectory().appending("notes.txt"), "not a key file");
    // It has the right extension but does not parse, so it is skipped like notes.txt.
    location.put(*RepositoryLayout::keysDirectory().appending("corrupt.key"), "{ nope");
    EXPECT_EQ(repository->keyFiles().size(), 1u);

    // A folder with a key file's name cannot be read.
    location.put(testing::ScratchLocation::path({"keys", "folder.key", "inside"}), "x");
    EXPECT_THROW(repository->keyFiles(), DestinationError);
}

TEST_F(RepositoryKeyFileTest, AddingAgainReplacesAndForeignKeyIDsNeverBecomePaths) {
    const KeyFile device = deviceKeyFile();
    repository->addKeyFile(device);
    KeyFile renamed = device;
    // The copy keeps its keyID, so adding it overwrites the same file instead of making a second.
    renamed.hint = "renamed";
    repository->addKeyFile(renamed);
    ASSERT_EQ(repository->keyFiles().size(), 1u);
    EXPECT_EQ(repository->keyFiles().front().hint, "renamed");

    KeyFile crafted = device;
    crafted.keyID = "../../outside";
    expectError([&] { repository->addKeyFile(crafted); }, KeyFile::Error::malformed());
    // With a portable key present, the refusal below can only concern the ID.
    repository->addRecoveryKey(std::nullopt);
    expectError([&] { repository->removeKeyFile(crafted, "Studio"); }, KeyFile::Error::malformed());

    // A key ID that matches no file: every listed file still counts, and removing a
    // missing file succeeds.
    KeyFile absent = device;
    // Well formed, unlike the crafted ID, so it gets past the malformed check.
    absent.keyID = std::string(32, 'a');
    repository->removeKeyFile(absent, "Studio");
    EXPECT_EQ(repository->keyFiles().size(), 2u);
}

}  // namespace
}  // namespace tandrel::repositoryKeyFileTests
