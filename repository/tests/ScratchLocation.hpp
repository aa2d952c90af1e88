#pragma once
// A scratch repository location for tests: a real local folder behind a destination
// that can fail, corrupt or slow down chosen calls.

#include "platform/testing/TemporaryFolder.hpp"
#include "storage/LocalFolderDestination.hpp"
#include "storage/testing/FaultInjectingDestination.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::testing {

struct ScratchLocation {
    TemporaryFolder folder;
    std::shared_ptr<LocalFolderDestination> local;
    std::shared_ptr<FaultInjectingDestination> destination;

    ScratchLocation();

    // A path of the repository from its components.
    static RepoPath path(std::vector<std::string> components);
    // Writes or reads a file directly, past the destination.
    void put(const RepoPath& path, std::string_view content) const;
    std::string contents(const RepoPath& path) const;
    bool holds(const RepoPath& path) const;
};

}  // namespace tandrel::testing
