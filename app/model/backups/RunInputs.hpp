#pragma once
// What a backup run takes from the model once, when it starts, and keeps to its end.

#include "app/model/backups/SnapshotPlaces.hpp"
#include "app/model/central/ModelRecords.hpp"
#include "app/model/central/ProtectionModel.hpp"
#include "core/model/Exclusions.hpp"
#include "core/model/SourceSelection.hpp"
#include "core/policy/BackupSchedule.hpp"
#include "core/policy/EmptyBackupCheck.hpp"

#include <memory>
#include <string>

namespace tandrel {
class Repository;
}

namespace tandrel::model {

class WriteClaim;

struct ProtectionModel::RunInputs {
    std::shared_ptr<Repository> repository;
    std::string repositoryID;
    std::string repositoryPath;
    bool wholeComputer = false;
    std::string dataVolume;  // what a whole-computer run reads
    std::string sourceFolder;
    SourceSelection sources;
    Exclusions::Chosen chosen;
    std::vector<SnapshotRow> snapshots;  // the summary's, oldest first
    BackupSchedule schedule{BackupFrequency::daily, std::nullopt, std::nullopt,
                            std::nullopt};  // as it was at the start
    std::shared_ptr<WriteClaim> claim;      // set once the lock is held
    std::uint64_t turn = 0;                 // the run's turn among the runs started
    // The places of a whole-computer run's snapshot that were read as they are rather
    // than from the snapshot, named in the summary, and how many more there were.
    std::vector<std::string> readLive;
    std::size_t readLiveUnnamed = 0;
    // The places it could not read at all (empty folders in the snapshot), named in the
    // summary too, and how many more there were; why each was left out, and those
    // counted by folder.
    std::vector<std::string> leftOut;
    std::size_t leftOutUnnamed = 0;
    std::vector<SnapshotHelperProtocol::LeftOutWhy> leftOutWhy;
    std::vector<SnapshotHelperProtocol::Counted> leftOutCounted;
    // What the summary says of them.
    SnapshotPlaces snapshotPlaces() const {
        return {leftOut, leftOutWhy, leftOutUnnamed, leftOutCounted, readLive, readLiveUnnamed};
    }

    // The name of the source that looked empty or is missing: the chosen folder the
    // verdict names, else the first chosen folder that is gone or holds nothing, else
    // the first one; "That folder" without chosen folders. Lists folders: call it on
    // a worker thread.
    std::string refusedSourceName(const EmptyBackupCheck::Verdict& verdict) const;
};

// The lock this model holds now, with the timer that renews it.
struct ProtectionModel::HeldClaim {
    std::shared_ptr<WriteClaim> claim;
    std::unique_ptr<RepeatingTimer> timer;
};

}  // namespace tandrel::model
