// What a verification says a damage costs, held against what a restore of every
// version really brings back: the files below a folder whose listing is lost, the
// files of a pack cut short or gone, and nothing once the damaged part is stored again.

#include "engine/BackupCoordinator.hpp"
#include "engine/RepositoryBackupTarget.hpp"
#include "engine/fs/tests/TestSupport.hpp"
#include "platform/testing/TemporaryFolder.hpp"
#include "repository/RepositoryDamage.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/format/TreeObject.hpp"
#include "repository/prune/Pruner.hpp"
#include "repository/store/RepositoryIndex.hpp"
#include "restore/RestoreCoordinator.hpp"
#include "restore/tests/TestRepository.hpp"
#include "storage/LocalFolderDestination.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <unordered_map>

namespace tandrel::verificationCostTests {
namespace {

namespace fs = std::filesystem;
using Verification::Depth;

// A file with its missing parent folders.
void writeFile(const std::string& path, std::string_view content) {
    fs::create_directories(fs::path(path).parent_path());
    testing::writeFile(path, content);
}

std::string noise(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

// A folder of files, backed up into a repository on a local folder.
struct Backups {
    TemporaryFolder folder;
    std::string source = folder / "source";
    std::string location = folder / "repository";
    Date now{800'000'000};
    std::shared_ptr<Repository> repository = testing::createRepository(location, now);
    // The files each version holds, as its backup counted them.
    std::unordered_map<SnapshotID, std::uint64_t> filesIn;
    int restores = 0;

    Backups() {
        fs::create_directories(source);
        // Small packs, so that files, folders and versions spread over several.
        repository->setLimits({.packBytes = 64 * 1024});
    }

    SnapshotID backUp() {
        RepositoryBackupTarget target(*repository);
        const auto result =
            BackupCoordinator(ReconciliationPolicy::standard)
                .run(source, SnapshotSource::Kind::folder, target, "Laptop", std::nullopt);
        filesIn[result.snapshotID] = result.stats.files;
        return result.snapshotID;
    }

    // The files of a version that a restore does not bring back: all of them when not
    // even its top folder reads.
    std::uint64_t lostIn(const SnapshotID& snapshot) {
        const std::string into = folder / ("restored-" + std::to_string(++restores));
        try {
            const auto result = RestoreCoordinator().restore(snapshot, *repository, into, {});
            return filesIn.at(snapshot) - result.filesRestored;
        } catch (const std::exception&) {
            return filesIn.at(snapshot);
        }
    }

    // A later opening, for reading only, which knows the damage from its records.
    std::shared_ptr<Repository> reopened() {
        auto destination = std::make_shared<LocalFolderDestination>(
            DestinationID(UUID::random()), DestinationKind::localFolder(), location, std::nullopt,
            LocalFolderDestination::Preparation::readingOnly);
        return Repository::open(destination, testing::testKeys(), DeviceID(DeviceID::Bytes{1}),
                                "1.0", std::nullopt, Repository::Access::readOnly)
            .repository;
    }

    RepositoryIndex::Location placeOf(const BlobID& blob) {
        return *RepositoryDamage::rebuildIndexFromPacks(*repository).location(blob);
    }
    std::string packFile(const PackID& pack) {
        return location + "/" + RepositoryLayout::pack(pack).description();
    }
    void flipByteOf(const BlobID& blob) {
        const auto place = placeOf(blob);
        std::fstream pack(packFile(place.pack), std::ios::in | std::ios::out | std::ios::binary);
        const auto at = static_cast<std::streamoff>(place.entry.offset + place.entry.length / 2);
        pack.seekg(at);
        const char byte = static_cast<char>(pack.get() ^ 0x20);
        pack.seekp(at);
        pack.put(byte);
    }
    // The folder's own listing, as the version's top folder names it.
    BlobID listingOf(const SnapshotID& snapshot, std::string_view name) {
        const auto root = *BlobID::fromBytes(repository->snapshot(snapshot).rootTree);
        for (const TreeObject::Entry& entry : TreeObject::decode(repository->blob(root))) {
            if (std::string(entry.name.begin(), entry.name.end()) == name) return *entry.childTree;
        }
        throw std::runtime_error("no folder " + std::string(name));
    }

    void writeOldFolder() {
        for (int number = 0; number < 30; ++number) {
            const std::string below = number < 20 ? "/old/" : "/old/inner/";
            writeFile(source + below + "file-" + std::to_string(number) + ".txt",
                      "an old file numbered " + std::to_string(number) + "\n");
        }
    }
};

// A folder that only old versions hold loses its listing to one flipped byte: its 30
// files, 10 of them a level further down, are named nowhere any more, yet they are
// counted, in each version that held them, and those versions are named as not
// restoring whole, whether every pack was read or a sample that met the damage.
TEST(VerificationCost, TheFilesBelowALostListingAreCountedInEachVersionThatHoldsThem) {
    Backups backups;
    const std::string& source = backups.source;
    const Date now = backups.now;
    Repository& repository = *backups.repository;
    for (int number = 0; number < 3; ++number)
        writeFile(source + "/keep/kept-" + std::to_string(number) + ".txt", "kept");
    backups.writeOldFolder();
    const SnapshotID first = backups.backUp();
    const SnapshotID second = backups.backUp();
    fs::remove_all(source + "/old");
    const SnapshotID third = backups.backUp();
    const BlobID old = backups.listingOf(first, "old");
    ASSERT_EQ(backups.listingOf(second, "old"), old);
    const PackID oldPack = backups.placeOf(old).pack;
    backups.flipByteOf(old);
    ASSERT_EQ(backups.lostIn(first), 30u);
    ASSERT_EQ(backups.lostIn(second), 30u);
    ASSERT_EQ(backups.lostIn(third), 0u);

    for (const Depth& depth : {Depth::deep(), Depth::sampling(1.0)}) {
        SCOPED_TRACE(::testing::Message() << depth);
        const auto report = RepositoryDamage::verify(repository, depth, now);
        ASSERT_EQ(report.damaged.size(), 1u);
        const auto& damage = report.damaged[0];
        EXPECT_EQ(damage.pack, oldPack);
        EXPECT_EQ(damage.unreachableSubtrees, std::vector<std::string>{"everything inside old"});
        EXPECT_EQ(damage.affectedFileCount, 60);
        EXPECT_EQ(damage.affectedSnapshots, (std::vector<SnapshotID>{first, second}));
        std::vector<SnapshotID> unrestorable;
        for (const auto& problem : report.unreadableSnapshots) {
            unrestorable.push_back(problem.snapshot);
            EXPECT_EQ(problem.reason, "a folder in it cannot be read");
        }
        EXPECT_EQ(unrestorable, (std::vector<SnapshotID>{first, second}));
        EXPECT_TRUE(report.mended.empty());
    }
}

// A pack cut to 19 bytes, or gone, costs the files whose content or listing lay in
// it: the count and the versions are exactly those a restore of every version misses.
TEST(VerificationCost, APackCutShortOrGoneCostsExactlyWhatTheRestoresMiss) {
    enum class Harm { cutShort, removed };
    enum class Holding { content, listings };
    struct Case {
        const char* name;
        Harm harm;
        Holding holding;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"content cut short", Harm::cutShort, Holding::content, "it is shorter than a pack can be"},
        {"content gone", Harm::removed, Holding::content, "it is missing"},
        {"listings cut short", Harm::cutShort, Holding::listings,
         "it is shorter than a pack can be"},
        {"listings gone", Harm::removed, Holding::listings, "it is missing"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Backups fixture;
        for (int number = 0; number < 8; ++number) {
            const std::string below = number < 5 ? "/a/" : "/a/b/";
            writeFile(fixture.source + below + "file-" + std::to_string(number),
                      noise(30'000, static_cast<std::uint64_t>(number)));
        }
        const SnapshotID first = fixture.backUp();
        writeFile(fixture.source + "/a/b/file-7", noise(30'000, 77));
        writeFile(fixture.source + "/a/later", "a later file");
        const SnapshotID second = fixture.backUp();

        // The pack that holds the first version's top folder, or the first version's
        // last file's first chunk.
        const auto root = *BlobID::fromBytes(fixture.repository->snapshot(first).rootTree);
        BlobID chosen = root;
        if (test.holding == Holding::content) {
            const BlobID b = fixture.listingOf(first, "a");
            for (const auto& entry : TreeObject::decode(fixture.repository->blob(b))) {
                if (std::string(entry.name.begin(), entry.name.end()) != "b") continue;
                for (const auto& file :
                     TreeObject::decode(fixture.repository->blob(*entry.childTree)))
                    if (file.contentBlobs && !file.contentBlobs->empty())
                        chosen = file.contentBlobs->front();
            }
            ASSERT_NE(chosen, root);
        }
        const PackID pack = fixture.placeOf(chosen).pack;
        const std::string path = fixture.packFile(pack);
        if (test.harm == Harm::cutShort) {
            fs::resize_file(path, 19);
        } else {
            fs::remove(path);
        }
        std::int64_t lost = 0;
        std::vector<SnapshotID> losing;
        for (const SnapshotID& snapshot : {first, second}) {
            const std::uint64_t missing = fixture.lostIn(snapshot);
            lost += static_cast<std::int64_t>(missing);
            if (missing > 0) losing.push_back(snapshot);
        }
        ASSERT_GT(lost, 0);

        const auto report =
            RepositoryDamage::verify(*fixture.repository, Depth::deep(), fixture.now);
        ASSERT_EQ(report.damaged.size(), 1u);
        const auto& damage = report.damaged[0];
        EXPECT_EQ(damage.pack, pack);
        EXPECT_EQ(damage.reason, test.reason);
        EXPECT_EQ(damage.affectedFileCount, lost);
        EXPECT_EQ(damage.affectedSnapshots, losing);
    }
}

// Once the next backup has stored the damaged part again, the damage costs no file:
// the pack that holds the bad copy reads as mended, never as damage, while the old
// versions restore whole again.
TEST(VerificationCost, DamageStoredAgainByTheNextBackupReadsAsMended) {
    Backups backups;
    const std::string& source = backups.source;
    const Date now = backups.now;
    const auto& repository = backups.repository;
    writeFile(source + "/letter.txt", noise(20'000, 1));
    writeFile(source + "/other.txt", noise(20'000, 2));
    const SnapshotID first = backups.backUp();
    const auto root = *BlobID::fromBytes(repository->snapshot(first).rootTree);
    BlobID letter = root;
    for (const auto& entry : TreeObject::decode(repository->blob(root))) {
        if (std::string(entry.name.begin(), entry.name.end()) == "letter.txt")
            letter = entry.contentBlobs->front();
    }
    ASSERT_NE(letter, root);
    backups.flipByteOf(letter);
    const auto found = RepositoryDamage::verify(*repository, Depth::deep(), now);
    ASSERT_EQ(found.damaged.size(), 1u);
    ASSERT_EQ(found.damaged[0].affectedFileCount, 1);

    const SnapshotID second = backups.backUp();
    EXPECT_EQ(backups.lostIn(first), 0u);
    EXPECT_EQ(backups.lostIn(second), 0u);
    // Also for a later opening, which knows the damage from its record.
    for (const auto& reader : {repository, backups.reopened()}) {
        for (const Depth& depth : {Depth::deep(), Depth::sampling(1.0)}) {
            SCOPED_TRACE(::testing::Message() << depth);
            const auto report = RepositoryDamage::verify(*reader, depth, now);
            EXPECT_TRUE(report.isFullyVerified());
            EXPECT_TRUE(report.damaged.empty());
            ASSERT_EQ(report.mended.size(), 1u);
            EXPECT_EQ(report.mended[0].pack, found.damaged[0].pack);
        }
    }

    // A prune with nothing due removes nothing a version needs: both still restore
    // whole, and a verification after it finds nothing lost.
    const Date markTime = Date::repositoryNow();
    Pruner().mark(*repository, RetentionPolicy::lastN(10), {}, markTime);
    Pruner().sweep(*repository, RetentionPolicy::lastN(10), {},
                   markTime.addingTimeInterval(8 * 24 * 3600), "Laptop");
    EXPECT_EQ(backups.lostIn(first), 0u);
    EXPECT_EQ(backups.lostIn(second), 0u);
    const auto afterPrune = RepositoryDamage::verify(*backups.reopened(), Depth::deep(), now);
    EXPECT_TRUE(afterPrune.isFullyVerified());
    EXPECT_TRUE(afterPrune.damaged.empty());
}

}  // namespace
}  // namespace tandrel::verificationCostTests
