#include "repository/store/DamageKeptHere.hpp"

#include "core/util/Hex.hpp"
#include "platform/crypto/SHA256.hpp"
#include "platform/files/HomeFolder.hpp"
#include "platform/files/SystemCalls.hpp"
#include "platform/uuid/UUID.hpp"

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandrel::DamageKeptHere {

namespace {

constexpr std::string_view recordSuffix = ".damage";

// The system's words for an error, to follow a colon within a sentence.
std::string because(int error) {
    std::string text = SystemCalls::errorText(error);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = static_cast<char>(text[0] + 32);
    return text;
}

// A folder on the way to the records: open, or why it is not (nothing when it is
// simply not there and was not to be made).
struct Reached {
    FileDescriptor folder;
    std::optional<std::string> refusal;
};

// Used only when this account owns it: another account could put anything in it, or
// take it away. Narrowed to the owner when others may enter it.
Reached ownFolder(FileDescriptor folder, const std::string& path) {
    struct stat info {};
    if (!SystemCalls::status(folder.get(), info))
        return {{}, "its folder " + path + " could not be examined: " + because(errno)};
    if (info.st_uid != ::geteuid())
        return {{}, "its folder " + path + " belongs to another account"};
    return {std::move(folder), std::nullopt};
}

// The folder `name` in the open folder `parent`, which `path` names in sentences; made
// (0700) when `make` and missing. Never reached through a link.
Reached privateFolder(int parent, const std::string& name, const std::string& path, bool make) {
    if (make) {
        const int made = SystemCalls::makeFolderAt(parent, name.c_str(), 0700);
        if (made != 0 && made != EEXIST)
            return {{}, "its folder " + path + " could not be made: " + because(made)};
    }
    FileDescriptor folder =
        SystemCalls::openAt(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!folder.isOpen()) {
        const int error = errno;
        if (error == ENOENT && !make) return {};
        struct stat info {};
        if (SystemCalls::statusAt(parent, name.c_str(), info) && S_ISLNK(info.st_mode))
            return {{}, "its folder " + path + " is a symbolic link"};
        return {{}, "its folder " + path + " could not be opened: " + because(error)};
    }
    Reached reached = ownFolder(std::move(folder), path);
    if (!reached.refusal) {
        struct stat info {};
        if (SystemCalls::status(reached.folder.get(), info) && (info.st_mode & 077) != 0)
            SystemCalls::changeMode(reached.folder.get(), 0700);
    }
    return reached;
}

// Why the folders missing on the way to `path` may not be made: the nearest folder
// that is there belongs to another account (as when run with another account's home).
std::optional<std::string> anotherAccountsAbove(const std::string& path) {
    for (std::filesystem::path at(path); !at.empty(); at = at.parent_path()) {
        struct stat info {};
        if (SystemCalls::statusAt(AT_FDCWD, at.c_str(), info, 0)) {
            if (info.st_uid == ::geteuid()) return std::nullopt;
            return "its folder " + at.string() + " belongs to another account";
        }
        if (at == at.root_path()) break;
    }
    return std::nullopt;
}

// The data folder's "damage" folder, and its path for sentences. The data folder itself
// is the person's own choice and may be reached through a link; it must be this
// account's, so that nothing of ours is ever made in another account's folder.
Reached damageFolder(bool make, std::string& path) {
    const std::optional<std::string> data = HomeFolder::sharedData();
    if (!data) return {{}, "this account has no data folder"};
    if (make) {
        if (auto refusal = anotherAccountsAbove(*data)) return {{}, std::move(refusal)};
        std::error_code ignored;
        std::filesystem::create_directories(*data, ignored);
    }
    FileDescriptor folder = SystemCalls::open(data->c_str(), O_RDONLY | O_DIRECTORY);
    if (!folder.isOpen()) {
        const int error = errno;
        if (error == ENOENT && !make) return {};
        return {{}, "its folder " + *data + " could not be opened: " + because(error)};
    }
    Reached reached = ownFolder(std::move(folder), *data);
    if (reached.refusal) return reached;
    path = *data + "/damage";
    return privateFolder(reached.folder.get(), "damage", path, make);
}

// The folder of one repository at one place, or of an earlier version's opening.
Reached recordsFolder(const std::string& name, bool make) {
    std::string path;
    Reached damage = damageFolder(make, path);
    if (!damage.folder.isOpen()) return damage;
    return privateFolder(damage.folder.get(), name, path + "/" + name, make);
}

// Reads a plain file of at most `largest` bytes, never through a link or a pipe.
std::optional<std::vector<std::uint8_t>> readPlain(int folder, const std::string& name,
                                                   std::int64_t largest) {
    const FileDescriptor file =
        SystemCalls::openAt(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!file.isOpen()) return std::nullopt;
    struct stat info {};
    if (!SystemCalls::status(file.get(), info) || !S_ISREG(info.st_mode) || info.st_size > largest)
        return std::nullopt;
    std::vector<std::uint8_t> read;
    if (SystemCalls::readToEnd(file.get(), read, static_cast<std::size_t>(largest)) != 0)
        return std::nullopt;
    return read;
}

// Whether a folder's name is one an earlier version gave the repository's records at
// one opening: the repository ID, "-" and a UUID.
bool isEarlierOpenings(std::string_view name, const std::string& repository) {
    return name.size() == repository.size() + 1 + 36 && name.starts_with(repository) &&
           name[repository.size()] == '-' &&
           UUID::fromString(name.substr(repository.size() + 1)).has_value();
}

}  // namespace

std::string folderName(const RepositoryID& repository, std::string_view place) {
    const SHA256::Digest digest =
        SHA256::hash(std::span(reinterpret_cast<const std::uint8_t*>(place.data()), place.size()));
    return repository.hex() + "-" + Hex::encode(std::span(digest).first(16));
}

std::optional<std::string> keep(const RepositoryID& repository, std::string_view place,
                                const std::string& name,
                                std::span<const std::uint8_t> sealed) noexcept {
    try {
        const Reached at = recordsFolder(folderName(repository, place), true);
        if (!at.folder.isOpen()) return at.refusal.value_or("its folder is missing");
        // Written under a temporary name and renamed, so a record is whole or absent.
        const std::string staging = name + ".partial";
        int failed = 0;
        {
            const FileDescriptor file = SystemCalls::openAt(
                at.folder.get(), staging.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
            if (!file.isOpen()) return "the record could not be written: " + because(errno);
            failed = SystemCalls::writeAll(file.get(), sealed);
            if (failed == 0) failed = SystemCalls::flush(file.get());
        }
        if (failed == 0)
            failed = SystemCalls::renameAt(at.folder.get(), staging.c_str(), at.folder.get(),
                                           name.c_str());
        if (failed != 0) {
            SystemCalls::removeAt(at.folder.get(), staging.c_str());
            return "the record could not be written: " + because(failed);
        }
        return std::nullopt;
    } catch (...) {
        return "the record could not be written";
    }
}

std::vector<Kept> load(const RepositoryID& repository, std::string_view place, std::int64_t largest,
                       std::size_t mostFiles) noexcept {
    std::vector<Kept> kept;
    try {
        std::string path;
        const Reached damage = damageFolder(false, path);
        if (!damage.folder.isOpen()) return kept;
        std::vector<std::string> folders{folderName(repository, place)};
        const std::string id = repository.hex();
        SystemCalls::eachFolderEntry(damage.folder.get(), [&](std::string_view name, ino_t) {
            if (isEarlierOpenings(name, id)) folders.emplace_back(name);
            return true;
        });
        for (const std::string& folder : folders) {
            const bool earlier = folder != folders.front();
            const Reached at =
                privateFolder(damage.folder.get(), folder, path + "/" + folder, false);
            if (!at.folder.isOpen()) continue;
            std::vector<std::string> names;
            SystemCalls::folderNames(at.folder.get(), names);
            for (const std::string& name : names) {
                if (kept.size() >= mostFiles) return kept;
                if (!name.ends_with(recordSuffix)) continue;
                if (auto sealed = readPlain(at.folder.get(), name, largest))
                    kept.push_back({folder, name, std::move(*sealed), earlier});
            }
        }
    } catch (...) {
    }
    return kept;
}

void forget(const Kept& kept) noexcept {
    try {
        std::string path;
        const Reached damage = damageFolder(false, path);
        if (!damage.folder.isOpen()) return;
        const Reached at =
            privateFolder(damage.folder.get(), kept.folder, path + "/" + kept.folder, false);
        if (!at.folder.isOpen()) return;
        SystemCalls::removeAt(at.folder.get(), kept.name.c_str());
        // No version writes into an earlier opening's folder any more: it goes once empty.
        if (kept.ofAnEarlierOpening)
            SystemCalls::removeAt(damage.folder.get(), kept.folder.c_str(), AT_REMOVEDIR);
    } catch (...) {
    }
}

}  // namespace tandrel::DamageKeptHere
