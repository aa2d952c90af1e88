#include "repository/Repository.hpp"
#include "repository/prune/IndexRewrite.hpp"
#include "repository/prune/RepositoryPruneStore.hpp"
#include "repository/store/PresentPacks.hpp"
#include "repository/verify/RepositoryScan.hpp"

#include "MaintenanceTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace tandrel {
namespace {

using testing::Bytes;
using testing::bytesOf;
using Operation = FaultInjectingDestination::Operation;

constexpr double week = 7 * 24 * 60 * 60;
const Date markTime(1000);
const Date sweepTime = markTime.addingTimeInterval(week);

using Reachability::readerOver;

// A repository as a freshly started program sees it: head and index as stored.
struct Opened {
    Destination& destination;
    const BlobCipher& cipher;
    HeadRecord head{0, {}, Date(), Bytes(16, 0xDE)};
    RepositoryIndex index;
    RepositoryPruneStore store{{destination,
                                cipher,
                                DeviceID(DeviceID::Bytes{}),
                                head,
                                index,
                                readerOver(destination, cipher, index),
                                {},
                                {},
                                {},
                                {},
                                {}}};

    Opened(Destination& destination, const BlobCipher& cipher)
        : destination(destination), cipher(cipher) {
        store.reloadHeadAndIndex();
    }
};

// Two backups: the first of a.txt and b.txt, the second after b.txt gave way to
// c.txt. Every blob has a pack of its own, so which packs go is plain to see.
struct TwoBackups {
    testing::PackedRepository repository;
    std::map<std::string, PackID> packs;
    std::map<std::string, BlobID> blobs;
    SnapshotID first{UUID::random()};
    SnapshotID second{UUID::random()};

    TwoBackups() {
        for (const char* name : {"a", "b", "c"}) {
            blobs.emplace(name, repository.add(bytesOf(std::string(name) + " content")));
            packs.emplace(name, repository.seal());
        }
        const BlobID firstRoot = repository.tree({testing::fileEntry("a.txt", {blobs.at("a")}),
                                                  testing::fileEntry("b.txt", {blobs.at("b")})});
        packs.emplace("firstTree", repository.seal());
        first = repository.commit(firstRoot, Date(10));
        const BlobID secondRoot = repository.tree({testing::fileEntry("a.txt", {blobs.at("a")}),
                                                   testing::fileEntry("c.txt", {blobs.at("c")})});
        packs.emplace("secondTree", repository.seal());
        second = repository.commit(secondRoot, Date(20));

        Opened opened(repository.destination, repository.cipher);
        Pruner().mark(opened.store, RetentionPolicy::lastN(1), {}, markTime);
    }
};

std::vector<std::string> namesIn(Destination& destination, const RepoPath& folder) {
    std::vector<std::string> names;
    for (const RepoPath& path : destination.list(folder))
        names.push_back(path.components().back());
    std::sort(names.begin(), names.end());
    return names;
}

// What no sweep may lose, however it was interrupted: the second backup stays in the
// head, whole, and every pack the index names is there and intact.
void expectSecondWhole(TwoBackups& backups, Destination& destination) {
    Opened opened(destination, backups.repository.cipher);
    const auto& head = opened.head.snapshots;
    EXPECT_NE(std::find(head.begin(), head.end(), backups.second.value()), head.end());
    // No plan is left; only the records of what was removed stay.
    for (const std::string& name : namesIn(destination, RepositoryLayout::gcDirectory()))
        EXPECT_TRUE(name.ends_with(RepositoryLayout::removalSuffix)) << name;

    RepositoryScan scan(destination, backups.repository.cipher, opened.index, {backups.second},
                        readerOver(destination, backups.repository.cipher, opened.index));
    EXPECT_TRUE(Verification::verify(Verification::Depth::deep(), Date(0), scan).isFullyVerified());

    // Restores whole: every file's content reads back as it was stored.
    const auto read = readerOver(destination, backups.repository.cipher, opened.index);
    const auto root = scan.rootTree(backups.second);
    ASSERT_TRUE(root);
    const auto entries = TreeObject::decode(read(*root));
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(read(entries[0].contentBlobs->at(0)), bytesOf("a content"));
    EXPECT_EQ(read(entries[1].contentBlobs->at(0)), bytesOf("c content"));
}

// After an uninterrupted sweep: only the second snapshot, the packs it needs and one
// index file naming exactly them.
void expectSweptExactly(TwoBackups& backups, Destination& destination) {
    expectSecondWhole(backups, destination);
    Opened opened(destination, backups.repository.cipher);
    EXPECT_EQ(opened.head.snapshots, std::vector<UUID>{backups.second.value()});
    EXPECT_EQ(
        namesIn(destination, RepositoryLayout::snapshotsDirectory()),
        std::vector<std::string>{RepositoryLayout::snapshot(backups.second).components().back()});
    EXPECT_EQ(namesIn(destination, RepositoryLayout::indexDirectory()).size(), 1U);

    std::vector<PackID> present = presentPacks(destination);
    std::vector<PackID> expected{backups.packs.at("a"), backups.packs.at("c"),
                                 backups.packs.at("secondTree")};
    auto byHex = [](const PackID& left, const PackID& right) { return left.hex() < right.hex(); };
    std::sort(present.begin(), present.end(), byHex);
    std::sort(expected.begin(), expected.end(), byHex);
    EXPECT_EQ(present, expected);
    EXPECT_EQ(opened.index.packs(), std::unordered_set<PackID>(expected.begin(), expected.end()));
}

TEST(PruneEndToEnd, AWeekAfterTheMarkTheFirstBackupIsGoneAndTheSecondIntact) {
    TwoBackups backups;
    Opened opened(backups.repository.destination, backups.repository.cipher);
    const std::uint64_t counter = opened.head.counter;
    const std::int64_t letGo =
        *backups.repository.local->size(RepositoryLayout::pack(backups.packs.at("b"))) +
        *backups.repository.local->size(RepositoryLayout::pack(backups.packs.at("firstTree")));

    try {
        Pruner().sweep(opened.store, RetentionPolicy::lastN(1), {},
                       sweepTime.addingTimeInterval(-1));
        FAIL();
    } catch (const Pruner::Error& error) {
        EXPECT_EQ(error, Pruner::Error::stillCooling(sweepTime));
    }
    const auto report = Pruner().sweep(opened.store, RetentionPolicy::lastN(1), {}, sweepTime);

    EXPECT_EQ(report.snapshotsDeleted, 1);
    EXPECT_EQ(report.packsDeleted, 2);
    EXPECT_EQ(report.bytesReclaimed, letGo);
    EXPECT_EQ(opened.head.counter, counter + 1);
    expectSweptExactly(backups, backups.repository.destination);
}

TEST(PruneEndToEnd, AnInterruptedSweepRunAgainLosesNothingRetained) {
    TwoBackups pattern;
    const std::string patternRoot = pattern.repository.folder / "repo";

    // How many calls of each kind one sweep makes.
    std::map<Operation, std::size_t> calls;
    {
        testing::ScratchRepository copy(patternRoot);
        Opened opened(copy.destination, copy.cipher);
        std::map<Operation, std::size_t> before;
        for (Operation operation :
             {Operation::exists, Operation::size, Operation::read, Operation::openWrite,
              Operation::list, Operation::remove, Operation::write, Operation::commit}) {
            before[operation] = copy.destination.callCount(operation);
        }
        Pruner().sweep(opened.store, RetentionPolicy::lastN(1), {}, sweepTime);
        for (const auto& [operation, count] : before)
            calls[operation] = copy.destination.callCount(operation) - count;
    }

    int interruptions = 0;
    for (const auto& [operation, count] : calls) {
        for (std::size_t nth = 1; nth <= count; ++nth) {
            SCOPED_TRACE(::testing::Message()
                         << "call " << nth << " of operation " << static_cast<int>(operation));
            testing::ScratchRepository copy(patternRoot);
            {
                Opened opened(copy.destination, copy.cipher);
                copy.destination.failCall(operation, copy.destination.callCount(operation) + nth,
                                          DestinationError::interrupted());
                try {
                    Pruner().sweep(opened.store, RetentionPolicy::lastN(1), {}, sweepTime);
                } catch (const std::exception&) {
                    ++interruptions;
                }
            }
            // Started again, the sweep finishes the job, or finds it done.
            FaultInjectingDestination restarted(copy.local);
            Opened opened(restarted, copy.cipher);
            try {
                Pruner().sweep(opened.store, RetentionPolicy::lastN(1), {}, sweepTime);
            } catch (const Pruner::Error& error) {
                EXPECT_EQ(error, Pruner::Error::noMark());
            }
            expectSecondWhole(pattern, restarted);
        }
    }
    EXPECT_GT(interruptions, 10);
}

}  // namespace
}  // namespace tandrel

namespace tandrel {
namespace {

// A store open since before another writer copied a blob into a new pack and removed
// the pack it lay in (as a mended pack's rewrite does): reading the index files again
// for its sweep, it finds the blob in the new pack and keeps that pack, though a plan
// made on its older view named it.
TEST(PruneEndToEnd, ASweepKeepsThePackAnotherWriterCopiedANeededBlobInto) {
    TwoBackups backups;
    auto& repository = backups.repository;
    Opened stale(repository.destination, repository.cipher);
    repository.add(bytesOf("a content"));
    const PackID copy = repository.seal();
    rewriteIndex(RepositoryIndex(), {backups.packs.at("a")}, repository.destination,
                 repository.cipher);
    repository.destination.remove(RepositoryLayout::pack(backups.packs.at("a")));

    const Date later = sweepTime.addingTimeInterval(week);
    const auto plan = Pruner().mark(stale.store, RetentionPolicy::lastN(1), {}, later);
    EXPECT_EQ(plan.candidatePacks, 3);  // b, the first tree, and the copy on the older view
    const auto swept =
        Pruner().sweep(stale.store, RetentionPolicy::lastN(1), {}, later.addingTimeInterval(week));
    EXPECT_EQ(swept.packsSpared, 1);
    EXPECT_TRUE(repository.destination.exists(RepositoryLayout::pack(copy)));
    expectSecondWhole(backups, repository.destination);
}

TEST(PruneEndToEnd, AnotherDevicesFreshLockStopsTheSweepBeforeAnything) {
    TwoBackups backups;
    auto& repository = backups.repository;
    HeadRecord head{0, {}, Date(), Bytes(16, 0xDE)};
    RepositoryIndex index;
    bool released = false;
    RepositoryPruneStore store(
        {repository.destination,
         repository.cipher,
         DeviceID(DeviceID::Bytes{}),
         head,
         index,
         readerOver(repository.destination, repository.cipher, index),
         {},
         [](Date now) { return RepositoryLock::Verdict::heldBy("Studio", now); },
         [&] { released = true; },
         {},
         {}});
    const std::size_t removals = repository.destination.callCount(Operation::remove);
    try {
        Pruner().sweep(store, RetentionPolicy::lastN(1), {}, sweepTime);
        FAIL();
    } catch (const WritingRefused& refusal) {
        EXPECT_EQ(refusal.verdict().device(), "Studio");
        EXPECT_NE(std::string(refusal.what()).find("Studio"), std::string::npos);
    }
    EXPECT_FALSE(released);
    EXPECT_EQ(repository.destination.callCount(Operation::remove), removals);
}

}  // namespace
}  // namespace tandrel
