// A backup in a process of its own, for tests that kill it at random moments or run
// several at once:
//
//   TandrelEngineTestBackup <repository folder>
//       makes the repository (an empty folder, or none yet); prints "created".
//   TandrelEngineTestBackup <repository folder> <source folder>
//       backs up once without the writer lock, as the crash test wants; prints
//       "committed".
//   TandrelEngineTestBackup <repository folder> <source folder> <device> <claim> <runs>
//                           [<meeting folder> <processes>]
//       runs <runs> backups as device number <device> (0 to 255). Before run k it
//       fills the source folder with runFiles(device, k) (RunSource.hpp), then claims
//       the writer lock either once ("once") or until it is free ("wait"), backs up,
//       commits and releases the lock. With a meeting folder, run k claims only once
//       all <processes> given that folder have finished their run k - 1: each leaves a
//       file there as it comes to a run and waits for the others' (for two minutes at
//       most, should one have died), so that they claim at one moment however the
//       machine schedules them.
//       Prints one line per run: "<k> committed <snapshot ID>", "<k> refused
//       <sentence>" when the lock was held, or "<k> failed <sentence>".
//
//   TandrelEngineTestBackup computer <place> <device> <stale seconds>
//                           <clock offset seconds> <wait seconds> backup <source> <go file>
//   TandrelEngineTestBackup computer <place> <device> <stale seconds>
//                           <clock offset seconds> <wait seconds> remove-oldest <go file>
//   TandrelEngineTestBackup computer <place> <device> <stale seconds>
//                           <clock offset seconds> <wait seconds> prune <go file>
//       one computer of its own, device number <device>, on the repository at <place>
//       (a folder, or a place on a server as TestPlace.hpp describes), whose writer
//       lock counts a record stale after <stale seconds> seen unchanged (renewing it
//       eight times as often) and whose clock reads <clock offset seconds> ahead of this
//       machine's. It claims the writer lock until it may write, for <wait seconds> at
//       most (then prints "refused <sentence>"), leaves the file "<go file>.claimed",
//       waits for <go file> ("-": no wait), then backs up <source>, lets the oldest
//       version go, or prunes with nothing due (writing mended packs again), and
//       releases the lock. Prints "committed <snapshot ID>", "removed <count>",
//       "pruned <packs written again>", or "failed <sentence>".
//   TandrelEngineTestBackup computer <place> <device> <stale seconds>
//                           <clock offset seconds> <wait seconds> busy-backup <source> <go file>
//       as backup, but it starts at once and waits for <go file> at its first write of
//       a pack, leaving "<go file>.claimed" there: a long backup still at work, its
//       claim renewed meanwhile.
//   TandrelEngineTestBackup computer <place> <device> <stale seconds>
//                           <clock offset seconds> <wait seconds> backup-past-a-fault <source>
//                           <go file>
//       as backup, but the first reading of the lock after the claim (a renewal's)
//       fails as a passing server error does, leaving "<go file>.faulted".
//   TandrelEngineTestBackup computer <place> <device> <stale seconds>
//                           <clock offset seconds> <wait seconds> backup-past-a-faulted-claim
//                           <source> <go file>
//       as backup, but the first reading of the lock, its claim's, fails as a passing
//       server error does, leaving "<go file>.faulted".
//   TandrelEngineTestBackup computer <place> <device> <stale seconds>
//                           <clock offset seconds> <wait seconds> remove-oldest-held <go file>
//       as remove-oldest, but once its head is written it waits for <go file> at the
//       rewriting of the index, leaving "<go file>.claimed": a removal on a slow server.
//       Its claim is renewed only as the product's minute-long renewals would in that
//       time: not at all, and it counts its own record stale only after a minute.
//   TandrelEngineTestBackup computer <place> <device> <stale seconds>
//                           <clock offset seconds> <wait seconds> bring-back <copy> <go file>
//       as above, but brings back from the copy at the place <copy> every version only
//       it holds, over a slow link: at the first read of one of the copy's packs it
//       leaves "<go file>.claimed" and waits for <go file>. Prints "brought <count>" or
//       "failed <sentence>".
//   TandrelEngineTestBackup computer <place> <device> <stale seconds>
//                           <clock offset seconds> <wait seconds> update-copy <copy> <go file>
//       opens the repository, leaves "<go file>.claimed", waits for <go file>, then
//       updates the copy at the place <copy> from its opening, claiming no writer lock
//       of the repository. Prints "copied current", "copied behind" or "failed
//       <sentence>".
//
//   A computer started with TANDREL_TEST_REFUSE_LOCK_UNTIL=<file> reaches its place
//   through a server that answers 403 to every request about the lock alone (reading,
//   its size, its status) until <file> exists. One started with
//   TANDREL_TEST_ACCOUNT=<user ID> runs as that account (user and group), as an
//   ordinary user does.
//
// Otherwise the repository must exist and use the keys of engine/tests/CrashKeys.hpp.

#include "engine/BackupCoordinator.hpp"
#include "engine/RepositoryBackupTarget.hpp"
#include "engine/tests/CrashKeys.hpp"
#include "engine/tests/test-backup/RunSource.hpp"
#include "engine/tests/test-backup/TestPlace.hpp"
#include "object-storage/ObjectStorageFailure.hpp"
#include "repository/Repository.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/prune/Pruner.hpp"
#include "repository/replicate/Replicator.hpp"
#include "repository/store/RepositoryPresentation.hpp"
#include "storage/DestinationError.hpp"
#include "storage/ForwardingDestination.hpp"
#include "storage/LocalFolderDestination.hpp"
#include "storage/testing/ReadHookDestination.hpp"

#include <grp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string_view>
#include <thread>

namespace {

using namespace tandrel;

std::shared_ptr<Repository> openRepository(std::shared_ptr<Destination> destination,
                                           const DeviceID& device) {
    return Repository::open(std::move(destination), testing::crashKeys(), device, "1.0",
                            std::nullopt, Repository::Access::readWrite)
        .repository;
}

std::shared_ptr<Repository> openRepository(const std::string& place, const DeviceID& device) {
    return openRepository(testing::destinationAt(place), device);
}

// Claims the lock as asked; the verdict that ended the claiming.
RepositoryLock::Verdict claim(Repository& repository, const std::string& name,
                              std::string_view how) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        RepositoryLock::Verdict verdict = repository.claimWriting(name, Date::repositoryNow());
        if (verdict.mayWrite() || how != "wait" || std::chrono::steady_clock::now() > giveUp)
            return verdict;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// One run with the lock: the line it prints.
std::string lockedRun(Repository& repository, const std::string& source, const std::string& name,
                      std::string_view how) {
    try {
        const RepositoryLock::Verdict verdict = claim(repository, name, how);
        if (!verdict.mayWrite()) return "refused " + verdict.sentence().value_or("");
        RepositoryBackupTarget target(repository);
        std::optional<BackupCoordinator::Result> result;
        try {
            result = BackupCoordinator(ReconciliationPolicy::standard)
                         .run(source, SnapshotSource::Kind::folder, target, name, {});
        } catch (...) {
            repository.releaseWriting();
            throw;
        }
        repository.releaseWriting();
        return "committed " + result->snapshotID.value().uuidString();
    } catch (const std::exception& error) {
        return "failed " + RepositoryPresentation::sentence(error);
    }
}

// Leaves this process's mark for `run` in `folder` and waits until `processes` are there.
void meet(const std::filesystem::path& folder, int processes, int run) {
    const std::string prefix = std::to_string(run) + "-";
    std::ofstream(folder / (prefix + std::to_string(::getpid())));
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
        int there = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            there += entry.path().filename().string().starts_with(prefix) ? 1 : 0;
        if (there >= processes || std::chrono::steady_clock::now() > giveUp) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// A copy over a slow link: the first read of one of its packs waits for a file.
std::shared_ptr<Destination> slowCopy(std::shared_ptr<Destination> copy, std::string go) {
    const auto slow = std::make_shared<ReadHookDestination>(std::move(copy));
    slow->beforeRead = [go = std::move(go), waited = false](const RepoPath& path) mutable {
        if (waited || !ReadHookDestination::isIn(path, "packs")) return;
        waited = true;
        std::ofstream(go + ".claimed");
        while (!std::filesystem::exists(go))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    return slow;
}

// The repository's place for a backup that is long at work: the first write of one of
// its packs waits for a file, while the backup's claim is renewed.
class BusyAtItsFirstPack final : public ForwardingDestination {
public:
    BusyAtItsFirstPack(std::shared_ptr<Destination> place, std::string go)
        : ForwardingDestination(std::move(place)), go_(std::move(go)) {}
    std::unique_ptr<DurableWriter> openWrite(const RepoPath& path) override {
        if (!path.isRoot() && path.components().front() == "packs" && !waited_.exchange(true)) {
            std::ofstream(go_ + ".claimed");
            while (!std::filesystem::exists(go_))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return ForwardingDestination::openWrite(path);
    }

private:
    std::string go_;
    std::atomic<bool> waited_ = false;
};

// The repository's place for a removal that is slow at its index: once armed, the first
// write of an index file waits for a file.
class SlowAtTheIndex final : public ForwardingDestination {
public:
    SlowAtTheIndex(std::shared_ptr<Destination> place, std::string go)
        : ForwardingDestination(std::move(place)), go_(std::move(go)) {}
    std::unique_ptr<DurableWriter> openWrite(const RepoPath& path) override {
        if (armed && !path.isRoot() && path.components().front() == "index" &&
            !waited_.exchange(true)) {
            std::ofstream(go_ + ".claimed");
            while (!std::filesystem::exists(go_))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return ForwardingDestination::openWrite(path);
    }
    std::atomic<bool> armed = false;

private:
    std::string go_;
    std::atomic<bool> waited_ = false;
};

// The repository's place on a server that fails once while armed: the next reading of
// the lock fails as a passing server error does.
class FailsOnceAtTheLock final : public ForwardingDestination {
public:
    FailsOnceAtTheLock(std::shared_ptr<Destination> place, std::string go)
        : ForwardingDestination(std::move(place)), go_(std::move(go)) {}
    std::optional<std::int64_t> size(const RepoPath& of) override {
        if (of == RepositoryLayout::lockFile() && armed.exchange(false)) {
            std::ofstream(go_ + ".faulted");
            throw DestinationError::ioFailed(of, "the server answered 503 Service Unavailable");
        }
        return ForwardingDestination::size(of);
    }
    std::atomic<bool> armed = false;

private:
    std::string go_;
};

// The repository's place on a server that refuses the lock alone with 403 until a file
// exists.
class RefusesTheLock final : public ForwardingDestination {
public:
    RefusesTheLock(std::shared_ptr<Destination> place, std::string until)
        : ForwardingDestination(std::move(place)), until_(std::move(until)) {}
    std::optional<std::int64_t> size(const RepoPath& of) override {
        refuse(of);
        return ForwardingDestination::size(of);
    }
    void readInto(const RepoPath& path, std::optional<ByteRange> range,
                  std::vector<std::uint8_t>& into) override {
        refuse(path);
        ForwardingDestination::readInto(path, range, into);
    }
    std::vector<std::uint8_t> readAtMost(const RepoPath& path, std::int64_t most) override {
        refuse(path);
        return ForwardingDestination::readAtMost(path, most);
    }
    std::optional<EntryLook> look(const RepoPath& path) override {
        refuse(path);
        return ForwardingDestination::look(path);
    }

private:
    void refuse(const RepoPath& path) const {
        if (path == RepositoryLayout::lockFile() && !std::filesystem::exists(until_))
            throw ObjectStorageFailure::http(403, "");
    }
    std::string until_;
};

// One computer's part, as "computer" describes: the line it prints.
std::string computer(const std::vector<std::string>& arguments) {
    const std::string& place = arguments[0];
    const int number = std::stoi(arguments[1]);
    const double stale = std::stod(arguments[2]);
    const double offset = std::stod(arguments[3]);
    const double wait = std::stod(arguments[4]);
    const std::string& command = arguments[5];
    const std::string& go = arguments.back();
    const auto now = [offset] { return Date::repositoryNow().addingTimeInterval(offset); };
    const auto waitForGo = [&go] {
        if (go == "-") return;
        std::ofstream(go + ".claimed");
        while (!std::filesystem::exists(go))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    const DeviceID device(DeviceID::Bytes{0xc2, static_cast<std::uint8_t>(number)});
    const std::string name = "Computer " + std::to_string(number);
    const bool busy = command == "busy-backup";
    std::shared_ptr<Destination> destination = testing::destinationAt(place);
    if (const char* until = std::getenv("TANDREL_TEST_REFUSE_LOCK_UNTIL"); until && *until)
        destination = std::make_shared<RefusesTheLock>(destination, until);
    if (busy) destination = std::make_shared<BusyAtItsFirstPack>(destination, go);
    std::shared_ptr<FailsOnceAtTheLock> failing;
    const bool faultedClaim = command == "backup-past-a-faulted-claim";
    if (command == "backup-past-a-fault" || faultedClaim)
        destination = failing = std::make_shared<FailsOnceAtTheLock>(destination, go);
    if (faultedClaim) failing->armed = true;
    const bool held = command == "remove-oldest-held";
    std::shared_ptr<SlowAtTheIndex> slow;
    if (held) destination = slow = std::make_shared<SlowAtTheIndex>(destination, go);
    const auto repository = openRepository(destination, device);
    WriterLock::Timing timing;
    timing.staleAfter = stale;
    // More often than the product's fifth of the stale time: a server's answers, slow
    // on a busy machine, take a far larger share of a stale time of seconds than of
    // one of minutes, and one renewal failing on a passing error must not make a
    // record stand unchanged for the stale time.
    timing.heartbeatEvery = stale / 8;
    if (held) {
        timing.staleAfter = 60;
        timing.renewsByItself = false;
    }
    repository->setWriterLockTiming(timing);

    if (command == "update-copy") {
        waitForGo();
        try {
            const ReplicationReport report = Replicator().replicate(
                *repository, *testing::destinationAt(arguments[6]), testing::crashKeys());
            return report.isCurrent ? "copied current" : "copied behind";
        } catch (const std::exception& error) {
            return "failed " + RepositoryPresentation::sentence(error);
        }
    }

    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait);
    RepositoryLock::Verdict verdict = repository->claimWriting(name, now());
    while (!verdict.mayWrite() && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        verdict = repository->claimWriting(name, now());
    }
    if (!verdict.mayWrite()) return "refused " + verdict.sentence().value_or("");
    const bool bringing = command == "bring-back";
    if (failing && !faultedClaim) failing->armed = true;
    if (slow) slow->armed = true;
    if (!bringing && !busy && !held && !faultedClaim) waitForGo();
    try {
        std::string said;
        if (command == "backup" || busy || failing) {
            RepositoryBackupTarget target(*repository);
            const BackupCoordinator::Result result =
                BackupCoordinator(ReconciliationPolicy::standard)
                    .run(arguments[6], SnapshotSource::Kind::folder, target, name, {});
            said = "committed " + result.snapshotID.value().uuidString();
        } else if (bringing) {
            const auto copy = slowCopy(testing::destinationAt(arguments[6]), go);
            said = "brought " +
                   std::to_string(Replicator().bringBack(*repository, copy, name, now()).snapshots);
        } else {
            // Every version kept, or all but the oldest.
            const auto count = static_cast<std::int64_t>(repository->snapshotIDs().size());
            const RetentionPolicy policy =
                RetentionPolicy::lastN(command == "prune" ? count : count - 1);
            Pruner().mark(*repository, policy, {}, now());
            const Pruner::SweepReport swept = Pruner().sweep(
                *repository, policy, {},
                now().addingTimeInterval(RepositoryFormat::pruneCoolingPeriod + 1), name);
            said = command == "prune" ? "pruned " + std::to_string(swept.packsRewritten)
                                      : "removed " + std::to_string(swept.snapshotsDeleted);
        }
        repository->releaseWriting();
        return said;
    } catch (const std::exception& error) {
        repository->releaseWriting();
        return "failed " + RepositoryPresentation::sentence(error);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* account = std::getenv("TANDREL_TEST_ACCOUNT"); account && *account) {
        const auto id = static_cast<uid_t>(std::stoul(account));
        if (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 ||
            ::setresuid(id, id, id) != 0) {
            std::cerr << "could not run as account " << account << "\n";
            return 3;
        }
        // So that the leak check at the end may still look at this process's threads.
        ::prctl(PR_SET_DUMPABLE, 1);
    }
    if (argc >= 9 && std::string_view(argv[1]) == "computer") {
        try {
            std::cout << computer(std::vector<std::string>(argv + 2, argv + argc)) << std::endl;
            return 0;
        } catch (const std::exception& error) {
            std::cerr << error.what() << "\n";
            return 1;
        }
    }
    if (argc != 2 && argc != 3 && argc != 6 && argc != 8) {
        std::cerr << "usage: TandrelEngineTestBackup <repository> [<source> [<device> once|wait "
                     "<runs> [<meeting folder> <processes>]]]\n";
        return 2;
    }
    try {
        if (argc == 2) {
            auto destination = std::make_shared<LocalFolderDestination>(
                DestinationID(UUID::random()), DestinationKind::localFolder(), argv[1],
                std::nullopt, LocalFolderDestination::Preparation::preparing);
            Repository::create(destination, testing::crashKeys(), testing::crashDevice, "1.0",
                               std::nullopt, 2, Date::repositoryNow());
            std::cout << "created\n";
            return 0;
        }
        if (argc == 3) {
            const auto repository = openRepository(argv[1], testing::crashDevice);
            RepositoryBackupTarget target(*repository);
            BackupCoordinator(ReconciliationPolicy::standard)
                .run(argv[2], SnapshotSource::Kind::folder, target, "Crash", {});
            std::cout << "committed\n";
            return 0;
        }
        const int number = std::stoi(argv[3]);
        const DeviceID device(DeviceID::Bytes{0xc1, static_cast<std::uint8_t>(number)});
        const std::string name = "Device " + std::to_string(number);
        const int runs = std::stoi(argv[5]);
        const auto repository = openRepository(argv[1], device);
        for (int run = 0; run < runs; ++run) {
            testing::writeRunFiles(argv[2], number, run);
            if (argc == 8) meet(argv[6], std::stoi(argv[7]), run);
            std::cout << run << " " << lockedRun(*repository, argv[2], name, argv[4]) << std::endl;
        }
        return 0;
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
}
