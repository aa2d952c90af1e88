#pragma once
// How far a phone's photo library is ready to be backed up: which originals are on the
// device, which must first come down from iCloud Photos, and which cannot be read.

#include <cstdint>
#include <string>
#include <vector>

namespace tandrel::PhotoBackupPlan {

enum class Availability {
    original,     // the full original is on the device
    previewOnly,  // only a preview is here; the original is in iCloud Photos
    unavailable,  // nothing readable
};

struct Item {
    std::string identifier;
    Availability availability = Availability::original;
    // The size of the original.
    std::int64_t bytes = 0;

    friend bool operator==(const Item&, const Item&) = default;
};

struct Plan {
    std::int64_t readyNow = 0;
    std::int64_t needsDownloading = 0;
    std::int64_t unavailable = 0;
    std::int64_t bytesToDownload = 0;

    bool needsNetwork() const { return needsDownloading > 0; }

    friend bool operator==(const Plan&, const Plan&) = default;
};

// The items counted by availability; the bytes are those of the preview-only ones.
Plan plan(const std::vector<Item>& items);

// What the plan means for the person waiting, in one text.
std::string sentence(const Plan& plan);

}  // namespace tandrel::PhotoBackupPlan
