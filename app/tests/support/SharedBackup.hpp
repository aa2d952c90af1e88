#pragma once
// A backup in a folder that another computer, the test backup program in a process of
// its own (restore/tests/BackupProcess.hpp), can open and write to: it is made with the
// keys that program knows.

#include "engine/tests/CrashKeys.hpp"
#include "repository/Repository.hpp"
#include "storage/LocalFolderDestination.hpp"

#include <memory>
#include <optional>
#include <string>

namespace tandrel::testing {

inline std::shared_ptr<Repository> backupOfTwoComputers(const std::string& place) {
    return Repository::create(
        std::make_shared<LocalFolderDestination>(
            DestinationID(UUID::random()), DestinationKind::localFolder(), place, std::nullopt,
            LocalFolderDestination::Preparation::preparing),
        crashKeys(), crashDevice, "1.0", std::nullopt, 2, Date::repositoryNow());
}

}  // namespace tandrel::testing
