// Snapshots nested far deeper than a restore puts back, as older builds stored them:
// restoring, verifying, browsing, searching and marking for pruning each walk the
// whole depth on the heap and with a bounded number of descriptors, under a low limit
// on open files. The restore puts back, byte for byte, every file within its limits
// and refuses the first folder past them and every file within that folder, each
// named with its limit's own sentence.

#include "restore/RestoreCoordinator.hpp"

#include "restore/tests/TestRepository.hpp"

#include "core/model/RestoreLimits.hpp"
#include "core/util/PathText.hpp"
#include "platform/testing/DeepTrees.hpp"
#include "platform/testing/TemporaryFolder.hpp"
#include "repository/RepositoryDamage.hpp"
#include "repository/browse/SnapshotBrowser.hpp"
#include "repository/prune/Pruner.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace tandrel::deepTreeTests {
namespace {

using Entry = TreeObject::Entry;

constexpr std::size_t componentLimit = RestoreLimits::mostComponents;
constexpr std::size_t pathByteLimit = RestoreLimits::mostPathBytes;

std::vector<std::string> packFiles(const std::string& repository) {
    std::vector<std::string> packs;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(repository + "/packs"))
        if (entry.path().extension() == ".pack") packs.push_back(entry.path());
    return packs;
}

std::vector<std::uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

Entry named(const std::string& name, TreeObject::EntryType type, std::uint32_t mode) {
    Entry e;
    e.name = bytes(name);
    e.entryType = type;
    e.mode = mode;
    e.uid = ::getuid();
    e.gid = ::getgid();
    return e;
}

// Where a file of the chain lies: inside this many folders.
std::string fileContent(std::size_t level) {
    return "the file inside " + std::to_string(level) + " folders\n";
}

struct Chain {
    std::size_t depth;
    std::size_t nameBytes;
    std::vector<std::size_t> fileLevels;
    std::string folderName() const { return std::string(nameBytes, 'd'); }
    std::string fileName() const { return std::string(nameBytes, 'f'); }
    // Whether the restore takes an entry of this many components.
    bool withinLimits(std::size_t components) const {
        return components <= componentLimit && components * (nameBytes + 1) <= pathByteLimit;
    }
};

// Stores the chain bottom up: the tree of the folder `level` deep holds a file when
// one is asked for there, then the folder one deeper.
BlobID storeChain(Repository& repository, const Chain& chain) {
    std::optional<BlobID> below;
    for (std::size_t level = chain.depth + 1; level-- > 0;) {
        std::vector<Entry> entries;
        if (std::ranges::find(chain.fileLevels, level) != chain.fileLevels.end()) {
            const std::string content = fileContent(level);
            Entry file = named(chain.fileName(), TreeObject::EntryType::file, 0640);
            file.size = content.size();
            file.contentBlobs =
                std::vector<BlobID>{repository.store(bytes(content), BlobType::data).id};
            entries.push_back(std::move(file));
        }
        if (below) {
            Entry folder = named(chain.folderName(), TreeObject::EntryType::directory, 0750);
            folder.childTree = *below;
            entries.push_back(std::move(folder));
        }
        below = repository.store(TreeObject::encode(entries), BlobType::tree).id;
    }
    return *below;
}

// A restored file's bytes, reached one folder at a time.
std::optional<std::string> readDown(const std::string& top, const Chain& chain, std::size_t level) {
    return testing::readBelow(top, level, chain.folderName(), chain.fileName());
}

std::string joinedNames(const std::string& name, std::size_t count) {
    std::string path;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) path += '/';
        path += name;
    }
    return path;
}

// Past both limits, the one on depth is named.
std::string limitSentence(std::size_t components) {
    if (components > componentLimit)
        return "This entry is nested deeper than 512 levels, which is refused as a safety limit.";
    return "This entry's path is longer than 4096 bytes, which is refused as a safety limit.";
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct DeepCase {
    std::size_t depth;
    std::size_t nameBytes;
    rlim_t openFiles;
};

std::string caseName(const ::testing::TestParamInfo<DeepCase>& info) {
    return std::to_string(info.param.depth) + "Deep" + std::to_string(info.param.nameBytes) +
           "ByteNames" + std::to_string(info.param.openFiles) + "OpenFiles";
}

class DeepTree : public ::testing::TestWithParam<DeepCase> {};

TEST_P(DeepTree, RestoresWithinTheLimitsAndVerifiesBrowsesAndMarksTheWholeDepth) {
    const DeepCase& row = GetParam();
    Chain chain{row.depth, row.nameBytes, {0, 1, 7, 14, 15, 16, 300, 510, 511, 512, 599}};
    chain.fileLevels.push_back(row.depth);
    std::erase_if(chain.fileLevels, [&](std::size_t level) { return level > row.depth; });

    TemporaryFolder folder;
    const Date now(800'000'000);
    auto repository = testing::createRepository(folder / "repository", now);
    // An earlier version alone stores the deepest file's content in a pack of its own,
    // which is damaged at the end.
    repository->store(bytes(fileContent(row.depth)), BlobType::data);
    repository->commit(repository->store(TreeObject::encode({}), BlobType::tree).id, {},
                       SnapshotStats{}, {}, "Laptop", {}, std::nullopt, now);
    const auto firstPacks = packFiles(folder / "repository");
    ASSERT_EQ(firstPacks.size(), 1u);
    const BlobID root = storeChain(*repository, chain);
    const SnapshotID snapshot =
        repository->commit(root, {}, SnapshotStats{}, {}, "Laptop", {}, std::nullopt, now);

    const testing::ScopedOpenFilesLimit limit(row.openFiles);
    const std::string target = folder / "restored";
    auto started = std::chrono::steady_clock::now();
    const auto result = RestoreCoordinator().restore(snapshot, *repository, target, {});
    const double restoreSeconds = secondsSince(started);

    // The deepest folder the restore makes: the one below is refused, and so is every
    // file past the limits, each named with its own limit.
    std::size_t deepest = 0;
    while (deepest < row.depth && chain.withinLimits(deepest + 1))
        ++deepest;
    std::set<std::pair<std::string, std::string>> refused;
    std::uint64_t restorable = 0;
    for (const std::size_t level : chain.fileLevels) {
        if (chain.withinLimits(level + 1)) {
            ++restorable;
            EXPECT_EQ(readDown(target, chain, level), fileContent(level)) << level;
        } else {
            refused.insert(
                {joinedNames(chain.folderName(), level) + (level > 0 ? "/" : "") + chain.fileName(),
                 limitSentence(level + 1)});
        }
    }
    if (deepest < row.depth)
        refused.insert({joinedNames(chain.folderName(), deepest + 1), limitSentence(deepest + 1)});
    std::set<std::pair<std::string, std::string>> failures;
    for (const auto& failure : result.failures)
        failures.insert({failure.path, failure.reason});
    EXPECT_EQ(failures, refused);
    EXPECT_EQ(result.failures.size(), refused.size());
    EXPECT_EQ(result.filesRestored, restorable);
    EXPECT_EQ(result.directoriesRestored, deepest);
    EXPECT_TRUE(result.unpreserved.empty());

    started = std::chrono::steady_clock::now();
    const auto report = RepositoryDamage::verify(*repository, Verification::Depth::deep(), now);
    const double verifySeconds = secondsSince(started);
    EXPECT_TRUE(report.isFullyVerified());

    const SnapshotBrowser browser(*repository);
    const auto listing = browser.listing(snapshot, 200'000);
    EXPECT_TRUE(listing.complete);
    EXPECT_EQ(listing.files.size(), chain.fileLevels.size());
    const std::string deepestFile =
        joinedNames(chain.folderName(), row.depth) + "/" + chain.fileName();
    EXPECT_TRUE(listing.files.contains(deepestFile));
    const auto hits = browser.search("f", snapshot, 500);
    ASSERT_EQ(hits.size(), chain.fileLevels.size());
    EXPECT_EQ(hits.back().path.size(), row.depth + 1);
    const std::vector<std::string> bottom(row.depth, chain.folderName());
    const auto items = browser.contents(bottom, snapshot);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, chain.fileName());
    EXPECT_TRUE(browser.unreadable(snapshot, 10, 1'000'000).empty());

    // By count the walk of what the kept version reaches; by size also the walk that
    // charges each version what it adds.
    for (const auto& policy : {RetentionPolicy::lastN(1), RetentionPolicy::size(1'000'000'000)}) {
        const auto mark = Pruner().mark(*repository, policy, {}, now);
        EXPECT_EQ(mark.candidatePacks, 0);
    }

    {
        std::fstream pack(firstPacks[0], std::ios::in | std::ios::out | std::ios::binary);
        pack.seekp(12);
        pack.put('\x5a');
    }
    const auto damaged = RepositoryDamage::verify(*repository, Verification::Depth::deep(), now);
    ASSERT_EQ(damaged.damaged.size(), 1u);
    EXPECT_EQ(damaged.damaged[0].affectedFiles, std::vector<std::string>{deepestFile});

    std::printf("[ depth %zu, %zu-byte names, %llu open files ] restore %.2f s, verify %.2f s\n",
                row.depth, row.nameBytes, static_cast<unsigned long long>(row.openFiles),
                restoreSeconds, verifySeconds);
}

INSTANTIATE_TEST_SUITE_P(Chains, DeepTree,
                         ::testing::Values(DeepCase{600, 1, 1024}, DeepCase{600, 255, 1024},
                                           DeepCase{600, 1, 64}, DeepCase{3000, 1, 1024},
                                           DeepCase{3000, 255, 1024}, DeepCase{20000, 1, 1024},
                                           DeepCase{20000, 255, 1024}),
                         caseName);

}  // namespace
}  // namespace tandrel::deepTreeTests
