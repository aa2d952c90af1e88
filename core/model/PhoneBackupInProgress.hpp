#pragma once
// Lets a running backup skip a phone backup that is being written at that moment.
// One instance serves one backup run and is shared by reference between its
// threads: each device folder's answer is fixed by the first lookup that finishes
// and kept for the rest of the run; the next run's new instance looks again.

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace tandrel {

class PhoneBackupInProgress {
public:
    // A status file is a few hundred bytes; anything bigger than this is not read
    // and counts as unreadable.
    static constexpr std::uint64_t statusFileSizeLimit = 1048576;

    // For the phone-backup folder under `home`, with an empty table.
    explicit PhoneBackupInProgress(const std::string& home);
    PhoneBackupInProgress(const PhoneBackupInProgress&) = delete;
    PhoneBackupInProgress& operator=(const PhoneBackupInProgress&) = delete;

    // Whether the entry at `components` below the scan root `under` lies in a device
    // folder whose status file does not say the backup finished (missing, unreadable
    // or malformed counts as not finished). False for anything outside the
    // phone-backup folder and for that folder itself. Safe from any thread; the
    // status file is read without holding the lock.
    bool shouldSkip(std::span<const std::string> components, std::string_view under);

    const std::string& root() const { return root_; }

private:
    // The table of answers given so far, by device-folder path.
    class Answers {
    public:
        std::map<std::string, bool> held;  // true: that device folder is skipped
        std::mutex lock;                   // guards `held`
    };

    const std::string root_;
    Answers answers_;
};

}  // namespace tandrel
