#include "repository/store/RepositoryFiles.hpp"

namespace tandrel::RepositoryFiles {

std::optional<std::int64_t> sizeWithin(Destination& from, const RepoPath& path,
                                       std::int64_t largest) {
    const std::optional<std::int64_t> size = from.size(path);
    if (size && *size > largest) {
        throw DestinationError::ioFailed(path, "the file is far larger than any such file");
    }
    return size;
}

std::vector<std::uint8_t> readWhole(Destination& from, const RepoPath& path, std::int64_t largest) {
    std::optional<std::int64_t> size = sizeWithin(from, path, largest);
    for (int tries = 1;; ++tries) {
        try {
            return from.readAtMost(path, size.value_or(largest));
        } catch (...) {
            // A file replaced since its size was asked (another writer's head) is read
            // again at its new size; one whose size stands did not read.
            if (tries == 2) throw;
            const std::optional<std::int64_t> now = sizeWithin(from, path, largest);
            if (now == size) throw;
            size = now;
        }
    }
}

}  // namespace tandrel::RepositoryFiles
