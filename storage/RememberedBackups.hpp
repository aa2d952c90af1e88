#pragma once
// The backups opened on this machine, newest first, so that they can be offered
// again and reopened without asking for their folders anew. Kept as one JSON array
// in the user's settings store; at most 20 after each remember.

#include "core/util/Date.hpp"
#include "core/util/JSONCodable.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "storage/VolumeIdentity.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

struct RememberedBackup {
    std::string repositoryID;  // the entry's identity
    std::string path;          // the backup (repository) folder
    std::string sourceFolder;  // the folder it protects
    Date lastOpened;
    std::optional<VolumeIdentity> volume;  // the volume that held `path`
    std::optional<std::vector<std::uint8_t>> backupBookmark;
    std::optional<std::vector<std::uint8_t>> sourceBookmark;
    // A backup in a bucket or on a server: the application's record of where (never a
    // secret), as compact JSON text; `path` then names it for the person and is no
    // folder. Nothing for a backup in a folder, as in lists kept before it existed.
    std::optional<std::string> server{};

    bool isOnServer() const { return server.has_value(); }
    // Nothing when the backup can be reached, else why not. A bucket or a server is
    // never judged from here: only asking it tells.
    std::optional<VolumeIdentity::Absence> absence(
        const MountSources& sources = MountSources::system()) const;

    JSON encode(const JSONEncoding& encoding) const;
    static RememberedBackup decode(const JSONDecoding& decoding);

    friend bool operator==(const RememberedBackup&, const RememberedBackup&) = default;
};

// None of the calls throws: an unreadable stored list reads as empty, and a list
// that cannot be stored leaves the stored one as it was. One caller at a time.
class RememberedBackups {
public:
    static constexpr std::string_view defaultKey = "rememberedBackups";
    static constexpr std::size_t maximumCount = 20;

    // `defaults` must outlive the object.
    explicit RememberedBackups(UserDefaults& defaults) : defaults(defaults), key(defaultKey) {}

    // Newest lastOpened first; equal dates keep their stored order.
    std::vector<RememberedBackup> all() const;
    // Adds the entry in front, replacing the one of its repositoryID at its place. A copy
    // of a backup shares the original's identity: each is remembered by its own path.
    void remember(const RememberedBackup& backup);
    // Forgets every entry of the backup, wherever it is.
    void forget(std::string_view repositoryID);
    // Forgets the one entry of the backup at that place.
    void forget(std::string_view repositoryID, std::string_view path);
    // Whether an entry of the backup is remembered anywhere.
    bool contains(std::string_view repositoryID) const;

    UserDefaults& defaults;
    std::string key;

private:
    void write(const std::vector<RememberedBackup>& backups);
};

}  // namespace tandrel
