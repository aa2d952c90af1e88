/*
 * Exercises reading from a repository when the storage beneath it is whole, altered, cut short or
 * slow. The fixture tests store and commit a few texts, some then change the files in the location
 * directly, and the blobs are read back singly or as a batch whose callback gets a place, a
 * plaintext and an error. Damage is aimed by rebuilding the index from the packs, which tells
 * where a blob lies. The last test instead holds a pack write open on a second thread to show that
 * a heartbeat gets past it.
 */
#include "RepositoryFixture.hpp"
#include "storage/testing/InMemoryDestination.hpp"

#include "repository/RepositoryDamage.hpp"
#include "repository/format/PackFile.hpp"
#include "repository/store/RepositoryIndex.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <random>

namespace tandrel::repositoryReadingTests {
namespace {

using namespace std::chrono_literals;
using testing::RepositoryFixture;
using testing::thisDevice;
using testing::view;

using RepositoryReadingTest = RepositoryFixture;

// Adds up the file sizes independently and compares. The zero after creating the repository and
// adding a key shows that neither the configuration nor key files are counted.
TEST_F(RepositoryReadingTest, StoredBytesCountPacksIndexFilesAndSnapshotsOnly) {
    const auto repository = create();
    repository->addRecoveryKey(std::nullopt);
    EXPECT_EQ(repository->storedBytes(), 0);

    commit(*repository, storeTexts(*repository, {"one", "two"})[0].id);
    std::int64_t expected = 0;
    for (const RepoPath& pack : packFiles())
        expected += *location.local->size(pack);
    for (const RepoPath& folder :
         {RepositoryLayout::indexDirectory(), RepositoryLayout::snapshotsDirectory()}) {
        for (const RepoPath& file : location.local->list(folder))
            expected += *location.local->size(file);
    }
    EXPECT_EQ(repository->storedBytes(), expected);
    // Without this, the equality above would also hold if both sides were zero because nothing had
    // been stored.
    EXPECT_GT(expected, 0);
    EXPECT_TRUE(repository->freeSpaceAtPrimary().has_value());
}

TEST_F(RepositoryReadingTest, ABlobPlacedOutsideAnyFileIsRefusedNotRead) {
    const auto repository = create();
    const auto stored = storeTexts(*repository, {"content"});
    commit(*repository, stored[0].id);

    // An index file that places a known blob at an offset no file can have.
    const PackID pack = *RepositoryDamage::rebuildIndexFromPacks(*repository).packs().begin();
    // The offset is 2^64 - 5, so adding the length of 100 wraps round to 95. A bounds check that
    // simply added the two would take the blob to end at byte 95 and accept it; the reader has to
    // refuse it instead.
    const PackFile::Entry entry{stored[0].id, BlobType::data,
                                std::numeric_limits<std::uint64_t>::max() - 4, 100};
    // The genuine index files must go, or they would still give the blob's true place and the read
    // could succeed.
    for (const RepoPath& file : location.local->list(RepositoryLayout::indexDirectory()))
        location.local->remove(file);
    // Sealed with the repository's own cipher, so the file opens normally and the false offset
    // gets as far as the read.
    location.put(
        RepositoryLayout::index(UUID::random()),
        testing::text(repository->cipher().sealMetadata(IndexFile::encode({{pack, {entry}}}))));
    const auto reopened = open().repository;
    try {
        reopened->blob(stored[0].id);
        // Reached only if the read returned. An exception of another type is not caught here and
        // fails the test too.
        ADD_FAILURE();
    } catch (const PackFile::Error& error) {
        EXPECT_EQ(error, PackFile::Error::blobRangeOutOfBounds(stored[0].id));
    }
}

TEST_F(RepositoryReadingTest, ManyBlobsComeOnceEachWithTheirPlaceAndAFailureTouchesOnlyItsOwnBlob) {
    const auto repository = create();
    const auto stored = storeTexts(*repository, {"alpha", "bravo", "charlie", "delta"});
    commit(*repository, stored[0].id);
    const auto damaged =
        *RepositoryDamage::rebuildIndexFromPacks(*repository).location(stored[2].id);
    const RepoPath pack = RepositoryLayout::pack(damaged.pack);
    std::string bytes = location.contents(pack);
    // Flips bits in the middle of the third blob's sealed bytes. XOR with a value other than zero
    // changes the byte whatever it was, and the file keeps its length.
    bytes[damaged.entry.offset + damaged.entry.length / 2] ^= 0x5a;
    location.put(pack, bytes);

    const BlobID unknown(BlobID::Bytes{0x77});
    // Asks for the first blob twice, at places 0 and 5, and puts an unknown one in the middle:
    // each place needs its own answer, even where two share a blob.
    const std::vector<BlobID> asked = {stored[0].id, stored[1].id, stored[2].id,
                                       unknown,      stored[3].id, stored[0].id};
    // Blobs come in the order they lie in the packs, each with its place in the request.
    std::vector<std::string> answers(asked.size(), "never answered");
    std::size_t answered = 0;
    repository->blobs(asked, [&](std::size_t index, std::vector<std::uint8_t> plaintext,
                                 std::exception_ptr error) {
        ++answered;
        // Leaves just the callback, not the test, but does so before a bad index can touch the
        // vector.
        ASSERT_LT(index, answers.size());
        EXPECT_EQ(answers[index], "never answered") << "place " << index << " answered twice";
        if (!error) return void(answers[index] = testing::text(plaintext));
        try {
            std::rethrow_exception(error);
        } catch (const Repository::Error& failure) {
            answers[index] =
                failure == Repository::Error::blobNotFound(unknown) ? "not found" : "other";
        } catch (const std::exception&) {
            answers[index] = "unreadable";
        }
    });
    EXPECT_EQ(answered, asked.size());
    EXPECT_EQ(answers, (std::vector<std::string>{"alpha", "bravo", "unreadable", "not found",
                                                 "delta", "alpha"}));
}

TEST_F(RepositoryReadingTest, APackCutShortFailsOnlyTheBlobsItLost) {
    const auto repository = create();
    const auto stored = storeTexts(*repository, {"alpha", "bravo", "charlie", "delta"});
    commit(*repository, stored[0].id);
    const auto cut = *RepositoryDamage::rebuildIndexFromPacks(*repository).location(stored[2].id);
    const RepoPath pack = RepositoryLayout::pack(cut.pack);
    // Keeps everything up to half of the third blob. The first two lie before the cut and stay
    // whole; the third is incomplete and the fourth is gone.
    location.put(pack, location.contents(pack).substr(0, cut.entry.offset + cut.entry.length / 2));

    std::vector<BlobID> asked;
    for (const auto& one : stored)
        asked.push_back(one.id);
    std::vector<std::string> answers;
    repository->blobs(
        asked, [&](std::size_t, std::vector<std::uint8_t> plaintext, std::exception_ptr error) {
            // Appends in the order of arrival, so the comparison below also checks that the blobs
            // come in the order they lie in the pack.
            answers.push_back(error ? "unreadable" : testing::text(plaintext));
        });
    EXPECT_EQ(answers, (std::vector<std::string>{"alpha", "bravo", "unreadable", "unreadable"}));
}

// Plaintexts given back are reused for later blobs: whatever a used buffer still
// holds, or however large it grew, each blob comes back exactly, compressed or not.
TEST_F(RepositoryReadingTest, GivenBackPlaintextsNeverLeakIntoLaterBlobs) {
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    const auto noise = [&](std::size_t size) {
        std::string bytes(size, '\0');
        for (char& byte : bytes)
            byte = static_cast<char>(random());
        return bytes;
    };
    std::string prose;
    while (prose.size() < 300000)
        prose +=
            "a line of text that compresses well, number " + std::to_string(prose.size()) + "\n";
    // Mixes text that compresses well with noise that hardly does, and sizes from 1 byte to over
    // 300000, so a reused buffer is at times far too large and at times too small.
    const std::vector<std::string> texts = {prose, noise(70000), "x", noise(3000),
                                            prose.substr(0, 5000)};
    const auto repository = create();
    const auto stored = storeTexts(*repository, texts);
    commit(*repository, stored[0].id);

    // Makes a buffer as misleading as it can be before giving it back: 100000 bytes longer and
    // filled with 0xa5, so a stale length or leftover byte shows up in a later blob.
    const auto spoil = [&](std::vector<std::uint8_t> used) {
        used.resize(used.size() + 100000);
        std::fill(used.begin(), used.end(), std::uint8_t{0xa5});
        repository->recycle(std::move(used));
    };
    for (const std::vector<std::size_t>& order :
         {std::vector<std::size_t>{0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {2, 0, 2, 1, 0, 3}}) {
        std::vector<BlobID> asked;
        for (const std::size_t index : order)
            asked.push_back(stored[index].id);
        std::vector<std::string> answers(asked.size());
        repository->blobs(asked, [&](std::size_t index, std::vector<std::uint8_t> plaintext,
                                     std::exception_ptr error) {
            // The text has to be copied out first, because the next line overwrites the buffer.
            answers.at(index) = error ? "unreadable" : testing::text(plaintext);
            spoil(std::move(plaintext));
        });
        ASSERT_EQ(answers.size(), order.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            EXPECT_EQ(answers[i], texts[order[i]]) << "blob " << order[i];
            auto alone = repository->blob(stored[order[i]].id);
            EXPECT_EQ(testing::text(alone), texts[order[i]]) << "blob " << order[i] << " alone";
            spoil(std::move(alone));
        }
    }
}

// Every write under packs/ is held, as on a slow network share, until the test lets it
// go; a guard lets it go by itself after a minute, and says so, should nothing else.
class HeldPackWrites final : public ForwardingDestination {
public:
    using ForwardingDestination::ForwardingDestination;
    std::unique_ptr<DurableWriter> openWrite(const RepoPath& path) override {
        if (path.components().front() == RepositoryLayout::packsDirectory().components().front()) {
            std::unique_lock lock(mutex_);
            started_ = true;
            changed_.notify_all();
            // The wait releases the mutex, so letGo() can get in. It yields false only if a minute
            // passes with the flag still unset, which is how the guard's own release is told
            // apart.
            if (!changed_.wait_for(lock, 60s, [&] { return letGo_; })) wentByItself_ = true;
        }
        return ForwardingDestination::openWrite(path);
    }
    void waitForAPackWrite() {
        std::unique_lock lock(mutex_);
        // Testing the flag covers a write that began before this call, whose notification has
        // already gone by.
        changed_.wait(lock, [&] { return started_; });
    }
    void letGo() {
        std::lock_guard lock(mutex_);
        // Stays set, so later pack writes pass without a wait.
        letGo_ = true;
        changed_.notify_all();
    }
    bool wentByItself() const {
        std::lock_guard lock(mutex_);
        return wentByItself_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool letGo_ = false;
    bool wentByItself_ = false;
};

TEST(RepositoryWriterLock, AHeartbeatDoesNotWaitBehindAPackWrite) {
    const auto held = std::make_shared<HeldPackWrites>(std::make_shared<InMemoryDestination>());
    const auto repository = Repository::create(held, testing::fixedKeys(), thisDevice, "1.4",
                                               std::nullopt, 2, Date(800'000'000));
    EXPECT_EQ(repository->claimWriting("Laptop", Date(800'000'000)),
              RepositoryLock::Verdict::free());
    // Stored on the test's own thread, so this must not itself open a pack write: nobody could let
    // it go, and the guard would run out.
    const BlobID root = repository->store(view("root"), BlobType::tree).id;

    // Needs a thread of its own. A deferred task would not start before get(), and the wait for a
    // pack write would never end.
    auto committing = std::async(std::launch::async, [&] {
        return repository->commit(root, {}, {}, {}, "Laptop", {}, std::nullopt, Date(800'000'010));
    });
    held->waitForAPackWrite();
    // A heartbeat that waited behind the held write would return only once the guard
    // let it go.
    repository->heartbeat("Laptop", Date(800'000'060));
    // Still unfinished, so the heartbeat returned while the write was held and not after it.
    EXPECT_EQ(committing.wait_for(0s), std::future_status::timeout);
    held->letGo();
    committing.get();
    EXPECT_FALSE(held->wentByItself());
    EXPECT_EQ(repository->claimWriting("Laptop", Date(800'000'070)),
              RepositoryLock::Verdict::mine());
    repository->releaseWriting();
    EXPECT_FALSE(held->exists(RepositoryLayout::lockFile()));
}

}  // namespace
}  // namespace tandrel::repositoryReadingTests
