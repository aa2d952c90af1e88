#include "repository/store/DamageKeptHere.hpp"

#include "platform/files/HomeFolder.hpp"
#include "platform/files/SystemCalls.hpp"

#include <filesystem>

namespace tandrel::DamageKeptHere {

namespace {

// Reads a plain file of at most `largest` bytes, never through a link or a pipe.
std::optional<std::vector<std::uint8_t>> readPlain(const std::string& path, std::int64_t largest) {
    const FileDescriptor file = SystemCalls::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!file.isOpen()) return std::nullopt;
    struct stat info {};
    if (!SystemCalls::status(file.get(), info) || !S_ISREG(info.st_mode) || info.st_size > largest)
        return std::nullopt;
    std::vector<std::uint8_t> read;
    if (SystemCalls::readToEnd(file.get(), read, static_cast<std::size_t>(largest)) != 0)
        return std::nullopt;
    return read;
}

}  // namespace

std::optional<std::string> folder(const RepositoryID& repository, const DestinationID& location) {
    const std::optional<std::string> data = HomeFolder::sharedData();
    if (!data) return std::nullopt;
    return *data + "/damage/" + repository.hex() + "-" + location.value().uuidString();
}

bool keep(const RepositoryID& repository, const DestinationID& location, const std::string& name,
          std::span<const std::uint8_t> sealed) noexcept {
    try {
        const std::optional<std::string> at = folder(repository, location);
        if (!at) return false;
        std::filesystem::create_directories(*at);
        // Written under a temporary name and renamed, so a record is whole or absent.
        const std::string path = *at + "/" + name;
        const std::string staging = path + ".partial";
        bool written = false;
        {
            const FileDescriptor file =
                SystemCalls::open(staging.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
            if (!file.isOpen()) return false;
            written = SystemCalls::writeAll(file.get(), sealed) == 0 &&
                      SystemCalls::flush(file.get()) == 0;
        }
        if (!written ||
            SystemCalls::renameAt(AT_FDCWD, staging.c_str(), AT_FDCWD, path.c_str()) != 0) {
            SystemCalls::removeAt(AT_FDCWD, staging.c_str());
            return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

std::vector<Kept> load(const RepositoryID& repository, const DestinationID& location,
                       std::int64_t largest) noexcept {
    std::vector<Kept> kept;
    try {
        const std::optional<std::string> at = folder(repository, location);
        if (!at) return kept;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(*at, error)) {
            const std::string name = entry.path().filename().string();
            if (!name.ends_with(".damage")) continue;
            if (auto sealed = readPlain(entry.path().string(), largest))
                kept.push_back({entry.path().string(), name, std::move(*sealed)});
        }
    } catch (...) {
    }
    return kept;
}

void forget(const std::string& path) noexcept {
    SystemCalls::removeAt(AT_FDCWD, path.c_str());
}

}  // namespace tandrel::DamageKeptHere
