#pragma once
// Two computers on one backup, each through a repository object and a location object
// of its own: whatever one relies on is what the location holds when it claims the
// writer lock, never a view the other changed since. S prunes (writing a mended pack
// again, or letting a version go); B, open since before, then plans and removes, backs
// up files holding what S removed, or backs up while S removes. After each case a
// fresh opening restores every version whole and counts its files.

#include "object-storage/tests/DamageOutweighed.hpp"
#include "storage/testing/ReadHookDestination.hpp"

#include <chrono>
#include <csignal>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace tandrel::testing {

enum class TwoWritersCase {
    // S checks, backs up the damaged file again and prunes with nothing due, writing
    // the mended pack again; then B plans and removes with nothing due.
    mendedPackThenStalePrune,
    // S lets the older version go; then B backs up files holding its blobs.
    versionGoneThenStaleBackup,
    // B tries to back up the same files while S's removal runs, and does once it ends.
    removedWhileBackingUp,
    // As versionGoneThenStaleBackup, then a third computer, open since before both,
    // backs up what both hold and prunes with nothing due.
    thirdWriter,
    // B's claim after S's removal, while every index file after the first fails to read.
    rereadFailsHalfWay,
};

inline const char* name(TwoWritersCase which) {
    switch (which) {
        case TwoWritersCase::mendedPackThenStalePrune:
            return "a mended pack written again, then a prune by a computer open since before";
        case TwoWritersCase::versionGoneThenStaleBackup:
            return "a version let go, then a backup by a computer open since before";
        case TwoWritersCase::removedWhileBackingUp:
            return "a backup tried while another computer removes";
        case TwoWritersCase::thirdWriter:
            return "a third computer open since before both";
        case TwoWritersCase::rereadFailsHalfWay:
            return "a claim whose reading of the index files fails half way";
    }
    return "";
}

inline constexpr TwoWritersCase twoWritersCases[] = {
    TwoWritersCase::mendedPackThenStalePrune, TwoWritersCase::versionGoneThenStaleBackup,
    TwoWritersCase::removedWhileBackingUp, TwoWritersCase::thirdWriter,
    TwoWritersCase::rereadFailsHalfWay};

// The location as one computer reaches it. While armed, every read of an index file
// after the first fails; `beforeRemoving` hears of each pack about to be removed.
class OneComputersPlace final : public ReadHookDestination {
public:
    explicit OneComputersPlace(std::shared_ptr<Destination> place)
        : ReadHookDestination(std::move(place)) {
        beforeRead = [this](const RepoPath& path) {
            if (!armed_ || !isIn(path, "index")) return;
            if (indexReads_++ > 0) throw DestinationError::ioFailed(path, "the connection dropped");
        };
    }
    void remove(const RepoPath& path) override {
        if (beforeRemoving && isIn(path, "packs")) beforeRemoving(path);
        ReadHookDestination::remove(path);
    }
    void failIndexReadsAfterTheFirst(bool armed) {
        indexReads_ = 0;
        armed_ = armed;
    }
    std::function<void(const RepoPath&)> beforeRemoving;

private:
    std::atomic<bool> armed_ = false;
    std::atomic<int> indexReads_ = 0;
};

class TwoComputers : public DamageScenario {
public:
    // `samePlace` gives a new object over the one place at each call.
    explicit TwoComputers(const std::function<std::shared_ptr<Destination>()>& samePlace)
        : TwoComputers(std::make_shared<OneComputersPlace>(samePlace()), samePlace) {}

    void run(TwoWritersCase which) {
        const std::string label = name(which);
        if (which == TwoWritersCase::mendedPackThenStalePrune) {
            // Files enough for several packs: the flipped one holds contents alone, and
            // the folder lists lie in a later one that every walk reads.
            write("keep", 30);
            backUpAndRemember();
            const RepositoryIndex placed = RepositoryDamage::rebuildIndexFromPacks(*repository_);
            const auto contentsAlone = [&](const std::string& content) {
                const PackID pack = placed.location(contentID(content))->pack;
                const std::vector<BlobID> blobs = placed.blobsIn(pack);
                return blobs.size() > 1 && std::ranges::all_of(blobs, [&](const BlobID& blob) {
                           return placed.location(blob)->entry.type == BlobType::data;
                       });
            };
            const auto chosen = std::ranges::find_if(
                files_, [&](const auto& file) { return contentsAlone(file.second); });
            ASSERT_NE(chosen, files_.end()) << label;
            flipContent(chosen->second);
            ASSERT_EQ(verifyDeep().damaged.size(), 1u) << label;
            backUpAndRemember();
            Computer b = open(9, "b");
            pruneWithNothingDue(label);
            EXPECT_EQ(lastSweep_.packsRewritten, 1) << label;
            // B plans and removes with nothing due, a day after S.
            const Date later = now_.addingTimeInterval(9 * day);
            const RetentionPolicy policy = RetentionPolicy::lastN(10);
            try {
                const Pruner::MarkReport plan = Pruner().mark(*b.repository, policy, {}, later);
                EXPECT_EQ(plan.candidatePacks, 0) << label << ": S's new packs look unneeded";
                const Pruner::SweepReport swept = Pruner().sweep(
                    *b.repository, policy, {}, later.addingTimeInterval(8 * day), "Computer B");
                EXPECT_EQ(swept.packsDeleted, 0) << label;
            } catch (const std::exception& error) {
                ADD_FAILURE() << label << ": B's prune failed: " << error.what();
            }
            expectEveryVersionWhole(label + ", through B", *b.repository);
        } else {
            twoVersions();
            Computer b = open(9, "b");
            Computer third = open(11, "t");
            letTheFirstVersionGo(which, b, label);
            if (which == TwoWritersCase::rereadFailsHalfWay) {
                // S's removal left one index file; S's next backup adds another.
                writeFile(source_ + "/keep/last", "after the removal\n");
                files_["keep/last"] = "after the removal\n";
                backUpAndRemember();
                ASSERT_GE(location().list(RepositoryLayout::indexDirectory()).size(), 2u) << label;
                b.place->failIndexReadsAfterTheFirst(true);
                const RepositoryLock::Verdict verdict =
                    b.repository->claimWriting("Computer B", afterTheSweep());
                EXPECT_EQ(verdict.kind(), RepositoryLock::Verdict::Kind::notReread) << label;
                EXPECT_TRUE(verdict.sentence().has_value()) << label;
                // Given back: no other computer waits for a backup that never starts.
                EXPECT_FALSE(location().exists(RepositoryLayout::lockFile())) << label;
                if (verdict.mayWrite()) b.repository->releaseWriting();
                b.place->failIndexReadsAfterTheFirst(false);
            }
            if (which != TwoWritersCase::removedWhileBackingUp) backUp(b, label);
            if (which == TwoWritersCase::thirdWriter) {
                // What B stored, and what S let go, again.
                for (const auto& [path, content] : b.files)
                    put(third, path, content);
                backUp(third, label);
                pruneWithNothingDue(third, label);
                // B knows the third computer's version once it reads the backup again.
                b.repository->reload();
            }
            expectEveryVersionWhole(label + ", through B", *b.repository);
        }
        reopen();
        expectEveryVersionWhole(label);
    }

    // B, in a process of its own, killed (as by kill -9) between its claim of the writer
    // lock and its reading of the index files after S let the first version go. Its
    // lock stands until it is stale: S waits, then takes over and backs up; B's next
    // start backs up what S let go; every version restores whole. `startB` starts the
    // process (stopAtTheRereading) and gives its id; it leaves a file at the path given
    // once stopped.
    void runKilledBetweenTheClaimAndTheReread(
        const std::function<pid_t(const std::string& stopped)>& startB) {
        const std::string label = "a computer killed between its claim and its rereading";
        twoVersions();
        Computer b = open(9, "b");
        letTheFirstVersionGo(TwoWritersCase::versionGoneThenStaleBackup, b, label);
        b.repository.reset();
        const std::string stopped = folder_ / "stopped";
        const pid_t child = startB(stopped);
        ASSERT_GT(child, 0) << label;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!std::filesystem::exists(stopped) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(std::filesystem::exists(stopped)) << label << ": B never reached its rereading";
        ASSERT_TRUE(WIFSIGNALED(status)) << label;

        EXPECT_TRUE(location().exists(RepositoryLayout::lockFile())) << label;
        // S's own clock, moved by hand: B's record is stale once S has seen it unchanged
        // for five minutes.
        double watched = 0;
        WriterLock::Timing watching;
        watching.elapsed = [&watched] { return watched; };
        repository_->setWriterLockTiming(watching);
        const Date killedAt = claimedAt;
        const RepositoryLock::Verdict waits =
            repository_->claimWriting("Computer S", killedAt.addingTimeInterval(10));
        EXPECT_EQ(waits.kind(), RepositoryLock::Verdict::Kind::heldBy) << label;
        EXPECT_EQ(waits.device(), "Computer B") << label;
        watched += RepositoryLock::staleAfter + 1;
        const RepositoryLock::Verdict takes =
            repository_->claimWriting("Computer S", killedAt.addingTimeInterval(20));
        EXPECT_EQ(takes.kind(), RepositoryLock::Verdict::Kind::takenOver) << label;
        writeFile(source_ + "/keep/after", "after the kill\n");
        files_["keep/after"] = "after the kill\n";
        backUpAndRemember();
        repository_->releaseWriting();
        repository_->setWriterLockTiming({});

        Computer restarted = open(9, "b");
        restarted.files = b.files;
        restarted.source = b.source;
        backUp(restarted, label);
        reopen();
        expectEveryVersionWhole(label);
    }

    // When computers other than S claim the writer lock: an hour after S's removal.
    static constexpr Date claimedAt{800'000'000 + 8 * 24 * 3600 + 3600};

    // B's part of runKilledBetweenTheClaimAndTheReread, in the process to be killed:
    // opens `place`, claims the writer lock and stops for good at the first listing of
    // the index files that follows, leaving a file at `stopped`.
    static void stopAtTheRereading(std::shared_ptr<Destination> place, const std::string& stopped) {
        const auto stopping = std::make_shared<StopsAtTheIndexFiles>(std::move(place), stopped);
        const auto repository = Repository::open(stopping, testKeys(), DeviceID(DeviceID::Bytes{9}),
                                                 "1.0", std::nullopt, Repository::Access::readWrite)
                                    .repository;
        stopping->armed = true;
        repository->claimWriting("Computer B", claimedAt);
    }

private:
    static constexpr double day = 24 * 3600;

    // Stops for good at the first listing of the index files once armed, after leaving
    // a file at `stopped` for the test to see.
    class StopsAtTheIndexFiles final : public ForwardingDestination {
    public:
        StopsAtTheIndexFiles(std::shared_ptr<Destination> underlying, std::string stopped)
            : ForwardingDestination(std::move(underlying)), stopped_(std::move(stopped)) {}
        std::vector<RepoPath> list(const RepoPath& path) override {
            if (armed && path == RepositoryLayout::indexDirectory()) {
                writeFile(stopped_, "stopped\n");
                for (;;)
                    ::pause();
            }
            return ForwardingDestination::list(path);
        }
        bool armed = false;

    private:
        std::string stopped_;
    };

    // Another computer: its own location object, repository object and source.
    struct Computer {
        std::shared_ptr<OneComputersPlace> place;
        std::shared_ptr<Repository> repository;
        std::string source;
        Files files;
        std::optional<SnapshotID> parent;
    };

    TwoComputers(std::shared_ptr<OneComputersPlace> place,
                 std::function<std::shared_ptr<Destination>()> samePlace)
        : DamageScenario(place), s_(std::move(place)), samePlace_(std::move(samePlace)) {}

    Computer open(std::uint8_t device, const std::string& name) {
        Computer computer;
        computer.place = std::make_shared<OneComputersPlace>(samePlace_());
        computer.repository =
            Repository::open(computer.place, testKeys(), DeviceID(DeviceID::Bytes{device}), "1.0",
                             std::nullopt, Repository::Access::readWrite)
                .repository;
        computer.repository->setLimits({.packBytes = 48 * 1024});
        computer.source = folder_ / (name + "-source");
        std::filesystem::create_directories(computer.source);
        return computer;
    }

    static void put(Computer& computer, const std::string& path, const std::string& content) {
        std::filesystem::create_directories(
            std::filesystem::path(computer.source + "/" + path).parent_path());
        writeFile(computer.source + "/" + path, content);
        computer.files[path] = content;
    }

    static Date afterTheSweep() { return claimedAt; }

    // As the window backs up: the writer lock claimed, the backup, the lock given back.
    void backUp(Computer& computer, const std::string& label) {
        const RepositoryLock::Verdict verdict =
            computer.repository->claimWriting("Another Computer", afterTheSweep());
        ASSERT_TRUE(verdict.mayWrite()) << label << ": " << verdict.sentence().value_or("");
        backUpAndRemember(*computer.repository, computer.source, computer.files, computer.parent);
        computer.repository->releaseWriting();
    }

    void pruneWithNothingDue(Computer& computer, const std::string& label) {
        const Date later = afterTheSweep().addingTimeInterval(day);
        const RetentionPolicy policy = RetentionPolicy::lastN(10);
        try {
            Pruner().mark(*computer.repository, policy, {}, later);
            Pruner().sweep(*computer.repository, policy, {}, later.addingTimeInterval(8 * day),
                           "Another Computer");
        } catch (const std::exception& error) {
            ADD_FAILURE() << label << ": the prune failed: " << error.what();
        }
    }
    using DamageScenario::pruneWithNothingDue;

    // S lets the first version go; the files only it held go to B's source. In the
    // case of a backup tried meanwhile, B tries at S's first removal, is refused while
    // S holds the lock, and backs up once S is done.
    void letTheFirstVersionGo(TwoWritersCase which, Computer& b, const std::string& label) {
        // A third version: the index files S's removal leaves are more than one.
        writeFile(source_ + "/keep/later", "after the first two\n");
        files_["keep/later"] = "after the first two\n";
        backUpAndRemember();
        const RetentionPolicy policy = RetentionPolicy::lastN(2);
        for (const auto& [path, content] : versions_.front().second) {
            if (path.starts_with("old/")) put(b, path, content);
        }
        std::atomic<bool> refused = false;
        std::thread backingUp;
        if (which == TwoWritersCase::removedWhileBackingUp) {
            s_->beforeRemoving = [&](const RepoPath&) {
                if (backingUp.joinable()) return;
                backingUp = std::thread([&] {
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                    while (std::chrono::steady_clock::now() < until) {
                        const RepositoryLock::Verdict verdict =
                            b.repository->claimWriting("Computer B", afterTheSweep());
                        if (!verdict.mayWrite()) {
                            refused = true;
                            std::this_thread::sleep_for(std::chrono::milliseconds(20));
                            continue;
                        }
                        backUpAndRemember(*b.repository, b.source, b.files, b.parent);
                        b.repository->releaseWriting();
                        return;
                    }
                    ADD_FAILURE() << label << ": B never got to back up";
                });
                // S removes only once B has been told to wait.
                while (!refused)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            };
        }
        try {
            const Pruner::MarkReport plan = Pruner().mark(*repository_, policy, {}, now_);
            EXPECT_EQ(plan.prunableSnapshots, 1) << label;
            EXPECT_GT(plan.candidatePacks, 0) << label;
            const Pruner::SweepReport swept = Pruner().sweep(
                *repository_, policy, {}, now_.addingTimeInterval(8 * day), "Computer S");
            EXPECT_EQ(swept.snapshotsDeleted, 1) << label;
            EXPECT_GT(swept.packsDeleted, 0) << label;
        } catch (const std::exception& error) {
            ADD_FAILURE() << label << ": S's prune failed: " << error.what();
        }
        if (backingUp.joinable()) backingUp.join();
        s_->beforeRemoving = nullptr;
        EXPECT_EQ(which == TwoWritersCase::removedWhileBackingUp, refused.load()) << label;
        versions_.erase(versions_.begin());
    }

    std::shared_ptr<OneComputersPlace> s_;
    std::function<std::shared_ptr<Destination>()> samePlace_;
};

// The kill between a claim and its rereading; see runKilledBetweenTheClaimAndTheReread.
inline void expectAKillBetweenTheClaimAndTheRereadCostsNothing(
    const std::function<std::shared_ptr<Destination>()>& samePlace,
    const std::function<pid_t(const std::string& stopped)>& startB) {
    TwoComputers(samePlace).runKilledBetweenTheClaimAndTheReread(startB);
}

// Every case of the table, each on a place of its own. `newPlace` makes a place and
// names it; `at` gives a new object over a place.
inline void expectTwoWritersNeverLoseWhatTheOtherStored(
    const std::function<std::string()>& newPlace,
    const std::function<std::shared_ptr<Destination>(const std::string&)>& at) {
    for (const TwoWritersCase which : twoWritersCases) {
        const std::string place = newPlace();
        try {
            TwoComputers([&] { return at(place); }).run(which);
        } catch (const std::exception& error) {
            // Every case is tried, whichever fails.
            ADD_FAILURE() << name(which) << ": " << error.what();
        }
    }
}

}  // namespace tandrel::testing
