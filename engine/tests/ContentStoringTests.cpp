#include "engine/BackupCoordinator.hpp"
#include "engine/fs/MetadataCapture.hpp"
#include "engine/fs/tests/TestSupport.hpp"
#include "engine/tests/InMemoryRepository.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>

namespace tandrel {
namespace {

using testing::InMemoryRepository;
using testing::MiB;

std::vector<std::uint8_t> randomBytes(std::size_t count, unsigned seed) {
    std::mt19937_64 generator(seed);
    std::vector<std::uint8_t> bytes(count);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The identifiers of the chunks of `bytes` cut in one piece.
std::vector<BlobID> chunkedAtOnce(const Chunker& chunker, std::span<const std::uint8_t> bytes) {
    std::vector<BlobID> ids;
    for (const ByteRange& range : chunker.split(bytes)) {
        ids.push_back(InMemoryRepository::idOf(
            bytes.subspan(static_cast<std::size_t>(range.lowerBound),
                          static_cast<std::size_t>(range.upperBound - range.lowerBound))));
    }
    return ids;
}

struct ContentStoring : ::testing::Test {
    TemporaryFolder folder;
    InMemoryRepository repository;
    BackupCoordinator coordinator{ReconciliationPolicy::standard};
    std::string path = folder / "file";
    BackupCoordinator::StoredContent store() {
        return coordinator.storeContent(path, MetadataCapture::capture(path), repository);
    }
};

TEST_F(ContentStoring, SlicedReadingCutsLikeOnePiece) {
    const auto bytes = randomBytes(10 * MiB + 12345, 1);
    writeBytes(path, bytes);
    const auto stored = store();
    EXPECT_EQ(stored.contentBlobs, chunkedAtOnce(coordinator.chunker(), bytes));
    EXPECT_FALSE(stored.unstable);
    EXPECT_EQ(stored.bytesNew(), bytes.size());
    EXPECT_EQ(stored.bytesDeduplicated(), 0u);
    // One batch per slice and one at the end of the region, never one per chunk.
    EXPECT_EQ(repository.storeChunksCalls, 3u);
    for (const auto& chunk : repository.storedChunks) {
        EXPECT_LE(chunk.size(), static_cast<std::size_t>(BackupCoordinator::chunkMaxSize));
    }

    // The same bytes again are all held already.
    const auto again = store();
    EXPECT_EQ(again.contentBlobs, stored.contentBlobs);
    EXPECT_EQ(again.bytesNew(), 0u);
    EXPECT_EQ(again.bytesDeduplicated(), bytes.size());
}

TEST_F(ContentStoring, ChunksNeverSpanAHole) {
    if (!testing::supportsHoles(folder.path())) GTEST_SKIP() << "no holes on this file system";
    testing::writeSparseFile(path, 6 * MiB, {{0, MiB}, {5 * MiB, MiB}});
    const FileMetadata metadata = MetadataCapture::capture(path);
    ASSERT_TRUE(metadata.sparseRanges && !metadata.sparseRanges->empty());
    const auto stored = coordinator.storeContent(path, metadata, repository);
    const std::vector<std::uint8_t> region(MiB, 7);
    auto expected = chunkedAtOnce(coordinator.chunker(), region);
    const auto second = chunkedAtOnce(coordinator.chunker(), region);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(stored.contentBlobs, expected);
    std::size_t total = 0;
    for (const auto& chunk : repository.storedChunks)
        total += chunk.size();
    EXPECT_EQ(total, 2 * MiB);  // the holes are never read
}

TEST_F(ContentStoring, EmptyAndAllHoleFilesStoreNothing) {
    writeBytes(path, {});
    const auto stored = store();
    EXPECT_TRUE(stored.contentBlobs.empty());
    EXPECT_FALSE(stored.unstable);
    FileMetadata allHole = MetadataCapture::capture(path);
    allHole.size = 4096;
    allHole.sparseRanges = std::vector<FileMetadata::SparseRange>{{0, 4096}};
    EXPECT_TRUE(coordinator.storeContent(path, allHole, repository).contentBlobs.empty());
    EXPECT_EQ(repository.storeChunksCalls, 0u);
}

TEST_F(ContentStoring, ReadsAgainWhileTheFileChanges) {
    struct Case {
        const char* what;
        std::function<void(int read, const std::string& path)> duringRead;
        int reads;
        bool unstable;
    };
    const Case cases[] = {
        {"changes during every read",
         [](int read, const std::string& at) {
             writeBytes(at, randomBytes(1000 + static_cast<std::size_t>(read), 3));
         },
         4, true},
        {"changes once, then settles",
         [](int read, const std::string& at) {
             if (read == 1) writeBytes(at, randomBytes(1000, 4));
         },
         2, false},
        {"gone after the first read: that read is kept",
         [](int, const std::string& at) { std::remove(at.c_str()); }, 1, true},
    };
    for (const Case& c : cases) {
        writeBytes(path, randomBytes(1000, 2));
        const FileMetadata scanned = MetadataCapture::capture(path);
        int reads = 0;
        repository.beforeStoringChunks = [&] { c.duringRead(++reads, path); };
        const auto stored = coordinator.storeContent(path, scanned, repository);
        EXPECT_EQ(reads, c.reads) << c.what;
        EXPECT_EQ(stored.unstable, c.unstable) << c.what;
        EXPECT_EQ(stored.contentBlobs.size(), 1u) << c.what;
    }
}

TEST_F(ContentStoring, AFileChangedBetweenScanAndReadIsReadAgain) {
    writeBytes(path, randomBytes(1000, 2));
    const FileMetadata scanned = MetadataCapture::capture(path);
    ::usleep(20000);
    writeBytes(path, randomBytes(1000, 5));
    int reads = 0;
    repository.beforeStoringChunks = [&] { ++reads; };
    EXPECT_FALSE(coordinator.storeContent(path, scanned, repository).unstable);
    EXPECT_EQ(reads, 2);
}

TEST_F(ContentStoring, AnotherFileAtThePathIsAChangeNotItsContent) {
    writeBytes(path, randomBytes(1000, 2));
    FileMetadata scanned = MetadataCapture::capture(path);
    scanned.identity.inode += 1;  // the scan saw another file under this name
    const auto stored = coordinator.storeContent(path, scanned, repository);
    EXPECT_TRUE(stored.unstable);
    EXPECT_TRUE(stored.contentBlobs.empty());
    EXPECT_EQ(repository.storeChunksCalls, 0u);
}

TEST_F(ContentStoring, AFileThatCannotBeOpenedEndsWithTheSystemsMessage) {
    writeBytes(path, randomBytes(100, 2));
    ::chmod(path.c_str(), 0600);
    const std::string outcome = testing::runAsOrdinaryUser([&] {
        // Made in the child: a forked process has none of its parent's threads.
        const BackupCoordinator inChild{ReconciliationPolicy::standard};
        try {
            inChild.storeContent(path, MetadataCapture::capture(path), repository);
            return std::string("stored");
        } catch (const BackupCoordinator::Error& error) {
            return error.kind() == BackupCoordinator::Error::Kind::sourceUnreadable
                       ? error.message()
                       : std::string("other");
        }
    });
    EXPECT_EQ(outcome, "Permission denied");
    EXPECT_THROW(coordinator.storeContent(std::string("a\0b", 3), MetadataCapture::capture(path),
                                          repository),
                 BackupCoordinator::Error);
}

}  // namespace
}  // namespace tandrel
