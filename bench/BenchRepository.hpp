#pragma once
// What the command-line bench programs share: one repository in a local folder under
// fixed test keys (never for real data), and the process's peak memory.

#include "repository/Repository.hpp"
#include "storage/LocalFolderDestination.hpp"

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <stdlib.h>

namespace tandrel::bench {

// A fresh folder under the system's temporary folder ($TMPDIR honoured), removed with
// everything in it when it goes.
struct ScratchFolder {
    std::string path;
    explicit ScratchFolder(const std::string& prefix = "tandrel-bench") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a scratch folder");
        path = pattern;
    }
    ~ScratchFolder() { std::filesystem::remove_all(path); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
};

inline RepositoryKeys benchKeys() {
    std::array<std::uint8_t, 32> master{};
    for (std::size_t i = 0; i < master.size(); ++i)
        master[i] = static_cast<std::uint8_t>(0x60 + i);
    RepositoryID::Bytes repository;
    repository.fill(0x6b);
    return RepositoryKeys(SymmetricKey(master), RepositoryID(repository));
}

inline const DeviceID benchDevice{DeviceID::Bytes{0xbe, 0x7c}};

// The repository in `folder`, made on first use when `creating`.
inline std::shared_ptr<Repository> openBenchRepository(const std::string& folder, bool creating,
                                                       Repository::Access access) {
    std::shared_ptr<Destination> destination = std::make_shared<LocalFolderDestination>(
        DestinationID(UUID::random()), DestinationKind::localFolder(), folder, std::nullopt,
        access == Repository::Access::readWrite ? LocalFolderDestination::Preparation::preparing
                                                : LocalFolderDestination::Preparation::readingOnly);
    if (creating && !std::filesystem::exists(folder + "/tandrel.repo"))
        return Repository::create(destination, benchKeys(), benchDevice, "bench", std::nullopt, 2,
                                  Date::repositoryNow());
    return Repository::open(destination, benchKeys(), benchDevice, "bench", std::nullopt, access)
        .repository;
}

// The process's peak resident memory since the last reset, in MiB.
inline double peakMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

inline void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace tandrel::bench
