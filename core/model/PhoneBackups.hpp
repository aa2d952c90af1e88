#pragma once
// The local backups of iPhones and iPads kept on this computer, often the only copy
// of a phone there is: finding them, reading each one's name, date and whether it
// finished, saying what was found, and warning when some are more than two months
// old. Nothing here throws; whatever cannot be read counts as absent.

#include "core/util/Date.hpp"
#include "platform/files/FileManager.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

namespace PhoneBackups {

// The phone-backup folder, relative to a home folder.
inline constexpr std::string_view relativePath = "Library/Application Support/MobileSync/Backup";

// An "Info.plist" can carry a phone's app data and run to tens of megabytes; a
// larger one is not read.
inline constexpr std::uint64_t informationFileSizeLimit = 256ull << 20;

// Why the phone-backup folder is worth choosing as a source.
const std::string& why();
// What a run tells about a phone backup it left out because it was being written.
const std::string& whileWriting();

struct Backup {
    std::string id;  // the device folder's name
    std::optional<std::string> deviceName;
    std::optional<Date> lastBackup;
    bool inProgress = true;  // unless the status file says the backup finished

    // The device's name, else "iPhone or iPad".
    std::string title() const;
    // Whether the last backup lies strictly more than `after` days before `now`;
    // never without a date.
    bool isStale(Date now, std::int64_t after) const;

    friend bool operator==(const Backup&, const Backup&) = default;
};

class State {
public:
    enum class Kind { found, none, needsFullDiskAccess };

    // `backups` should not be empty and should be in ascending order of id.
    static State found(std::vector<Backup> backups) {
        return State(Kind::found, std::move(backups));
    }
    static State none() { return State(Kind::none, {}); }
    static State needsFullDiskAccess() { return State(Kind::needsFullDiskAccess, {}); }

    Kind kind() const { return kind_; }
    // The backups of `found`; empty otherwise.
    const std::vector<Backup>& backups() const { return backups_; }

    std::string sentence() const;

    friend bool operator==(const State&, const State&) = default;

private:
    State(Kind kind, std::vector<Backup> backups) : kind_(kind), backups_(std::move(backups)) {}
    Kind kind_;
    std::vector<Backup> backups_;
};

// The home folder, "/" and `relativePath`.
std::string folder(std::string_view home);

// What the phone-backup folder under `home` holds. A folder that is missing or not a
// folder is `none`; one that cannot be listed needs full disk access. Every entry
// not beginning with "." counts as one device, read in byte order of its name.
State state(std::string_view home, const FileManager& fileManager = FileManager::standard());

// The backup in one device folder. Its "Info.plist" and "Status.plist" are read
// where they can be; a file that cannot counts as absent.
Backup read(const std::string& deviceFolder, const std::string& id);

// Whether `path` is `isInsideOrIs` (one trailing "/" of it ignored) or lies inside it,
// compared as bytes.
bool folder(std::string_view path, std::string_view isInsideOrIs);

// The warning about the backups whose last backup is more than 60 days before
// `now`; nothing when there are none.
std::optional<std::string> stale(const std::vector<Backup>& backups, Date now);

}  // namespace PhoneBackups

}  // namespace tandrel
