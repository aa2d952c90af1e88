#include "repository/store/DamageKeptHere.hpp"

#include "platform/files/HomeFolder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace tandrel::DamageKeptHere {

namespace {

// Reads a plain file of at most `largest` bytes, never through a link or a pipe.
std::optional<std::vector<std::uint8_t>> readPlain(const std::string& path, std::int64_t largest) {
    const int file = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> bytes;
    struct stat info {};
    if (::fstat(file, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= largest) {
        std::vector<std::uint8_t> read(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        while (done < read.size()) {
            const ssize_t count = ::read(file, read.data() + done, read.size() - done);
            if (count <= 0) break;
            done += static_cast<std::size_t>(count);
        }
        if (done == read.size()) bytes = std::move(read);
    }
    ::close(file);
    return bytes;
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
        const int file =
            ::open(staging.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file < 0) return false;
        std::size_t done = 0;
        while (done < sealed.size()) {
            const ssize_t count = ::write(file, sealed.data() + done, sealed.size() - done);
            if (count <= 0) break;
            done += static_cast<std::size_t>(count);
        }
        const bool written = done == sealed.size() && ::fsync(file) == 0;
        ::close(file);
        if (!written || ::rename(staging.c_str(), path.c_str()) != 0) {
            ::unlink(staging.c_str());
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
    ::unlink(path.c_str());
}

}  // namespace tandrel::DamageKeptHere
