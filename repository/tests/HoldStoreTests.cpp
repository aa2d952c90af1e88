/*
 * Exercises a hold store over a real folder, with a wrapper in between that can make chosen calls
 * fail. Tests add and clear holds through the store, while damaged or odd files are placed
 * directly in the folder beneath the wrapper. Loading returns the readable holds together with a
 * count of unreadable files, so one bad file does not hide the others. Failures to list or to
 * write are thrown instead.
 */
#include "platform/testing/TemporaryFolder.hpp"
#include "repository/format/HoldRecord.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/format/SignedFile.hpp"
#include "repository/store/HoldStore.hpp"
#include "storage/LocalFolderDestination.hpp"
#include "storage/testing/FaultInjectingDestination.hpp"

#include <gtest/gtest.h>

namespace tandrel::holdStoreTests {
namespace {

RepositoryID repositoryID() {
    RepositoryID::Bytes bytes{};
    bytes[0] = 7;
    return RepositoryID(bytes);
}

// Members are initialized in declaration order and several use an earlier one: local needs folder,
// destination needs local, cipher needs keys, and store needs destination, keys and cipher.
// Reordering them would pass on members that are not yet built.
struct HoldStoreTest : ::testing::Test {
    TemporaryFolder folder;
    std::shared_ptr<LocalFolderDestination> local = std::make_shared<LocalFolderDestination>(
        DestinationID(UUID::random()), DestinationKind::localFolder(), folder / "repo",
        std::nullopt, LocalFolderDestination::Preparation::preparing);
    FaultInjectingDestination destination{local};
    RepositoryKeys keys = RepositoryKeys::generate(repositoryID());
    BlobCipher cipher{keys, BlobCipher::Sealing::nonceFromStoredBytes};
    HoldStore store{destination, keys, cipher};

    // Writes straight to the local folder, so these calls neither trigger nor use up faults
    // injected into destination.
    void put(const std::string& name, std::span<const std::uint8_t> bytes) {
        auto writer = local->openWrite(*RepoPath::make({"holds", name}));
        writer->write(bytes);
        writer->commit();
    }
    // Seals with the fixture's own keys, so the signature holds and the store has to judge the
    // record's contents.
    void putRecord(const std::string& name, const HoldRecord& record) {
        put(name, SignedFile::seal(record, keys, cipher));
    }
};

RetentionHold hold(HoldReason reason, double at = 800000000.25) {
    // The random ID makes each call a separate hold, created one second after the moment it
    // protects.
    return RetentionHold(HoldID(UUID::random()), std::move(reason), Date(at), Date(at + 1),
                         std::nullopt);
}

TEST_F(HoldStoreTest, AnEmptyRepositoryHasNoHolds) {
    const auto loaded = store.holds();
    EXPECT_TRUE(loaded.holds.empty());
    EXPECT_EQ(loaded.unreadable, 0);
}

TEST_F(HoldStoreTest, AddedHoldsComeBackAndClearingEndsTheirProtection) {
    const RetentionHold anomaly = hold(HoldReason::anomalyDetected());
    const RetentionHold user = hold(HoldReason::userRequested("before the move"));
    store.addHold(anomaly);
    store.addHold(user);
    EXPECT_TRUE(local->exists(RepositoryLayout::hold(anomaly.id)));
    auto loaded = store.holds();
    EXPECT_EQ(loaded.unreadable, 0);
    ASSERT_EQ(loaded.holds.size(), 2u);
    // Looked up with find because the test does not depend on the order in which holds are loaded.
    EXPECT_TRUE(std::find(loaded.holds.begin(), loaded.holds.end(), anomaly) != loaded.holds.end());
    EXPECT_TRUE(std::find(loaded.holds.begin(), loaded.holds.end(), user) != loaded.holds.end());

    // Clearing records a date but keeps the hold stored: it leaves activeHolds() and stays in
    // holds(), so the size below is still 2.
    store.clearHold(anomaly, Date(800000500.5));
    EXPECT_EQ(store.activeHolds(), std::vector{user});
    loaded = store.holds();
    ASSERT_EQ(loaded.holds.size(), 2u);
    for (const auto& h : loaded.holds) {
        if (h.id == anomaly.id) {
            EXPECT_EQ(h.clearedAt, Date(800000500.5));
        }
    }
}

TEST_F(HoldStoreTest, ASecondHoldWithTheSameIdentifierReplacesTheFirst) {
    RetentionHold first = hold(HoldReason::userRequested("one"));
    store.addHold(first);
    RetentionHold second = first;
    second.reason = HoldReason::userRequested("two");
    store.addHold(second);
    // The path is derived from the ID, so the second write lands on the same file instead of
    // adding one.
    EXPECT_EQ(local->list(RepositoryLayout::holdsDirectory()).size(), 1u);
    EXPECT_EQ(store.holds().holds, std::vector{second});
}

TEST_F(HoldStoreTest, CountsDamagedFilesAndPassesOverOtherNames) {
    const RetentionHold good = hold(HoldReason::anomalyDetected());
    store.addHold(good);
    auto sealed = SignedFile::seal(HoldRecord(hold(HoldReason::anomalyDetected())), keys, cipher);
    // One flipped bit in the last byte is enough to make the sealed file unreadable.
    sealed.back() ^= 1;
    put("broken.hold", sealed);
    put("short.hold", std::vector<std::uint8_t>(64, 1));
    put("notes.txt", std::vector<std::uint8_t>(100, 2));
    // Properly sealed, but the extension is matched case-sensitively, so the file is passed over
    // like notes.txt.
    put("upper.HOLD",
        SignedFile::seal(HoldRecord(hold(HoldReason::anomalyDetected())), keys, cipher));
    HoldRecord noSnapshot(hold(HoldReason::anomalyDetected()));
    // Signature and JSON are in order here. Without a note there is no snapshot ID, so the record
    // cannot become a hold.
    noSnapshot.reason = "verificationFailure";
    putRecord("nosnapshot.hold", noSnapshot);
    // Sealed with another repository's keys: its signature does not verify here.
    const RepositoryKeys foreign = RepositoryKeys::generate(repositoryID());
    put("foreign.hold",
        SignedFile::seal(HoldRecord(hold(HoldReason::anomalyDetected())), foreign,
                         BlobCipher(foreign, BlobCipher::Sealing::nonceFromStoredBytes)));

    const auto loaded = store.holds();
    EXPECT_EQ(loaded.holds, std::vector{good});
    // The four are broken, short, nosnapshot and foreign; notes.txt and upper.HOLD are neither
    // loaded nor counted.
    EXPECT_EQ(loaded.unreadable, 4);
    EXPECT_EQ(store.activeHolds(), std::vector{good});
}

TEST_F(HoldStoreTest, ListingFailuresAreThrownReadingFailuresCounted) {
    store.addHold(hold(HoldReason::anomalyDetected()));
    const auto failure = DestinationError::ioFailed(RepositoryLayout::holdsDirectory(), "injected");
    // The final 2 makes two listings in a row fail, one for each call below, so the later holds()
    // can list again.
    destination.failCall(FaultInjectingDestination::Operation::list, 1, failure, 2);
    EXPECT_THROW(store.holds(), DestinationError);
    EXPECT_THROW(store.activeHolds(), DestinationError);
    // Now the listing works and the one file cannot be read. The count of 1 lets a caller tell
    // this empty result from a repository without holds.
    destination.failCall(FaultInjectingDestination::Operation::read, 1, failure);
    const auto loaded = store.holds();
    EXPECT_TRUE(loaded.holds.empty());
    EXPECT_EQ(loaded.unreadable, 1);
}

TEST_F(HoldStoreTest, WriteFailuresAreThrown) {
    destination.failCall(
        FaultInjectingDestination::Operation::commit, 1,
        DestinationError::writeFailed(RepositoryLayout::holdsDirectory(), "injected"));
    EXPECT_THROW(store.addHold(hold(HoldReason::anomalyDetected())), DestinationError);
    // The failed commit must leave no hold behind, not even an unfinished one that loads.
    EXPECT_TRUE(store.holds().holds.empty());
}

}  // namespace
}  // namespace tandrel::holdStoreTests
