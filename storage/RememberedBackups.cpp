#include "storage/RememberedBackups.hpp"

#include "core/model/SettingsJSON.hpp"
#include "core/util/Log.hpp"
#include "core/util/PosixPath.hpp"
#include "core/wording/Phrasing.hpp"
#include "platform/files/SystemCalls.hpp"
#include "storage/StorageText.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <span>

namespace tandrel {
namespace {

bool somethingExistsAt(std::string_view path) {
    const auto found = PosixPath::withCString(path, [](const char* cPath) {
        struct stat status {};
        return SystemCalls::statusAt(AT_FDCWD, cPath, status, 0);
    });
    return found.value_or(false);
}

// One place however it was written: "a/b/", "a/./b" and "a/b" are the same folder.
std::string placeOf(std::string_view path) {
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

bool isAt(const RememberedBackup& entry, std::string_view repositoryID, std::string_view path) {
    return entry.repositoryID == repositoryID && placeOf(entry.path) == placeOf(path);
}

// Whether `json` holds at most `budget` bytes, each value and key counted with what it
// holds; walks no further than the budget reaches.
bool fitsIn(const JSON& json, std::size_t& budget) {
    const std::size_t own = json.is_string() ? json.get_ref<const std::string&>().size() + 2 : 8;
    if (own > budget) return false;
    budget -= own;
    if (json.is_object()) {
        for (const auto& [key, value] : json.items()) {
            if (key.size() > budget) return false;
            budget -= key.size();
            if (!fitsIn(value, budget)) return false;
        }
    } else if (json.is_array()) {
        for (const JSON& value : json)
            if (!fitsIn(value, budget)) return false;
    }
    return true;
}

// Whether the stored entry is no larger than any this program writes.
bool withinLimits(const JSON& entry) {
    if (!entry.is_object()) return true;  // decoding tells what is wrong with it
    for (const char* field : {"path", "sourceFolder"}) {
        const auto found = entry.find(field);
        if (found != entry.end() && found->is_string() &&
            found->get_ref<const std::string&>().size() > RememberedBackups::maximumPathBytes)
            return false;
    }
    std::size_t budget = RememberedBackups::maximumEntryBytes;
    return fitsIn(entry, budget);
}

}  // namespace

std::optional<VolumeIdentity::Absence> RememberedBackup::absence(
    const MountSources& sources) const {
    if (server || somethingExistsAt(path)) return std::nullopt;
    if (volume)
        return VolumeIdentity::explainAbsence(*volume, VolumeIdentity::mountedVolumes(sources));
    return VolumeIdentity::explainAbsence(std::string_view(path), sources);
}

JSON RememberedBackup::encode(const JSONEncoding& encoding) const {
    JSON json = JSON::object();
    json["repositoryID"] = encoding.encode(repositoryID);
    json["path"] = encoding.encode(path);
    json["sourceFolder"] = encoding.encode(sourceFolder);
    json["lastOpened"] = encoding.encode(lastOpened);
    if (volume) json["volume"] = encoding.encode(*volume);
    if (backupBookmark) json["backupBookmark"] = encoding.encode(*backupBookmark);
    if (sourceBookmark) json["sourceBookmark"] = encoding.encode(*sourceBookmark);
    if (server) {
        // Kept as the object it is; text that is not JSON stays text, and reads back so.
        JSON place = JSON::parse(*server, nullptr, false);
        json["server"] = place.is_discarded() ? JSON(*server) : std::move(place);
    }
    if (lastBackup) json["lastBackup"] = encoding.encode(*lastBackup);
    return json;
}

RememberedBackup RememberedBackup::decode(const JSONDecoding& decoding) {
    // Whatever stands under "server" marks a bucket or a server, readable or not: such an
    // entry is never taken for a folder.
    std::optional<std::string> server;
    if (const auto place = decoding.ifPresent("server"))
        server =
            place->json().is_string() ? place->json().get<std::string>() : place->json().dump();
    RememberedBackup decoded{
        decoding.decode<std::string>("repositoryID"),
        decoding.decode<std::string>("path"),
        decoding.decode<std::string>("sourceFolder"),
        decoding.decode<Date>("lastOpened"),
        decoding.decodeIfPresent<VolumeIdentity>("volume"),
        decoding.decodeIfPresent<std::vector<std::uint8_t>>("backupBookmark"),
        decoding.decodeIfPresent<std::vector<std::uint8_t>>("sourceBookmark"),
        std::move(server),
    };
    // Only what is known of the place: one that does not read is not known, and the
    // entry is still the backup it names.
    try {
        decoded.lastBackup = decoding.decodeIfPresent<Date>("lastBackup");
    } catch (const std::exception&) {
    }
    return decoded;
}

std::shared_ptr<const RememberedBackups::Stored> RememberedBackups::read() const {
    // Taken before the list is read, so that it never stands for an older list.
    const std::optional<std::string> stamp = defaults.stamp();
    {
        std::scoped_lock lock(readMutex_);
        if (stamp && readUnder_ && readUnder_->first == *stamp && readUnder_->second == key)
            return lastRead_;
    }
    // Other settings may have changed, or the store cannot tell: the list is compared
    // with the one decoded last, which costs far less than decoding it again.
    std::shared_ptr<const JSON> stored = defaults.sharedValue(key);
    std::shared_ptr<const Stored> fresh;
    {
        std::scoped_lock lock(readMutex_);
        const bool same = readFrom_ == stored || (readFrom_ && stored && *readFrom_ == *stored);
        if (lastRead_ && readKey_ == key && same) fresh = lastRead_;
    }
    if (!fresh) fresh = std::make_shared<const Stored>(decoded(stored));
    std::scoped_lock lock(readMutex_);
    lastRead_ = fresh;
    readFrom_ = std::move(stored);
    readKey_ = key;
    readUnder_.reset();
    if (stamp) readUnder_.emplace(*stamp, key);
    return fresh;
}

RememberedBackups::Stored RememberedBackups::decoded(const std::shared_ptr<const JSON>& stored) {
    Stored read;
    if (!stored) return read;
    if (!stored->is_array()) {
        // Not a list at all: kept as the one entry nothing can read.
        read.unreadable.push_back(*stored);
        return read;
    }
    if (stored->size() > maximumStored) {
        read.tooLarge = stored;
        return read;
    }
    read.list = stored;
    for (std::size_t index = 0; index < stored->size(); ++index) {
        const JSON& entry = (*stored)[index];
        if (!withinLimits(entry)) {
            read.oversized.push_back(index);
            continue;
        }
        try {
            read.backups.push_back(SettingsJSON::decoding(entry).decode<RememberedBackup>());
        } catch (const DecodingError&) {
            read.unreadable.push_back(entry);
        }
    }
    return read;
}

namespace {

// Newest lastOpened first; equal dates keep their stored order.
std::vector<RememberedBackup> newestFirst(std::vector<RememberedBackup> backups) {
    std::stable_sort(backups.begin(), backups.end(),
                     [](const RememberedBackup& a, const RememberedBackup& b) {
                         return a.lastOpened > b.lastOpened;
                     });
    return backups;
}

}  // namespace

std::vector<RememberedBackup> RememberedBackups::all() const {
    return newestFirst(read()->backups);
}

std::size_t RememberedBackups::count() const {
    return read()->backups.size();
}

std::optional<std::string> RememberedBackups::problem() const {
    if (setAside_) return setAside_;
    const auto read = this->read();
    const Stored& stored = *read;
    if (stored.tooLarge)
        return StorageText::localized(
            "The list of remembered backups holds %@ entries, far more than Tandrel ever "
            "keeps, so none of them is offered. The list stays in Tandrel's settings as it is.",
            {Phrasing::grouped(stored.tooLarge->size())});
    const std::size_t unreadable = stored.unreadable.size() + stored.oversized.size();
    if (unreadable == 0) return std::nullopt;
    if (unreadable == 1)
        return StorageText::localized(
            "One remembered backup could not be read, so it is not offered here. It stays in "
            "Tandrel's settings as it is.");
    return StorageText::localized(
        "%@ remembered backups could not be read, so they are not offered here. They stay in "
        "Tandrel's settings as they are.",
        {Phrasing::grouped(unreadable)});
}

namespace {

// An entry of the same backup whose folder is gone from the very folder that holds the
// new place: it was renamed there ("backup.away" back to "backup"), not a copy on a
// drive that is away, and listing it would show the one backup twice.
bool wasRenamedTo(const RememberedBackup& entry, const RememberedBackup& backup) {
    if (entry.repositoryID != backup.repositoryID) return false;
    const std::filesystem::path was(placeOf(entry.path));
    const std::filesystem::path now(placeOf(backup.path));
    if (was.parent_path() != now.parent_path() || was == now) return false;
    return !somethingExistsAt(was.string()) && somethingExistsAt(was.parent_path().string());
}

}  // namespace

void RememberedBackups::remember(const RememberedBackup& backup) {
    const auto read = this->read();
    const Stored& stored = *read;
    std::vector<RememberedBackup> backups = newestFirst(stored.backups);
    std::erase_if(backups, [&](const RememberedBackup& b) {
        return isAt(b, backup.repositoryID, backup.path) || wasRenamedTo(b, backup);
    });
    backups.insert(backups.begin(), backup);
    if (backups.size() > maximumCount) backups.resize(maximumCount);
    write(stored, std::move(backups));
}

void RememberedBackups::forget(std::string_view repositoryID) {
    const auto read = this->read();
    const Stored& stored = *read;
    std::vector<RememberedBackup> backups = stored.backups;
    std::erase_if(backups,
                  [&](const RememberedBackup& b) { return b.repositoryID == repositoryID; });
    write(stored, std::move(backups));
}

void RememberedBackups::forget(std::string_view repositoryID, std::string_view path) {
    const auto read = this->read();
    const Stored& stored = *read;
    std::vector<RememberedBackup> backups = stored.backups;
    std::erase_if(backups, [&](const RememberedBackup& b) { return isAt(b, repositoryID, path); });
    write(stored, std::move(backups));
}

bool RememberedBackups::contains(std::string_view repositoryID) const {
    const auto read = this->read();
    const auto& backups = read->backups;
    return std::any_of(backups.begin(), backups.end(),
                       [&](const RememberedBackup& b) { return b.repositoryID == repositoryID; });
}

bool RememberedBackups::containsElsewhere(std::string_view repositoryID,
                                          std::string_view path) const {
    const auto read = this->read();
    const auto& backups = read->backups;
    return std::any_of(backups.begin(), backups.end(), [&](const RememberedBackup& b) {
        return b.repositoryID == repositoryID && !isAt(b, repositoryID, path);
    });
}

namespace {

// Writes `text` into a new file of this account's alone in `folder`; its path, or
// nothing when it could not be written.
std::optional<std::string> keptInFile(const std::string& folder, const std::string& text) {
    const std::string path = folder + "/remembered backups set aside " +
                             std::to_string(static_cast<long long>(std::time(nullptr))) + ".json";
    const bool kept =
        PosixPath::withCString(path, [&](const char* cPath) {
            FileDescriptor file =
                SystemCalls::open(cPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
            return file.isOpen() &&
                   SystemCalls::writeAll(
                       file.get(), std::span(reinterpret_cast<const std::uint8_t*>(text.data()),
                                             text.size())) == 0 &&
                   SystemCalls::flush(file.get()) == 0;
        }).value_or(false);
    if (!kept) return std::nullopt;
    return path;
}

}  // namespace

void RememberedBackups::setAsideTooLarge(const std::string& folder) {
    const auto read = this->read();
    const Stored& stored = *read;
    if (!stored.tooLarge && stored.oversized.empty()) return;
    std::optional<std::string> path;
    try {
        std::string text;
        if (stored.tooLarge) {
            text = stored.tooLarge->dump();
        } else {
            // The entries as one list, each written from where it stands.
            text = "[";
            for (const std::size_t index : stored.oversized) {
                if (text.size() > 1) text += ',';
                text += (*stored.list)[index].dump();
            }
            text += "]";
        }
        path = keptInFile(folder, text);
    } catch (const std::exception&) {
        // Out of memory, or text that cannot be written as JSON: it stays where it is.
    }
    if (!path) return;
    if (stored.tooLarge) {
        try {
            defaults.set(key, JSON::array());
        } catch (const UserDefaultsError& error) {
            Log::error(LogCategory::repository, error.sentence());
            return;
        }
        setAside_ = StorageText::localized(
            "The list of remembered backups held %@ entries, far more than Tandrel ever keeps, "
            "so none of them is offered. It was moved out of Tandrel's settings, whole, to “%@”.",
            {Phrasing::grouped(stored.tooLarge->size()), *path});
        return;
    }
    const Stored kept{stored.backups, stored.unreadable, {}, nullptr, nullptr};
    if (!write(kept, stored.backups)) return;
    const auto count = static_cast<long long>(stored.oversized.size());
    setAside_ =
        count == 1
            ? StorageText::localized(
                  "One remembered backup was far larger than any Tandrel keeps, so it is not "
                  "offered. It was moved out of Tandrel's settings, whole, to “%@”.",
                  {*path})
            : StorageText::localized(
                  "%@ remembered backups were far larger than any Tandrel keeps, so they are not "
                  "offered. They were moved out of Tandrel's settings, whole, to “%@”.",
                  {Phrasing::grouped(count), *path});
}

bool RememberedBackups::write(const Stored& stored, std::vector<RememberedBackup> backups) {
    JSON array;
    try {
        array = SettingsJSON::encoding().encode(backups);
    } catch (const EncodingError&) {
        return false;
    }
    // What could not be read goes back as it stood, behind what could.
    for (const JSON& entry : stored.unreadable)
        array.push_back(entry);
    for (const std::size_t index : stored.oversized)
        array.push_back((*stored.list)[index]);
    try {
        if (stored.tooLarge) {
            // Set aside whole, never over a list set aside before.
            const std::string aside = key + ".setAside";
            if (defaults.value(aside)) {
                Log::error(LogCategory::repository,
                           "The list of remembered backups is too large and one is already set "
                           "aside; it is left as it is.");
                return false;
            }
            defaults.set(aside, *stored.tooLarge);
        }
        defaults.set(key, array);
    } catch (const UserDefaultsError& error) {
        Log::error(LogCategory::repository, error.sentence());
        return false;
    }
    return true;
}

}  // namespace tandrel
