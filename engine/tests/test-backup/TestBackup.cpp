// A backup in a process of its own, for tests that kill it at random moments or run
// several at once:
//
//   TandrelEngineTestBackup <repository folder> <source folder>
//       backs up without the writer lock, as the crash test wants.
//   TandrelEngineTestBackup <repository folder> <source folder> <device> <claim> [<start>]
//       claims the writer lock first as device number <device> (0 to 255), either
//       once ("once") or until it is free ("wait"), no earlier than <start> (a moment
//       in milliseconds since 1970); then backs up, commits and releases the lock.
//
// Prints "committed <snapshot ID>" after a commit, "refused <sentence>" when the lock
// was held (exit status 3) and "failed <sentence>" when the backup failed (status 1).
// The repository must exist and use the keys of engine/tests/CrashKeys.hpp.

#include "TandrelRepository/Repository.hpp"
#include "TandrelRepository/RepositoryPresentation.hpp"
#include "engine/BackupCoordinator.hpp"
#include "engine/RepositoryBackupTarget.hpp"
#include "engine/tests/CrashKeys.hpp"
#include "storage/LocalFolderDestination.hpp"

#include <chrono>
#include <iostream>
#include <optional>
#include <string_view>
#include <thread>

namespace {

using namespace tandrel;

// Claims the lock as the arguments ask; the verdict that ended the claiming.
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5 && argc != 6) {
        std::cerr << "usage: TandrelEngineTestBackup <repository> <source> [<device> "
                     "once|wait [<start>]]\n";
        return 2;
    }
    const bool locking = argc >= 5;
    DeviceID device = testing::crashDevice;
    std::string name = "Crash";
    if (locking) {
        const int number = std::stoi(argv[3]);
        device = DeviceID(DeviceID::Bytes{0xc1, static_cast<std::uint8_t>(number)});
        name = "Device " + std::to_string(number);
    }
    if (argc == 6) {
        const std::chrono::system_clock::time_point start{
            std::chrono::milliseconds(std::stoll(argv[5]))};
        std::this_thread::sleep_until(start);
    }
    try {
        auto destination = std::make_shared<LocalFolderDestination>(
            DestinationID(UUID::random()), DestinationKind::localFolder(), argv[1], std::nullopt,
            LocalFolderDestination::Preparation::preparing);
        auto opened = Repository::open(destination, testing::crashKeys(), device, "1.0",
                                       std::nullopt, Repository::Access::readWrite);
        Repository& repository = *opened.repository;
        if (locking) {
            const RepositoryLock::Verdict verdict = claim(repository, name, argv[4]);
            if (!verdict.mayWrite()) {
                std::cout << "refused " << verdict.sentence().value_or("") << "\n";
                return 3;
            }
        }
        RepositoryBackupTarget target(repository);
        std::optional<BackupCoordinator::Result> result;
        try {
            result = BackupCoordinator(ReconciliationPolicy::standard)
                         .run(argv[2], SnapshotSource::Kind::folder, target, name, {});
        } catch (...) {
            if (locking) repository.releaseWriting();
            throw;
        }
        if (locking) {
            repository.releaseWriting();
            std::cout << "committed " << result->snapshotID.value().uuidString() << "\n";
        } else {
            std::cout << "committed\n";
        }
        return 0;
    } catch (const std::exception& error) {
        std::cout << "failed " << RepositoryPresentation::sentence(error) << "\n";
        std::cerr << error.what() << "\n";
        return 1;
    }
}
