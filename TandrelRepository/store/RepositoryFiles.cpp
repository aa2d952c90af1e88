/*
 * Reads a whole file unless its reported size exceeds the caller's limit; a size equal to it, or
 * none reported, passes.
 */
#include "TandrelRepository/store/RepositoryFiles.hpp"

namespace tandrel::RepositoryFiles {

std::vector<std::uint8_t> readWhole(Destination& from, const RepoPath& path, std::int64_t largest) {
    if (const std::optional<std::int64_t> size = from.size(path); size && *size > largest) {
        throw DestinationError::ioFailed(path, "the file is far larger than any such file");
    }
    return from.read(path, std::nullopt);
}

}  // namespace tandrel::RepositoryFiles
