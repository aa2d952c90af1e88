// What the next backup will add, guessed for the free-space check of every run and
// for the sentence shown before the first backup of a newly opened backup.

#include "app/model/backups/RunInputs.hpp"
#include "app/model/central/ProtectionModel.hpp"
#include "core/model/NetworkShare.hpp"
#include "core/policy/FirstRunSuggestions.hpp"
#include "platform/files/FolderBytes.hpp"
#include "storage/VolumeIdentity.hpp"

#include <filesystem>

namespace tandrel::model {
namespace {

// Total minus available capacity of the volume holding the path; 0 when either is
// unknown or the difference is not positive.
std::int64_t usedSpace(const std::string& volume) {
    std::error_code error;
    const auto space = std::filesystem::space(volume, error);
    if (error || space.capacity == static_cast<std::uintmax_t>(-1) ||
        space.available == static_cast<std::uintmax_t>(-1) || space.capacity <= space.available)
        return 0;
    return static_cast<std::int64_t>(space.capacity - space.available);
}

// Everything inside the folder, to any depth, hidden files included; a link counts as
// itself, not as what it points at; what cannot be read or measured counts nothing.
std::int64_t sizeOfFolder(const std::string& folder, const std::stop_token& stop) {
    return FolderBytes::regularFiles(folder, [&stop] { return stop.stop_requested(); });
}

}  // namespace

std::int64_t ProtectionModel::estimatedSize(const RunInputs& inputs, std::stop_token stop) const {
    if (inputs.snapshots.empty() && inputs.wholeComputer) return usedSpace(inputs.dataVolume);
    if (inputs.snapshots.empty()) {
        std::int64_t total = 0;
        for (const auto& source : inputs.sources.sources)
            total += sizeOfFolder(source.path, stop);
        return total;
    }
    return 2 * static_cast<std::int64_t>(inputs.snapshots.back().bytesNew);
}

void ProtectionModel::estimateFirstBackup() {
    if (!summary_.snapshots.empty() || repositoryPath_.empty()) {
        setFirstBackupEstimate(std::nullopt);
        return;
    }
    // Where the backup lives decides how fast the first one goes.
    auto destination = FirstBackupEstimate::Destination::localDrive;
    const auto device = services_.mountDevice ? services_.mountDevice(repositoryPath_)
                                              : VolumeIdentity::mountDevice(repositoryPath_);
    if (device && NetworkShare::kind(*device)) {
        destination = FirstBackupEstimate::Destination::networkShare;
    } else {
        for (const auto& location : locations_->locations()) {
            if (location.path != repositoryPath_) continue;
            if (location.cloudNote) destination = FirstBackupEstimate::Destination::cloudFolder;
            break;
        }
    }
    RunInputs inputs;
    inputs.repositoryID = summary_.repositoryID;
    inputs.wholeComputer = protectsWholeComputer_;
    inputs.dataVolume = services_.dataVolume.empty() ? std::string(WholeComputer::dataVolume)
                                                     : services_.dataVolume;
    inputs.sources = sources_;
    // The folders are walked away from this thread; a newer estimate or the model
    // going away stops the walk, and an estimate for a backup no longer open is dropped.
    estimating_->start(CancellableWork::Priority::utility, [this, inputs = std::move(inputs),
                                                            destination](std::stop_token stop) {
        const std::int64_t bytes = estimatedSize(inputs, stop);
        if (stop.stop_requested()) return;
        try {
            gate_.call([&] {
                if (summary_.repositoryID != inputs.repositoryID || !summary_.snapshots.empty())
                    return;
                setFirstBackupEstimate(FirstBackupEstimate::sentence(bytes, destination));
            });
        } catch (const ModelGone&) {
        }
    });
}

}  // namespace tandrel::model
