// Versions made by earlier releases hold files recorded with a size and none, or not
// all, of their content (moved, saved over or removed while the backup read them). The
// restore names each as not put back and writes nothing for it; a deep verification
// names the versions holding them and how many.

#include "restore/RestoreCoordinator.hpp"

#include "restore/tests/RestoreComparison.hpp"
#include "restore/tests/TestRepository.hpp"

#include "engine/RepositoryBackupTarget.hpp"
#include "engine/TreeBuilder.hpp"
#include "platform/testing/TemporaryFolder.hpp"
#include "repository/RepositoryDamage.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace tandrel::contentNotStoredTests {
namespace {

namespace fs = std::filesystem;
using Entry = TreeObject::Entry;
using Failure = RestoreCoordinator::Result::Failure;
using testing::contents;

const std::string notStored =
    "this file's content was not stored when the backup was made, so it was not put back";

Entry file(std::string_view name, std::uint64_t size, std::vector<BlobID> blobs,
           TreeObject::Status status = TreeObject::Status::ok) {
    Entry e;
    e.name.assign(name.begin(), name.end());
    e.status = status;
    e.mode = 0644;
    e.uid = ::getuid();
    e.gid = ::getgid();
    e.size = size;
    e.contentBlobs = std::move(blobs);
    return e;
}

Entry folder(std::string_view name) {
    Entry e;
    e.name.assign(name.begin(), name.end());
    e.entryType = TreeObject::EntryType::directory;
    e.mode = 0755;
    return e;
}

std::span<const std::uint8_t> view(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One version as a release before the fix wrote it, through the engine's own tree
// writer: files the backup lost track of kept their size and were marked as changing.
SnapshotID earlierReleaseVersion(Repository& repository, Date now) {
    const BlobID kept = repository.store(view("kept whole"), BlobType::data).id;
    const BlobID start = repository.store(view(std::string(100, 's')), BlobType::data).id;
    const BlobID more = repository.store(view(std::string(100, 'm')), BlobType::data).id;
    constexpr auto unstable = TreeObject::Status::unstable;

    RepositoryBackupTarget target(repository);
    TreeBuilder builder;
    builder.addFile(file("kept.txt", 10, {kept}));
    // Renamed away before its read: its size and no content.
    builder.addFile(file("moved.jpg", 5000, {}, unstable));
    // Cut short: less content than its size, in one piece and in two.
    builder.addFile(file("short.doc", 4096, {start}, unstable));
    builder.addFile(file("short-long.doc", 300'000, {start, more}, unstable));
    // All holes: nothing to store, and nothing missing.
    Entry sparse = file("holes.img", 8192, {});
    sparse.sparseRanges = std::vector<TreeObject::SparseRange>{{0, 8192}};
    builder.addFile(sparse);
    builder.addFile(file("empty.txt", 0, {}));
    // A hard-link group whose first member lost its content: both are named.
    Entry first = file("first-link", 300, {}, unstable);
    first.hardlinkGroup = 7;
    Entry second = file("second-link", 300, {});
    second.hardlinkGroup = 7;
    second.contentBlobs.reset();
    builder.addFile(first);
    builder.addFile(second);
    builder.openFrame({"Photos"}, folder("Photos"));
    builder.addFile(file("removed.png", 20, {}, unstable));
    builder.addFile(file("also-kept.txt", 10, {kept}));
    const BlobID root = builder.finish(target);
    return repository.commit(root, {}, SnapshotStats{}, {SnapshotFlag::inconsistentSource},
                             "Laptop", {}, std::nullopt, now);
}

TEST(ContentNotStored, TheRestoreNamesEachFileAsNotPutBackAndWritesNothingForIt) {
    const TemporaryFolder scratch;
    const Date now(800'000'000);
    auto repository = testing::createRepository(scratch / "repository", now);
    const SnapshotID version = earlierReleaseVersion(*repository, now);

    const std::string into = scratch / "restored";
    const auto result = RestoreCoordinator().restore(version, *repository, into, {});

    EXPECT_FALSE(result.isComplete());
    EXPECT_THAT(result.failures,
                ::testing::ElementsAre(
                    Failure{"moved.jpg", notStored}, Failure{"short.doc", notStored},
                    Failure{"short-long.doc", notStored}, Failure{"first-link", notStored},
                    Failure{"second-link", notStored}, Failure{"Photos/removed.png", notStored}));
    EXPECT_EQ(result.filesRestored, 4u);
    EXPECT_THAT(testing::names(into),
                ::testing::ElementsAre("Photos", "empty.txt", "holes.img", "kept.txt"));
    EXPECT_THAT(testing::names(into + "/Photos"), ::testing::ElementsAre("also-kept.txt"));
    EXPECT_EQ(contents(into + "/kept.txt"), "kept whole");
    EXPECT_EQ(fs::file_size(into + "/holes.img"), 8192u);
    EXPECT_EQ(contents(into + "/holes.img"), std::string(8192, '\0'));

    // Only the file asked for: still named, still nothing written.
    RestoreSelection one;
    one.add({"Photos", "removed.png"});
    const std::string selected = scratch / "selected";
    const auto alone = RestoreCoordinator().restore(version, *repository, selected, one);
    EXPECT_THAT(alone.failures, ::testing::ElementsAre(Failure{"Photos/removed.png", notStored}));
    EXPECT_FALSE(fs::exists(selected + "/Photos/removed.png"));
}

TEST(ContentNotStored, ADeepVerificationNamesTheVersionsHoldingThemAndHowMany) {
    const TemporaryFolder scratch;
    const Date now(800'000'000);
    auto repository = testing::createRepository(scratch / "repository", now);
    const SnapshotID earlier = earlierReleaseVersion(*repository, now);
    // A later version that holds the same folder (the same stored tree) and is otherwise whole.
    const BlobID whole = repository->store(view("whole"), BlobType::data).id;
    const SnapshotID later = [&] {
        RepositoryBackupTarget target(*repository);
        TreeBuilder builder;
        builder.addFile(file("whole.txt", 5, {whole}));
        builder.openFrame({"Photos"}, folder("Photos"));
        builder.addFile(file("removed.png", 20, {}, TreeObject::Status::unstable));
        builder.addFile(
            file("also-kept.txt", 10, {repository->store(view("kept whole"), BlobType::data).id}));
        const BlobID root = builder.finish(target);
        return repository->commit(root, {}, SnapshotStats{}, {}, "Laptop", {}, std::nullopt,
                                  now.addingTimeInterval(60));
    }();
    const SnapshotID clean = [&] {
        RepositoryBackupTarget target(*repository);
        TreeBuilder builder;
        builder.addFile(file("whole.txt", 5, {whole}));
        return repository->commit(builder.finish(target), {}, SnapshotStats{}, {}, "Laptop", {},
                                  std::nullopt, now.addingTimeInterval(120));
    }();
    (void)clean;

    // Counted are the files that list no content at all, as the earlier releases left
    // them: moved.jpg, first-link and Photos/removed.png. Content cut short shows only
    // in the plaintext's length, which the restore measures as it writes.
    const auto deep = RepositoryDamage::verify(*repository, Verification::Depth::deep(), now);
    EXPECT_THAT(deep.contentNotStored,
                ::testing::ElementsAre(Verification::ContentNotStored{earlier, 3},
                                       Verification::ContentNotStored{later, 1}));
    // Nothing stored is damaged: the packs hold what the versions name.
    EXPECT_TRUE(deep.isHealthy());

    const auto sampled =
        RepositoryDamage::verify(*repository, Verification::Depth::sampling(0.05), now);
    EXPECT_TRUE(sampled.contentNotStored.empty());
}

}  // namespace
}  // namespace tandrel::contentNotStoredTests
