// A backup in a process of its own, for tests that kill it at random moments:
// TandrelEngineTestBackup <repository folder> <source folder>. The repository must
// exist and use the keys of engine/tests/CrashKeys.hpp.

#include "TandrelRepository/Repository.hpp"
#include "engine/BackupCoordinator.hpp"
#include "engine/RepositoryBackupTarget.hpp"
#include "engine/tests/CrashKeys.hpp"
#include "storage/LocalFolderDestination.hpp"

#include <iostream>

int main(int argc, char** argv) {
    using namespace tandrel;
    if (argc != 3) {
        std::cerr << "usage: TandrelEngineTestBackup <repository> <source>\n";
        return 2;
    }
    try {
        auto destination = std::make_shared<LocalFolderDestination>(
            DestinationID(UUID::random()), DestinationKind::localFolder(), argv[1], std::nullopt,
            LocalFolderDestination::Preparation::preparing);
        auto opened = Repository::open(destination, testing::crashKeys(), testing::crashDevice,
                                       "1.0", std::nullopt, Repository::Access::readWrite);
        RepositoryBackupTarget target(*opened.repository);
        BackupCoordinator(ReconciliationPolicy::standard)
            .run(argv[2], SnapshotSource::Kind::folder, target, "Crash", {});
        std::cout << "committed\n";
        return 0;
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
}
