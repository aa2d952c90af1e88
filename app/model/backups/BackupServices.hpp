#pragma once
// What a backup run reaches outside the model: the timer that renews the writer lock,
// notifications, the snapshot helper and the question whether the whole disk may be
// read. The model builds the real ones; tests replace them with their own.

#include "core/policy/WorkConditions.hpp"
#include "core/wording/Notifications.hpp"
#include "engine/BackupCoordinator.hpp"
#include "helper-protocol/SnapshotHelperClient.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel::model {

// A repeating timer on the model's thread.
class RepeatingTimer {
public:
    virtual ~RepeatingTimer() = default;
    // Calls `fire` every `interval` until the timer is destroyed.
    virtual void start(std::chrono::milliseconds interval, std::function<void()> fire) = 0;
};

struct BackupServices {
    // A fresh timer for each writer-lock heartbeat; the real one keeps counting while
    // the machine sleeps.
    std::function<std::unique_ptr<RepeatingTimer>()> makeTimer;
    // Posts a notification (model's thread).
    std::function<void(const Notifications::Event&)> post;
    // The snapshot helper, asked from the run's worker thread.
    std::function<SnapshotHelperClient::Standing()> helperStanding;
    // throws as the client does
    std::function<SnapshotHelperClient::Mounted()> mountFreshSnapshot;
    std::function<void(const std::string&)> unmount;  // never throws
    // Whether a folder can be listed: the whole-disk access probe.
    std::function<bool(std::string_view)> canList;
    // The free space where the repository lives, nothing when unknown; empty: the
    // repository's own answer. Asked on the run's worker thread.
    std::function<std::optional<std::int64_t>()> freeSpace;
    // The name this machine goes by in lock records and backups; empty: the host name.
    std::string computerName;
    // The volume a whole-computer run reads and measures; empty: the system's data
    // volume (WholeComputer::dataVolume).
    std::string dataVolume;
    // The device or share the file system holding a path is mounted from; empty: the
    // system's mount table.
    std::function<std::optional<std::string>(const std::string&)> mountDevice;
    // The network as last seen, asked before the copies of a run; empty: the model's
    // network watcher.
    std::function<NetworkConditions::State()> network;
    // How the run reads file content; empty: the system. Tests make reads fail.
    BackupCoordinator::ReadAt readContent;
};

// The timer on the kernel's boot-time clock.
std::unique_ptr<RepeatingTimer> makeBoottimeRepeatingTimer();

}  // namespace tandrel::model
