/*
 * Saves what identifies a folder as a small byte record and later finds the folder again from it.
 * remember() examines the path and writes its link-free form, device, inode and volume UUID;
 * resolve() reads them back in the same order, examines the path anew and compares identities,
 * then searches the parent folder if they differ. ScopedFolder runs resolve() first, then asks the
 * grants for access and gives back what was started when it is destroyed.
 */
#include "storage/FolderAccess.hpp"

#include "core/util/ByteCursor.hpp"
#include "core/util/PathText.hpp"
#include "core/util/PosixPath.hpp"
#include "platform/files/SystemCalls.hpp"
#include "storage/LocalFolderErrors.hpp"
#include "storage/VolumeIdentity.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <variant>

namespace tandrel {
namespace {

constexpr std::string_view magic = "TBMK";
// resolve() accepts this exact number, so a change to the record's layout needs a new one, and
// bookmarks saved before are then refused.
constexpr std::uint8_t version = 1;

// What tells one folder from another that later takes its name.
struct FolderIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::string volumeUUID;  // empty when the volume reports none

    // The device number of a drive can change between connections; its UUID cannot.
    bool sameFolder(const FolderIdentity& other) const {
        // The inode must match in any case. With a UUID on both sides the device is ignored, so
        // device 5 then and 7 now is still the same folder; with a UUID missing on either side, 5
        // and 7 count as different.
        if (inode != other.inode) return false;
        if (!volumeUUID.empty() && !other.volumeUUID.empty()) return volumeUUID == other.volumeUUID;
        return device == other.device;
    }
};

class SystemGrants final : public FolderGrants {
public:
    bool startAccessing(const std::string&) override { return false; }
    void stopAccessing(const std::string&) override {}
};

std::string unreachable(const std::string& path, int error) {
    return "The folder at " + path + " cannot be reached (" + LocalFolderErrors::systemText(error) +
           ").";
}

// The path without links and its identity, or the errno of the failure.
std::variant<std::pair<std::string, FolderIdentity>, int> examine(std::string_view path) {
    try {
        return withCPath(
            path,
            [](const char* cPath) -> std::variant<std::pair<std::string, FolderIdentity>, int> {
                std::string real;
                if (const int error = SystemCalls::resolvedPath(cPath, real); error != 0)
                    return error;
                struct stat status {};
                if (!SystemCalls::statusAt(AT_FDCWD, real.c_str(), status, 0)) return errno;
                FolderIdentity identity{status.st_dev, status.st_ino, {}};
                // A volume without a UUID is no failure: the field stays empty and sameFolder()
                // falls back on the device number.
                if (const auto volume = VolumeIdentity::read(real))
                    identity.volumeUUID = volume->volumeUUID.value_or("");
                return std::pair{std::move(real), identity};
            });
    } catch (const PathContainsNULError&) {
        return EINVAL;
    }
}

// The folder that now carries the recorded folder's identity beside where it was: the
// same folder under another name. Nothing when the parent holds no such folder.
std::optional<std::pair<std::string, FolderIdentity>> renamedBeside(
    const std::string& path, const FolderIdentity& recorded) {
    const std::string parent = PathText::standardizing(path + "/..");
    // A path that is its own parent, such as the root, has no neighbours to search.
    if (parent.empty() || parent == path || parent.find('\0') != std::string::npos)
        return std::nullopt;
    const FileDescriptor folder = SystemCalls::open(parent.c_str(), O_RDONLY | O_DIRECTORY);
    if (!folder.isOpen()) return std::nullopt;
    std::vector<std::string> names;
    SystemCalls::folderNames(folder.get(), names);
    for (const std::string& name : names) {
        struct stat status {};
        // The inode is a quick filter over directories; a folder on another volume mounted here
        // can share the number, so sameFolder() decides on the full identity.
        if (!SystemCalls::statusAt(folder.get(), name.c_str(), status) ||
            !S_ISDIR(status.st_mode) || status.st_ino != recorded.inode)
            continue;
        auto examined = examine(parent.ends_with('/') ? parent + name : parent + "/" + name);
        if (const auto* found = std::get_if<0>(&examined);
            found && found->second.sameFolder(recorded))
            return *found;
    }
    return std::nullopt;
}

// Lowest byte first, whatever the machine: 258 is written as 2, 1 and six zeros.
void appendUInt64(std::vector<std::uint8_t>& out, std::uint64_t value) {
    for (int shift = 0; shift < 64; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}
// The length goes first, lowest byte first, in lengthBytes bytes: 300 in two bytes is 44, 1. The
// size has to fit that width, as higher bits are dropped.
void appendBytes(std::vector<std::uint8_t>& out, std::string_view bytes, int lengthBytes) {
    for (int shift = 0; shift < lengthBytes * 8; shift += 8)
        out.push_back(static_cast<std::uint8_t>(bytes.size() >> shift));
    out.insert(out.end(), bytes.begin(), bytes.end());
}
std::string text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

FolderGrants& FolderGrants::system() {
    static SystemGrants grants;
    return grants;
}

namespace FolderAccess {

std::vector<std::uint8_t> remember(std::string_view folder) {
    auto examined = examine(folder);
    if (const int* error = std::get_if<int>(&examined))
        throw Error::couldNotRemember(unreachable(std::string(folder), *error));
    const auto& [path, identity] = std::get<0>(examined);
    // The record is 27 fixed bytes plus the path and UUID, so "/data" without a UUID takes 32.
    std::vector<std::uint8_t> bookmark(magic.begin(), magic.end());
    bookmark.push_back(version);
    appendBytes(bookmark, path, 4);
    appendUInt64(bookmark, identity.device);
    appendUInt64(bookmark, identity.inode);
    appendBytes(bookmark, identity.volumeUUID, 2);
    return bookmark;
}

Resolved resolve(std::span<const std::uint8_t> bookmark) {
    std::string path;
    FolderIdentity recorded;
    try {
        ByteCursor cursor(bookmark);
        const auto head = cursor.take(static_cast<std::int64_t>(magic.size()));
        if (std::string_view(reinterpret_cast<const char*>(head.data()), head.size()) != magic ||
            cursor.takeUInt8() != version) {
            throw ByteCursor::Error::malformed("bookmark");
        }
        path = text(cursor.takeLengthPrefixed32());
        recorded.device = cursor.takeUInt64();
        recorded.inode = cursor.takeUInt64();
        recorded.volumeUUID = text(cursor.takeLengthPrefixed16());
        // Bytes left over mean the record is not one remember() wrote, and an empty path names no
        // folder.
        if (!cursor.isExhausted() || path.empty()) throw ByteCursor::Error::malformed("bookmark");
    } catch (const ByteCursor::Error&) {
        throw Error::noLongerAllowed("The bookmark is damaged or was not made by Tandrel.");
    }
    auto examined = examine(path);
    const auto* atPath = std::get_if<0>(&examined);
    if (atPath && atPath->second.sameFolder(recorded)) return Resolved{atPath->first, false};
    // Gone from its path, or another folder took the name: the folder itself may have
    // been given another name in the same place. Found there, the bookmark is stale.
    if (const auto renamed = renamedBeside(path, recorded)) return Resolved{renamed->first, true};
    if (const int* error = std::get_if<int>(&examined))
        throw Error::noLongerAllowed(unreachable(path, *error));
    // Another folder holds the recorded name here, since examining it succeeded. Its path is
    // returned, with isStale as the sign that it may not be the recorded one.
    return Resolved{atPath->first, true};
}

}  // namespace FolderAccess

ScopedFolder::ScopedFolder(std::span<const std::uint8_t> bookmark, FolderGrants& grants) {
    // If this throws, no access was started and the destructor does not run.
    FolderAccess::Resolved resolved = FolderAccess::resolve(bookmark);
    url_ = std::move(resolved.url);
    isStale_ = resolved.isStale;
    needsRelease_ = grants.startAccessing(url_);
    grants_ = &grants;
}

ScopedFolder::ScopedFolder(std::string openFolder) : url_(std::move(openFolder)) {}

ScopedFolder::~ScopedFolder() {
    // The constructor for an open folder leaves needsRelease_ false, so its null grants_ is never
    // reached.
    if (needsRelease_) grants_->stopAccessing(url_);
}

}  // namespace tandrel
