#include "storage/RememberedBackups.hpp"

#include "core/model/SettingsJSON.hpp"
#include "core/util/Log.hpp"
#include "core/util/PosixPath.hpp"
#include "platform/files/SystemCalls.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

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
    return json;
}

RememberedBackup RememberedBackup::decode(const JSONDecoding& decoding) {
    // Whatever stands under "server" marks a bucket or a server, readable or not: such an
    // entry is never taken for a folder.
    std::optional<std::string> server;
    if (const auto place = decoding.ifPresent("server"))
        server =
            place->json().is_string() ? place->json().get<std::string>() : place->json().dump();
    return RememberedBackup{
        decoding.decode<std::string>("repositoryID"),
        decoding.decode<std::string>("path"),
        decoding.decode<std::string>("sourceFolder"),
        decoding.decode<Date>("lastOpened"),
        decoding.decodeIfPresent<VolumeIdentity>("volume"),
        decoding.decodeIfPresent<std::vector<std::uint8_t>>("backupBookmark"),
        decoding.decodeIfPresent<std::vector<std::uint8_t>>("sourceBookmark"),
        std::move(server),
    };
}

std::vector<RememberedBackup> RememberedBackups::all() const {
    const std::optional<JSON> stored = defaults.value(key);
    if (!stored || !stored->is_array()) return {};
    std::vector<RememberedBackup> backups;
    try {
        backups = SettingsJSON::decoding(*stored).decode<std::vector<RememberedBackup>>();
    } catch (const DecodingError&) {
        return {};
    }
    std::stable_sort(backups.begin(), backups.end(),
                     [](const RememberedBackup& a, const RememberedBackup& b) {
                         return a.lastOpened > b.lastOpened;
                     });
    return backups;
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
    std::vector<RememberedBackup> backups = all();
    std::erase_if(backups, [&](const RememberedBackup& b) {
        return isAt(b, backup.repositoryID, backup.path) || wasRenamedTo(b, backup);
    });
    backups.insert(backups.begin(), backup);
    if (backups.size() > maximumCount) backups.resize(maximumCount);
    write(backups);
}

void RememberedBackups::forget(std::string_view repositoryID) {
    std::vector<RememberedBackup> backups = all();
    std::erase_if(backups,
                  [&](const RememberedBackup& b) { return b.repositoryID == repositoryID; });
    write(backups);
}

void RememberedBackups::forget(std::string_view repositoryID, std::string_view path) {
    std::vector<RememberedBackup> backups = all();
    std::erase_if(backups, [&](const RememberedBackup& b) { return isAt(b, repositoryID, path); });
    write(backups);
}

bool RememberedBackups::contains(std::string_view repositoryID) const {
    const auto backups = all();
    return std::any_of(backups.begin(), backups.end(),
                       [&](const RememberedBackup& b) { return b.repositoryID == repositoryID; });
}

void RememberedBackups::write(const std::vector<RememberedBackup>& backups) {
    JSON array;
    try {
        array = SettingsJSON::encoding().encode(backups);
    } catch (const EncodingError&) {
        return;
    }
    try {
        defaults.set(key, array);
    } catch (const UserDefaultsError& error) {
        Log::error(LogCategory::repository, error.sentence());
    }
}

}  // namespace tandrel
