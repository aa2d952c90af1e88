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
// Otherwise the repository must exist and use the keys of engine/tests/CrashKeys.hpp.

#include "engine/BackupCoordinator.hpp"
#include "engine/RepositoryBackupTarget.hpp"
#include "engine/tests/CrashKeys.hpp"
#include "engine/tests/test-backup/RunSource.hpp"
#include "repository/Repository.hpp"
#include "repository/store/RepositoryPresentation.hpp"
#include "storage/LocalFolderDestination.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string_view>
#include <thread>

namespace {

using namespace tandrel;

std::shared_ptr<Repository> openRepository(const std::string& folder, const DeviceID& device) {
    auto destination = std::make_shared<LocalFolderDestination>(
        DestinationID(UUID::random()), DestinationKind::localFolder(), folder, std::nullopt,
        LocalFolderDestination::Preparation::preparing);
    return Repository::open(destination, testing::crashKeys(), device, "1.0", std::nullopt,
                            Repository::Access::readWrite)
        .repository;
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

}  // namespace

int main(int argc, char** argv) {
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
