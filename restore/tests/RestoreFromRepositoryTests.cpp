// Restores from a real repository on a local folder, including one whose pack was
// damaged after the backup.

#include "restore/RestoreCoordinator.hpp"

#include "restore/tests/RestoreComparison.hpp"
#include "restore/tests/TestRepository.hpp"

#include "platform/testing/TemporaryFolder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tandrel::restoreFromRepositoryTests {
namespace {

namespace fs = std::filesystem;
using Entry = TreeObject::Entry;
using testing::contents;

// Builds a file entry whose content is one blob. `size` has to equal the byte length of that blob,
// as with 24 for "held by the damaged pack". The entry carries the running user's own uid and gid,
// so putting ownership back needs no special rights.
Entry file(std::string_view name, const BlobID& blob, std::uint64_t size) {
    Entry e;
    e.name.assign(name.begin(), name.end());
    e.mode = 0644;
    e.uid = ::getuid();
    e.gid = ::getgid();
    e.size = size;
    e.contentBlobs = std::vector<BlobID>{blob};
    return e;
}

// Searches all levels below `packs`. The iterator promises no order, so an index into the result
// means something only when the caller has checked the count.
std::vector<std::string> packFiles(const std::string& repository) {
    std::vector<std::string> packs;
    for (const auto& entry : fs::recursive_directory_iterator(repository + "/packs"))
        if (entry.path().extension() == ".pack") packs.push_back(entry.path());
    return packs;
}

// Borrows the characters without copying them; the text has to outlive the span, as the string
// literals passed here do.
std::span<const std::uint8_t> view(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(RestoreFromRepository, ADamagedPackFailsExactlyTheFilesItHolds) {
    TemporaryFolder folder;
    const std::string location = folder / "repository";
    const Date now(800'000'000);
    auto repository = testing::createRepository(location, now);

    // The first backup's pack holds only the content that will be damaged.
    const auto lost = repository->store(view("held by the damaged pack"), BlobType::data).id;
    const auto firstRoot =
        repository->store(TreeObject::encode({file("lost", lost, 24)}), BlobType::tree).id;
    repository->commit(firstRoot, {}, SnapshotStats{}, {}, "Laptop", {}, std::nullopt, now);
    // Taken before the second backup stores anything, so the single path in the list must be the
    // pack that holds `lost`.
    const auto damagedPack = packFiles(location);
    ASSERT_EQ(damagedPack.size(), 1u);

    // From here on `lost` is only referred to by its ID and not stored again, so its bytes stay in
    // the first pack alone.
    const auto kept = repository->store(view("safe elsewhere"), BlobType::data).id;
    const auto inner =
        repository
            ->store(TreeObject::encode({file("lost-too", lost, 24), file("kept", kept, 14)}),
                    BlobType::tree)
            .id;
    Entry dir;
    dir.name = {'d'};
    dir.entryType = TreeObject::EntryType::directory;
    dir.mode = 0755;
    dir.childTree = inner;
    const auto root =
        repository
            ->store(TreeObject::encode({file("lost", lost, 24), dir, file("kept", kept, 14)}),
                    BlobType::tree)
            .id;
    const auto snapshot =
        repository->commit(root, {}, SnapshotStats{}, {}, "Laptop", {}, std::nullopt, now);

    const std::string healthy = folder / "healthy";
    // The control run: all four files come back from the same snapshot, which ties the later
    // failures to the damage.
    auto result = RestoreCoordinator().restore(snapshot, *repository, healthy, {});
    EXPECT_TRUE(result.isComplete());
    EXPECT_EQ(result.filesRestored, 4u);
    EXPECT_EQ(contents(healthy + "/d/lost-too"), "held by the damaged pack");

    {
        // Opening for input as well as output keeps the existing bytes; output alone would
        // truncate the pack. One byte is overwritten in place, and the end of the block flushes it
        // before the next restore reads.
        std::fstream pack(damagedPack[0], std::ios::in | std::ios::out | std::ios::binary);
        pack.seekp(12);
        pack.put('\x5a');
    }
    const std::string damaged = folder / "damaged";
    result = RestoreCoordinator().restore(snapshot, *repository, damaged, {});
    EXPECT_FALSE(result.isComplete());
    std::vector<std::string> failed;
    for (const auto& row : result.failures)
        failed.push_back(row.path);
    // The order is checked too: "lost" stands before the folder `d` in the root tree.
    EXPECT_THAT(failed, ::testing::ElementsAre("lost", "d/lost-too"));
    EXPECT_EQ(result.filesRestored, 2u);
    // A file that failed leaves nothing behind under its name.
    EXPECT_FALSE(fs::exists(damaged + "/lost"));
    EXPECT_FALSE(fs::exists(damaged + "/d/lost-too"));
    EXPECT_EQ(contents(damaged + "/kept"), "safe elsewhere");
    EXPECT_EQ(contents(damaged + "/d/kept"), "safe elsewhere");
}

}  // namespace
}  // namespace tandrel::restoreFromRepositoryTests
