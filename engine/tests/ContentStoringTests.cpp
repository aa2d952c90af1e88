#include "engine/BackupCoordinator.hpp"
#include "engine/ContentPipeline.hpp"
#include "engine/fs/Cancellation.hpp"
#include "engine/fs/MetadataCapture.hpp"
#include "engine/fs/RawPOSIX.hpp"
#include "engine/fs/tests/TestSupport.hpp"
#include "engine/tests/InMemoryRepository.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

namespace tandrel::contentStoringTests {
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
        bool gone;
    };
    const Case cases[] = {
        {"changes during every read",
         [](int read, const std::string& at) {
             writeBytes(at, randomBytes(1000 + static_cast<std::size_t>(read), 3));
         },
         4, true, false},
        {"changes once, then settles",
         [](int read, const std::string& at) {
             if (read == 1) writeBytes(at, randomBytes(1000, 4));
         },
         2, false, false},
        // Its removal is a change of it: read again, there is nothing at its name.
        {"removed during its read: gone, and nothing of it is kept",
         [](int, const std::string& at) { std::remove(at.c_str()); }, 1, false, true},
    };
    for (const Case& c : cases) {
        writeBytes(path, randomBytes(1000, 2));
        const FileMetadata scanned = MetadataCapture::capture(path);
        int reads = 0;
        repository.beforeStoringChunks = [&] { c.duringRead(++reads, path); };
        const auto stored = coordinator.storeContent(path, scanned, repository);
        EXPECT_EQ(reads, c.reads) << c.what;
        EXPECT_EQ(stored.unstable, c.unstable) << c.what;
        EXPECT_EQ(stored.gone, c.gone) << c.what;
        EXPECT_EQ(stored.contentBlobs.size(), c.gone ? 0u : 1u) << c.what;
        // What is kept is every byte of what the entry records.
        if (!c.gone) {
            EXPECT_EQ(stored.bytes, stored.metadata ? stored.metadata->size : scanned.size)
                << c.what;
        }
    }
}

// A file that shrinks while it is read is recorded as far as it was read, never with a
// size its content does not reach; one that grows, as far as the size it was read with.
TEST_F(ContentStoring, AFileThatShrinksOrGrowsWhileReadIsRecordedAsRead) {
    struct Case {
        const char* what;
        std::int64_t change;  // bytes added (or taken, when negative) at each read
    };
    for (const Case c : {Case{"shrinks at every read", -300 * 1024}, Case{"grows", 200 * 1024}}) {
        SCOPED_TRACE(c.what);
        const auto bytes = randomBytes(3 * MiB, 6);
        writeBytes(path, bytes);
        const FileMetadata scanned = MetadataCapture::capture(path);
        // The first part of each read is taken before the file changes under it.
        coordinator.readThrough(
            [&](int fd, std::uint8_t* into, std::size_t count, std::uint64_t offset) -> ssize_t {
                const auto part = std::min<std::size_t>(count, 256 * 1024);
                const ssize_t got = ::pread(fd, into, part, static_cast<off_t>(offset));
                if (offset == 0) {
                    struct stat status {};
                    ::fstat(fd, &status);
                    if (c.change < 0) {
                        EXPECT_EQ(::truncate(path.c_str(), status.st_size + c.change), 0);
                    } else {
                        std::ofstream(path, std::ios::binary | std::ios::app)
                            << std::string(static_cast<std::size_t>(c.change), 'g');
                    }
                }
                return got;
            });
        const auto stored = coordinator.storeContent(path, scanned, repository);
        EXPECT_TRUE(stored.unstable);  // it changed at every read
        ASSERT_TRUE(stored.metadata);
        EXPECT_EQ(stored.bytes, stored.metadata->size);
        std::vector<std::uint8_t> kept;
        for (const BlobID& blob : stored.contentBlobs) {
            const auto chunk = repository.blob(blob);
            kept.insert(kept.end(), chunk.begin(), chunk.end());
        }
        EXPECT_EQ(kept.size(), stored.metadata->size);
        // Every byte kept is one the file held where it was read.
        const auto now = std::filesystem::file_size(path);
        EXPECT_TRUE(std::equal(kept.begin(),
                               kept.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(
                                                  kept.size(), std::min(now, bytes.size()))),
                               bytes.begin()));
    }
}

// A file changed between the scan and its read is read as it is now, once, and recorded
// with its metadata of then, never with the scan's size over other content.
TEST_F(ContentStoring, AFileChangedBetweenScanAndReadIsReadAsItIsNow) {
    writeBytes(path, randomBytes(1000, 2));
    const FileMetadata scanned = MetadataCapture::capture(path);
    const auto now = randomBytes(700, 5);
    writeBytes(path, now);
    // Written within the clock's tick the times may not move: a day earlier, they do.
    std::filesystem::last_write_time(
        path, std::filesystem::last_write_time(path) - std::chrono::hours(24));
    int reads = 0;
    repository.beforeStoringChunks = [&] { ++reads; };
    const auto stored = coordinator.storeContent(path, scanned, repository);
    EXPECT_FALSE(stored.unstable);
    EXPECT_EQ(reads, 1);
    ASSERT_TRUE(stored.metadata);
    EXPECT_EQ(stored.metadata->size, now.size());
    EXPECT_EQ(stored.metadata->identity, scanned.identity);
    EXPECT_EQ(stored.contentBlobs, chunkedAtOnce(coordinator.chunker(), now));
}

// An editor saves by writing a new file and renaming it over the old one: the file now
// at the name is read, and recorded with its own metadata, never the scanned one's.
TEST_F(ContentStoring, AnotherFileAtItsNameIsReadWithItsOwnMetadata) {
    writeBytes(path, randomBytes(1000, 2));
    const FileMetadata scanned = MetadataCapture::capture(path);
    const auto saved = randomBytes(2500, 7);
    writeBytes(folder / "file.saving", saved);
    std::filesystem::rename(folder / "file.saving", path);
    const auto stored = coordinator.storeContent(path, scanned, repository);
    EXPECT_FALSE(stored.unstable);
    EXPECT_FALSE(stored.gone);
    ASSERT_TRUE(stored.metadata);
    EXPECT_EQ(stored.metadata->identity, MetadataCapture::capture(path).identity);
    EXPECT_NE(stored.metadata->identity, scanned.identity);
    EXPECT_EQ(stored.metadata->size, saved.size());
    EXPECT_EQ(stored.bytes, saved.size());
    EXPECT_EQ(stored.contentBlobs, chunkedAtOnce(coordinator.chunker(), saved));
}

// What is no longer a regular file at its name is gone: nothing is opened through a
// link, no pipe is waited on, and nothing is handed over.
TEST_F(ContentStoring, WhatIsNoLongerAFileAtItsNameIsGone) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> replace;
    };
    const std::string outside = folder / "outside";
    writeBytes(outside, randomBytes(1000, 9));
    const Case cases[] = {
        {"removed", [](const std::string& at) { std::filesystem::remove(at); }},
        {"a link",
         [&](const std::string& at) {
             std::filesystem::remove(at);
             std::filesystem::create_symlink(outside, at);
         }},
        {"a pipe",
         [](const std::string& at) {
             std::filesystem::remove(at);
             ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
         }},
        {"a folder",
         [](const std::string& at) {
             std::filesystem::remove(at);
             std::filesystem::create_directory(at);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(path);
        writeBytes(path, randomBytes(1000, 2));
        const FileMetadata scanned = MetadataCapture::capture(path);
        c.replace(path);
        const auto stored = coordinator.storeContent(path, scanned, repository);
        EXPECT_TRUE(stored.gone);
        EXPECT_FALSE(stored.unreadable);
        EXPECT_TRUE(stored.contentBlobs.empty());
    }
    EXPECT_EQ(repository.storeChunksCalls, 0u);
}

TEST_F(ContentStoring, AFileThatCannotBeOpenedComesBackUnreadableWithItsError) {
    writeBytes(path, randomBytes(100, 2));
    ::chmod(path.c_str(), 0600);
    const std::string outcome = testing::runAsOrdinaryUser([&] {
        // Made in the child: a forked process has none of its parent's threads.
        const BackupCoordinator inChild{ReconciliationPolicy::standard};
        const auto stored = inChild.storeContent(path, MetadataCapture::capture(path), repository);
        return stored.unreadable ? RawPOSIX::systemText(*stored.unreadable) : std::string("stored");
    });
    EXPECT_EQ(outcome, "Permission denied");
    const auto stored = coordinator.storeContent(std::string("a\0b", 3),
                                                 MetadataCapture::capture(path), repository);
    EXPECT_EQ(stored.unreadable, EINVAL);
    EXPECT_TRUE(stored.contentBlobs.empty());
}

// The chunks of `bytes` cut in one piece, as a run reading one file at a time hands them over.
std::vector<std::vector<std::uint8_t>> chunksOf(const Chunker& chunker,
                                                const std::vector<std::uint8_t>& bytes) {
    std::vector<std::vector<std::uint8_t>> chunks;
    for (const ByteRange& range : chunker.split(bytes)) {
        chunks.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(range.lowerBound),
                            bytes.begin() + static_cast<std::ptrdiff_t>(range.upperBound));
    }
    return chunks;
}

// Many more files than readers, most of them small (one hand-over each, several files'
// kept to be handed over together) and a few long enough for several: whatever the
// number of readers, the repository sees every file's chunks in submission order, and
// each file's result is its own. A file that fails, by its own read or by the
// repository refusing its hand-over (also one of several handed over together), fails
// alone. The last files are handed over too, with nothing after them.
TEST(ContentPipeline, FilesHandOverInSubmissionOrderAndFailAlone) {
    struct Case {
        std::size_t readers;
        std::size_t failingHandOver;  // the hand-over the repository refuses (0: none)
    };
    for (const Case& test : {Case{1, 0}, Case{3, 9}, Case{8, 17}, Case{4, 2}, Case{2, 38}}) {
        SCOPED_TRACE(test.readers);
        TemporaryFolder folder;
        InMemoryRepository repository;
        const BackupCoordinator coordinator{ReconciliationPolicy::standard};
        std::atomic<std::size_t> handOvers{0};
        repository.beforeStoringChunks = [&] {
            if (++handOvers == test.failingHandOver) throw std::runtime_error("refused");
        };

        constexpr std::size_t fileCount = 40;
        constexpr std::size_t unreadable = 13;  // a path no file can have
        std::vector<std::vector<std::uint8_t>> contents;
        std::vector<ContentPipeline::Pending> results;
        {
            ContentPipeline pipeline(coordinator.chunker(), repository, {}, nullptr, test.readers);
            for (std::size_t i = 0; i < fileCount; ++i) {
                const std::size_t size = i % 19 == 5 ? 5 * MiB + i : (i % 7) * 1500 + i;
                contents.push_back(randomBytes(size, static_cast<unsigned>(i + 1)));
                const std::string path = folder / ("file" + std::to_string(i));
                writeBytes(path, contents.back());
                const FileMetadata metadata = MetadataCapture::capture(path);
                results.push_back(pipeline.submit(
                    ContentReading::File::at(i == unreadable ? std::string("a\0b", 3) : path),
                    metadata));
            }
            pipeline.release();
            for (const auto& result : results)
                result.wait();
        }

        // Walks the chunks the repository saw, file by file.
        const auto& seen = repository.storedChunks;
        std::size_t at = 0;
        std::size_t refused = 0;
        for (std::size_t i = 0; i < fileCount; ++i) {
            SCOPED_TRACE(i);
            const auto chunks = chunksOf(coordinator.chunker(), contents[i]);
            try {
                const BackupCoordinator::StoredContent stored = results[i].get();
                if (i == unreadable) {
                    EXPECT_EQ(stored.unreadable, EINVAL);
                    continue;
                }
                EXPECT_FALSE(stored.unreadable);
                EXPECT_EQ(stored.contentBlobs, chunkedAtOnce(coordinator.chunker(), contents[i]));
                EXPECT_FALSE(stored.unstable);
                EXPECT_EQ(stored.bytesNew() + stored.bytesDeduplicated(), contents[i].size());
                for (const auto& chunk : chunks) {
                    ASSERT_LT(at, seen.size());
                    EXPECT_TRUE(seen[at++] == chunk);
                }
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "refused");
                ++refused;
                // What the file handed over before the refusal stays handed over.
                for (std::size_t k = 0;
                     k < chunks.size() && at < seen.size() && seen[at] == chunks[k]; ++k)
                    ++at;
            }
        }
        EXPECT_EQ(refused, test.failingHandOver == 0 ? 0u : 1u);
        EXPECT_EQ(at, seen.size());
    }
}

// The pipeline goes while small files wait, read, for the turn of a long file whose
// hand-over the repository holds up: nothing is lost and nothing is reported stored that
// was not. Each file either stored its chunks, in order, or ended cancelled with none of
// them handed over, and once one ends cancelled every later one does.
TEST(ContentPipeline, FilesKeptForTheirTurnWhenThePipelineGoesHandNothingOverLater) {
    TemporaryFolder folder;
    InMemoryRepository repository;
    const BackupCoordinator coordinator{ReconciliationPolicy::standard};
    std::atomic<bool> heldUp{false};
    std::promise<void> letGo;
    const std::shared_future<void> wentOn = letGo.get_future().share();
    std::atomic<bool> gaveUp{false};
    repository.beforeStoringChunks = [&] {
        if (heldUp.exchange(true)) return;
        // Let go only once the last file has ended: a minute is a fault.
        if (wentOn.wait_for(std::chrono::minutes(1)) == std::future_status::timeout) gaveUp = true;
    };

    constexpr std::size_t fileCount = 24;
    std::vector<std::vector<std::uint8_t>> contents;
    std::vector<ContentPipeline::Pending> results;
    std::thread releasing;
    {
        ContentPipeline pipeline(coordinator.chunker(), repository, {}, nullptr, 3);
        for (std::size_t i = 0; i < fileCount; ++i) {
            contents.push_back(randomBytes(i == 0 ? 5 * MiB : 3000 + i, static_cast<unsigned>(i)));
            const std::string path = folder / ("file" + std::to_string(i));
            writeBytes(path, contents.back());
            results.push_back(
                pipeline.submit(ContentReading::File::at(path), MetadataCapture::capture(path)));
        }
        pipeline.release();
        while (!heldUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The long one is let go once the pipeline is going: the last file, which waits
        // for its turn behind it, has then ended cancelled.
        releasing = std::thread([&] {
            results.back().wait();
            letGo.set_value();
        });
    }
    releasing.join();
    EXPECT_FALSE(gaveUp) << "the last file ended only once the long one was let go";

    const auto& seen = repository.storedChunks;
    std::size_t at = 0;
    bool cancelled = false;
    for (std::size_t i = 0; i < fileCount; ++i) {
        SCOPED_TRACE(i);
        try {
            const BackupCoordinator::StoredContent stored = results[i].get();
            EXPECT_FALSE(cancelled);
            EXPECT_EQ(stored.contentBlobs, chunkedAtOnce(coordinator.chunker(), contents[i]));
            for (const auto& chunk : chunksOf(coordinator.chunker(), contents[i])) {
                ASSERT_LT(at, seen.size());
                EXPECT_TRUE(seen[at++] == chunk);
            }
        } catch (const CancellationError&) {
            cancelled = true;
        }
    }
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(at, seen.size());
}

// Files in many folders, none of them read yet: however many wait, they hold no more
// than the bound of folders open, and the walk waits for earlier files rather than open
// more. Every file is stored all the same.
TEST(ContentPipeline, FilesWaitingHoldNoMoreThanTheBoundOfFolders) {
    TemporaryFolder folder;
    InMemoryRepository repository;
    const BackupCoordinator coordinator{ReconciliationPolicy::standard};
    constexpr std::size_t fileCount = 3 * ContentPipeline::mostHeldFolders;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t submitted = 0;
    bool submitterWaits = false;
    // No file is read until every file is submitted or the walk waits for a folder.
    const BackupCoordinator::ReadAt heldUp = [&](int fd, std::uint8_t* into, std::size_t count,
                                                 std::uint64_t offset) -> ssize_t {
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return submitted == fileCount || submitterWaits; });
        }
        return ::pread(fd, into, count, static_cast<off_t>(offset));
    };
    std::vector<std::vector<std::uint8_t>> contents;
    std::vector<ContentPipeline::Pending> results;
    std::size_t mostHeld = 0;
    {
        ContentPipeline pipeline(coordinator.chunker(), repository, {}, nullptr, 2, heldUp);
        pipeline.beforeWaitingForAFolder([&] {
            std::lock_guard lock(mutex);
            submitterWaits = true;
            changed.notify_all();
        });
        for (std::size_t i = 0; i < fileCount; ++i) {
            const std::string inFolder = folder / ("folder" + std::to_string(i));
            std::filesystem::create_directory(inFolder);
            contents.push_back(randomBytes(1000 + i, static_cast<unsigned>(i + 1)));
            writeBytes(inFolder + "/file", contents.back());
            const std::string path = inFolder + "/file";
            // Only the pipeline holds the folder once the file is submitted.
            results.push_back(
                pipeline.submit(ContentReading::File::at(path), MetadataCapture::capture(path)));
            mostHeld = std::max(mostHeld, pipeline.heldFolders());
            std::lock_guard lock(mutex);
            ++submitted;
            changed.notify_all();
        }
        pipeline.release();
        for (const auto& result : results)
            result.wait();
    }
    EXPECT_TRUE(submitterWaits);
    EXPECT_LE(mostHeld, ContentPipeline::mostHeldFolders);
    for (std::size_t i = 0; i < fileCount; ++i)
        EXPECT_EQ(results[i].get().contentBlobs, chunkedAtOnce(coordinator.chunker(), contents[i]))
            << i;
}

}  // namespace
}  // namespace tandrel::contentStoringTests
