/*
 * Sets up a repository folder on disk that tests reach in two ways: through the destination that
 * can inject faults, or directly through the local one beneath it.
 */
#include "ScratchLocation.hpp"

#include "repository/Repository.hpp"

#include <gtest/gtest.h>

namespace tandrel::testing {

// The destination wraps the same local object, so both see the same files.
ScratchLocation::ScratchLocation()
    : local(std::make_shared<LocalFolderDestination>(
          DestinationID(UUID::random()), DestinationKind::localFolder(), folder / "repository",
          std::nullopt, LocalFolderDestination::Preparation::preparing)),
      destination(std::make_shared<FaultInjectingDestination>(local)) {}

RepoPath ScratchLocation::path(std::vector<std::string> components) {
    // The components must form a valid path, as the result is used unchecked.
    return *RepoPath::make(std::move(components));
}

void ScratchLocation::put(const RepoPath& path, std::string_view content) const {
    // Writing to local leaves the destination's call counts and planned failures untouched.
    Repository::write(
        std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()), path,
        *local);
}

std::string ScratchLocation::contents(const RepoPath& path) const {
    const std::vector<std::uint8_t> bytes = local->read(path, std::nullopt);
    return std::string(bytes.begin(), bytes.end());
}

bool ScratchLocation::holds(const RepoPath& path) const {
    return local->exists(path);
}

}  // namespace tandrel::testing
