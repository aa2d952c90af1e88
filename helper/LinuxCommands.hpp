#pragma once
// The one table that turns the shared mount argument list into the commands this
// system runs: a read-only btrfs snapshot of the data volume into the helper's store,
// named by the mount folder's UUID, bound read-only, without set-user-ID programs or
// device files, at the mount folder. Only lists the shared rules built, for the real
// places, are mapped; anything else gives nothing. Unmounting and deleting the
// snapshot act on held folders through the kernel (SnapshotSystem), not through tools
// that take a path.

#include "helper/HelperPlaces.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tandrel::LinuxCommands {

struct Step {
    std::vector<std::string> command;
    std::chrono::seconds timeLimit;
    friend bool operator==(const Step&, const Step&) = default;
};

struct Plan {
    std::vector<Step> steps;  // run in order until one fails
    friend bool operator==(const Plan&, const Plan&) = default;
};

// Together the steps of one request stay well within the application's time limit of
// 120 s to mount, so the helper always answers first.
inline constexpr std::chrono::seconds mountStepLimit{50};

std::optional<Plan> plan(const std::vector<std::string>& command, const HelperPlaces& places);

}  // namespace tandrel::LinuxCommands
