#pragma once
// The backups opened on this machine, newest first, so that they can be offered
// again and reopened without asking for their folders anew. Kept as one JSON array
// in the user's settings store; at most 20 after each remember.

#include "core/util/Date.hpp"
#include "core/util/JSONCodable.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "storage/VolumeIdentity.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
    // The newest backup known to be at this place: the newest it held when it was last
    // opened, or one made there while it was open. Written by later runs only; nothing
    // when not known.
    std::optional<Date> lastBackup{};

    bool isOnServer() const { return server.has_value(); }
    // Nothing when the backup can be reached, else why not. A bucket or a server is
    // never judged from here: only asking it tells.
    std::optional<VolumeIdentity::Absence> absence(
        const MountSources& sources = MountSources::system()) const;

    JSON encode(const JSONEncoding& encoding) const;
    static RememberedBackup decode(const JSONDecoding& decoding);

    friend bool operator==(const RememberedBackup&, const RememberedBackup&) = default;
};

// None of the calls throws. An entry that cannot be read, or holds more than any entry
// this program writes, is passed over and kept as it stands: every write puts it back behind the
// others, so no backup is ever lost from the list because a neighbour is broken. A list far longer
// than any this program writes is not read at all (reading it would hold the window for minutes);
// the next write sets it aside under its own key. A list that cannot be stored leaves the stored
// one as it was. One caller at a time.
class RememberedBackups {
public:
    static constexpr std::string_view defaultKey = "rememberedBackups";
    static constexpr std::size_t maximumCount = 20;
    // More stored entries than this is no list this program wrote.
    static constexpr std::size_t maximumStored = 200;
    // No entry this program writes holds more: a path longer than the system takes, or
    // an entry larger than this (its text and values together), is unreadable, so that
    // what a start reads and shows stays small whatever the settings hold.
    static constexpr std::size_t maximumPathBytes = 4096;
    static constexpr std::size_t maximumEntryBytes = 64 * 1024;

    // `defaults` must outlive the object.
    explicit RememberedBackups(UserDefaults& defaults) : defaults(defaults), key(defaultKey) {}

    // Newest lastOpened first; equal dates keep their stored order.
    std::vector<RememberedBackup> all() const;
    // How many entries all() gives, without copying them.
    std::size_t count() const;
    // Adds the entry in front, replacing the one of its repositoryID at its place. A copy
    // of a backup shares the original's identity: each is remembered by its own path.
    void remember(const RememberedBackup& backup);
    // Forgets every entry of the backup, wherever it is.
    void forget(std::string_view repositoryID);
    // Forgets the one entry of the backup at that place.
    void forget(std::string_view repositoryID, std::string_view path);
    // Whether an entry of the backup is remembered anywhere.
    bool contains(std::string_view repositoryID) const;
    // Whether the backup is remembered at another place than `path`, so that forgetting
    // the entry at `path` leaves it listed.
    bool containsElsewhere(std::string_view repositoryID, std::string_view path) const;
    // What the stored list holds that cannot be offered, said once for all of it:
    // entries that could not be read, or a list too large to be one. Nothing when all
    // of it reads.
    std::optional<std::string> problem() const;

    // Moves a list too large to be one out of the settings into a file of its own in
    // `folder` (kept whole; the list becomes empty), and so too the entries larger than
    // any this program writes (the others stay listed), so that no later read of the
    // settings carries them. The sentence of problem() then says where they went, for as
    // long as this object lives. Nothing happens when there is nothing to set aside, or
    // when the file cannot be written (the list then stays where it is).
    void setAsideTooLarge(const std::string& folder);

    UserDefaults& defaults;
    std::string key;

private:
    struct Stored {
        std::vector<RememberedBackup> backups;  // in stored order
        std::vector<JSON> unreadable;           // as they stand
        // Entries larger than any this program writes: where they stand in `list`, which
        // is not copied (they may be megabytes).
        std::vector<std::size_t> oversized;
        std::shared_ptr<const JSON> tooLarge;  // the whole list, when refused
        std::shared_ptr<const JSON> list;      // the stored list, as read
    };
    std::shared_ptr<const Stored> read() const;
    static Stored decoded(const std::shared_ptr<const JSON>& stored);
    std::optional<std::string> setAside_;  // the sentence once a list was set aside
    // The last reading, with the store's stamp and the key it was read under, and the
    // stored list it was decoded from: decoded again only once the list itself changed,
    // as a large list takes long to decode, and shared by every caller rather than copied.
    mutable std::mutex readMutex_;
    mutable std::optional<std::pair<std::string, std::string>> readUnder_;
    mutable std::optional<std::string> readKey_;
    mutable std::shared_ptr<const JSON> readFrom_;
    mutable std::shared_ptr<const Stored> lastRead_;
    // Whether the list was stored.
    bool write(const Stored& stored, std::vector<RememberedBackup> backups);
};

}  // namespace tandrel
