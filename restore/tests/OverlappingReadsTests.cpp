// Restores from a destination whose reads are worth overlapping, as a storage across a
// network says: many reads go at once and neighbouring blobs come in large ranges,
// yet every byte lands as stored, a damaged pack fails what it failed before, a
// failing read fails its files in a sentence, and the reads in flight stay bounded.

#include "restore/RestoreCoordinator.hpp"

#include "restore/ReadAhead.hpp"
#include "restore/RepositoryRestoreSource.hpp"
#include "restore/tests/OverlapLatch.hpp"
#include "restore/tests/RestoreComparison.hpp"
#include "restore/tests/TestRepository.hpp"

#include "platform/testing/TemporaryFolder.hpp"
#include "storage/DestinationError.hpp"
#include "storage/ForwardingDestination.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>

namespace tandrel::overlappingReadsTests {
namespace {

namespace fs = std::filesystem;
using Entry = TreeObject::Entry;
using testing::contents;

// A local folder that says its reads are worth overlapping, counts the reads in flight
// and the bytes each asked for, and on request holds reads until enough overlap or
// makes them fail.
class CountingDestination final : public ForwardingDestination {
public:
    using ForwardingDestination::ForwardingDestination;

    std::size_t readsWorthOverlapping() const override { return worthOverlapping; }
    void readInto(const RepoPath& path, std::optional<ByteRange> range,
                  std::vector<std::uint8_t>& into) override {
        const bool ofAPack = path.description().find("packs/") != std::string::npos;
        const std::size_t number = ++reads;
        bool held = false;
        {
            const std::lock_guard lock(mutex_);
            if (range) rangeSizes.push_back(range->upperBound - range->lowerBound);
            // The walk's first pack read is its root tree, which nothing can overlap.
            held = ofAPack && packReads_++ > 0;
        }
        const auto inFlight = readsInFlight.enter(held);
        if (ofAPack && number >= failFrom)
            throw DestinationError::ioFailed(path, "the connection was reset");
        ForwardingDestination::readInto(path, range, into);
    }

    std::vector<std::int64_t> ranges() const {
        const std::lock_guard lock(mutex_);
        return rangeSizes;
    }

    // From now on, pack reads after the first wait until this many reads have been in
    // flight at once.
    void holdReadsUntilInFlight(std::size_t reads) {
        {
            const std::lock_guard lock(mutex_);
            packReads_ = 0;
        }
        readsInFlight.holdUntilInside(reads);
    }

    std::size_t worthOverlapping = 6;
    std::size_t failFrom = SIZE_MAX;  // pack reads from this read on fail
    std::atomic<std::size_t> reads{0};
    testing::OverlapLatch readsInFlight;

private:
    std::size_t packReads_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::int64_t> rangeSizes;
};

std::string randomBytes(std::size_t size, std::mt19937_64& random) {
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

std::span<const std::uint8_t> view(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A snapshot of many small files of one blob each, and large files of many blobs whose
// sizes straddle the largest range read, so that ranges end inside a batch.
struct Snapshot {
    TemporaryFolder folder;
    std::string location = folder / "repository";
    std::shared_ptr<CountingDestination> destination;
    std::shared_ptr<Repository> repository;
    std::map<std::string, std::string> files;           // name → content
    std::vector<std::pair<BlobID, std::size_t>> blobs;  // each content blob and its size
    SnapshotID id;

    Snapshot() : id(SnapshotID(UUID::random())) {
        const Date now(800'000'000);
        destination =
            std::make_shared<CountingDestination>(std::make_shared<LocalFolderDestination>(
                DestinationID(UUID::random()), DestinationKind::localFolder(), location,
                std::nullopt, LocalFolderDestination::Preparation::preparing));
        destination->worthOverlapping = 1;
        repository = Repository::create(destination, testing::testKeys(),
                                        DeviceID(DeviceID::Bytes{1}), "1.0", std::nullopt, 2, now);
        std::mt19937_64 random(65);
        std::vector<Entry> entries;
        for (int i = 0; i < 60; ++i)
            entries.push_back(
                file("small-" + std::to_string(i), {randomBytes(1000 + random() % 40000, random)}));
        for (int i = 0; i < 3; ++i) {
            std::vector<std::string> blobs;
            for (int b = 0; b < 9; ++b)
                blobs.push_back(randomBytes(1'100'000 + random() % 900'000, random));
            entries.push_back(file("large-" + std::to_string(i), blobs));
        }
        const auto root = repository->store(TreeObject::encode(entries), BlobType::tree).id;
        id = repository->commit(root, {}, SnapshotStats{}, {}, "Laptop", {}, std::nullopt, now);
        destination->worthOverlapping = 6;
        destination->reads = 0;
    }

    Entry file(const std::string& name, const std::vector<std::string>& blobs) {
        Entry e;
        e.name.assign(name.begin(), name.end());
        e.mode = 0644;
        e.uid = ::getuid();
        e.gid = ::getgid();
        std::vector<BlobID> ids;
        std::string whole;
        for (const auto& blob : blobs) {
            ids.push_back(repository->store(view(blob), BlobType::data).id);
            this->blobs.emplace_back(ids.back(), blob.size());
            whole += blob;
        }
        e.size = whole.size();
        e.contentBlobs = ids;
        files[name] = whole;
        return e;
    }

    RestoreCoordinator::Result restore(const std::string& into) {
        return RestoreCoordinator().restore(id, *repository, folder / into, {});
    }
};

TEST(OverlappingReads, RestoresEveryByteWithManyReadsInFlightAndCoalescedRanges) {
    Snapshot snapshot;
    snapshot.destination->holdReadsUntilInFlight(4);
    const auto result = snapshot.restore("restored");
    EXPECT_TRUE(result.isComplete());
    EXPECT_EQ(result.filesRestored, snapshot.files.size());
    for (const auto& [name, content] : snapshot.files)
        EXPECT_EQ(contents(snapshot.folder / ("restored/" + name)), content) << name;

    // As many reads go at once as the destination finds worth it, and one more of the
    // walk's own (a tree, or a blob it asks for unannounced); they do overlap.
    RepositoryRestoreSource source(*snapshot.repository);
    EXPECT_EQ(restore_detail::ReadAhead::fetchingFrom(source).threads, 6u);
    EXPECT_LE(snapshot.destination->readsInFlight.most(), 6u + 1);
    EXPECT_GE(snapshot.destination->readsInFlight.most(), 4u);

    // Neighbours come in ranges beyond a local read's cap, and never beyond the remote
    // one; the blobs come with far fewer reads than there are blobs.
    const auto ranges = snapshot.destination->ranges();
    EXPECT_GT(*std::max_element(ranges.begin(), ranges.end()), 2 * 1024 * 1024);
    EXPECT_LE(*std::max_element(ranges.begin(), ranges.end()), 8 * 1024 * 1024);
    EXPECT_LT(snapshot.destination->reads.load(), (60u + 27u) / 2);
}

// What each blob takes in its pack comes from the index, without a read: random bytes
// store as themselves and a little sealing around them.
TEST(OverlappingReads, TheRepositoryTellsEachBlobsStoredSizeWithoutReading) {
    Snapshot snapshot;
    RepositoryRestoreSource source(*snapshot.repository);
    for (const auto& [id, size] : snapshot.blobs) {
        const auto stored = source.storedSize(id);
        ASSERT_TRUE(stored.has_value());
        EXPECT_GE(*stored, size);
        EXPECT_LE(*stored, size + 256);
    }
    EXPECT_FALSE(source.storedSize(BlobID(BlobID::Bytes{7})).has_value());
    EXPECT_EQ(snapshot.destination->reads.load(), 0u);
}

// A byte changed inside a large file's blob, read within a coalesced range, fails that
// file alone, in the words a restore one blob at a time from a disk gives.
TEST(OverlappingReads, ADamagedBlobInsideARangeFailsAsItDoesReadAlone) {
    Snapshot snapshot;
    std::string largestPack;
    for (const auto& entry : fs::recursive_directory_iterator(snapshot.location + "/packs"))
        if (entry.path().extension() == ".pack" &&
            (largestPack.empty() || fs::file_size(entry) > fs::file_size(largestPack)))
            largestPack = entry.path();
    {
        std::fstream pack(largestPack, std::ios::in | std::ios::out | std::ios::binary);
        pack.seekp(static_cast<std::streamoff>(fs::file_size(largestPack) / 2));
        pack.put('\x5a');
    }

    snapshot.destination->worthOverlapping = 1;
    const auto local = snapshot.restore("local");
    snapshot.destination->worthOverlapping = 6;
    const auto remote = snapshot.restore("remote");

    ASSERT_EQ(local.failures.size(), 1u);
    ASSERT_EQ(remote.failures.size(), 1u);
    EXPECT_EQ(remote.failures[0].path, local.failures[0].path);
    EXPECT_EQ(remote.failures[0].reason, local.failures[0].reason);
    EXPECT_FALSE(fs::exists(snapshot.folder / ("remote/" + remote.failures[0].path)));
    for (const auto& [name, content] : snapshot.files) {
        if (name != remote.failures[0].path) {
            EXPECT_EQ(contents(snapshot.folder / ("remote/" + name)), content) << name;
        }
    }
}

// Reads failing while others are in flight: every file is either restored whole and
// counted, or reported in a sentence and absent.
TEST(OverlappingReads, AFailingReadInFlightFailsItsFilesInASentence) {
    Snapshot snapshot;
    snapshot.destination->holdReadsUntilInFlight(4);
    snapshot.destination->failFrom = 8;
    const auto result = snapshot.restore("restored");
    EXPECT_FALSE(result.isComplete());
    EXPECT_EQ(result.filesRestored + result.failures.size(), snapshot.files.size());
    for (const auto& failure : result.failures) {
        EXPECT_FALSE(fs::exists(snapshot.folder / ("restored/" + failure.path))) << failure.path;
        ASSERT_FALSE(failure.reason.empty());
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(failure.reason.front())))
            << failure.reason;
        EXPECT_EQ(failure.reason.back(), '.') << failure.reason;
    }
    std::size_t whole = 0;
    for (const auto& [name, content] : snapshot.files) {
        if (fs::exists(snapshot.folder / ("restored/" + name))) {
            EXPECT_EQ(contents(snapshot.folder / ("restored/" + name)), content) << name;
            ++whole;
        }
    }
    EXPECT_EQ(whole, result.filesRestored);
}

}  // namespace
}  // namespace tandrel::overlappingReadsTests
