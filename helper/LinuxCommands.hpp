#pragma once
// The one table that turns the shared mount and unmount argument lists into the
// commands this system runs. A mount takes a read-only btrfs snapshot of the data
// volume into the helper's store, named by the mount folder's UUID, and binds it
// read-only, without set-user-ID programs or device files, at the mount folder; an
// unmount undoes both. Only lists the shared rules built, for the real places, are
// mapped; anything else gives nothing.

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
    // undo[i], when present, takes back steps[i] after a later step failed.
    std::vector<std::optional<Step>> undo;
    friend bool operator==(const Plan&, const Plan&) = default;
};

// Together the steps of one request stay well within the application's time limits
// (120 s to mount, 30 s to unmount), so the helper always answers first.
inline constexpr std::chrono::seconds mountStepLimit{50};
inline constexpr std::chrono::seconds unmountStepLimit{12};

std::optional<Plan> plan(const std::vector<std::string>& command, const HelperPlaces& places);

}  // namespace tandrel::LinuxCommands
