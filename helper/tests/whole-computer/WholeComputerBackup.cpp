// A whole-computer backup and its restore, for the container test: run inside the
// container as whoever the test chooses, it backs up the computer's root as read from
// a snapshot the helper mounted, into a new repository, and restores that backup
// whole. Built only with the tests and never installed.
//
//   TandrelHelperWholeComputerBackup <snapshot folder> <repository folder> <restore into>
//                                    [<folder left out> ...]
//
// Folders left out are those a person chose to leave out (here: what the container
// binds in from its host).
// Prints the backup's counts ("files N, unreadable N"), then the sentence naming what
// could not be read, if anything, then "restored N files, N failures". Exit status 0 when the
// backup was made and restored, 1 with the reason on standard error otherwise.

#include "core/model/PhoneBackupInProgress.hpp"
#include "core/model/WholeComputer.hpp"
#include "engine/BackupCoordinator.hpp"
#include "engine/RepositoryBackupTarget.hpp"
#include "engine/tests/CrashKeys.hpp"
#include "repository/Repository.hpp"
#include "restore/RestoreCoordinator.hpp"
#include "storage/LocalFolderDestination.hpp"

#include <iostream>
#include <memory>

int main(int argc, char** argv) {
    using namespace tandrel;
    if (argc < 4) {
        std::cerr << "usage: see the comment at the top of WholeComputerBackup.cpp\n";
        return 2;
    }
    const std::string snapshot = argv[1];
    try {
        const auto destination = std::make_shared<LocalFolderDestination>(
            DestinationID(UUID::random()), DestinationKind::localFolder(), argv[2], std::nullopt,
            LocalFolderDestination::Preparation::preparing);
        const auto repository =
            Repository::create(destination, testing::crashKeys(), testing::crashDevice, "1.0",
                               std::nullopt, 2, Date::repositoryNow());
        // As the application leaves out: system folders, other mounts, the backup itself.
        Exclusions::Chosen chosen;
        for (int i = 4; i < argc; ++i)
            chosen.folders.insert(argv[i]);
        const Exclusions exclusions =
            WholeComputer::exclusions(chosen, std::string_view(argv[2]), "/");
        PhoneBackupInProgress phoneBackups("/nonexistent");
        std::optional<BackupCoordinator::Result> result;
        {
            RepositoryBackupTarget target(*repository);
            result =
                BackupCoordinator(ReconciliationPolicy::standard)
                    .run({BackupCoordinator::Root("/", std::nullopt,
                                                  SnapshotSource::Kind::wholeComputer, snapshot)},
                         target, "Container", std::nullopt, exclusions, phoneBackups, {}, false, {},
                         "/nonexistent");
        }
        std::cout << "files " << result->stats.files << ", unreadable "
                  << result->stats.unreadableFiles << "\n"
                  << result->unreadableSentence().value_or("nothing left out") << "\n";
        const auto restored =
            RestoreCoordinator().restore(result->snapshotID, *repository, argv[3], {});
        // Files of other owners come back as the person's own: a note, not a failure.
        std::cout << "restored " << restored.filesRestored << " files, " << restored.failures.size()
                  << " failures\n";
        return 0;
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
}
