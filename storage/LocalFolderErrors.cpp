/*
 * Sorts errno values into the kinds of DestinationError that callers tell apart: missing, refused,
 * unreachable, full, too long or short of resources. map chooses the kind, and systemText supplies
 * the wording where the kind carries one.
 */
#include "storage/LocalFolderErrors.hpp"

#include "platform/files/SystemCalls.hpp"
#include "platform/system/ProcessInfo.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace tandrel::LocalFolderErrors {

std::string systemText(int error) {
    if (error == ELOOP) return std::string(linkRefused);
    return SystemCalls::errorText(error);
}

DestinationError map(int error, const RepoPath& path, const DestinationID& id, std::int64_t limit) {
    switch (error) {
        case ENOENT:
            return DestinationError::notFound(path);
        case EPERM:
        case EACCES:
            return DestinationError::permissionDenied(path);
        case EINTR:
            return DestinationError::interrupted();
        case ENXIO:
        case ENODEV:
        case ENETDOWN:
        case ECONNRESET:
        case ETIMEDOUT:
        case EHOSTDOWN:
        case EHOSTUNREACH:
            return DestinationError::unavailable(id, Availability::unreachable(systemText(error)));
        // The amounts are unknown here, hence zero and none; a caller that knows them builds the
        // error itself, as writePieces does for ENOSPC.
        case ENOSPC:
        case EDQUOT:
            return DestinationError::outOfSpace(0, std::nullopt);
        case ENAMETOOLONG:
            return DestinationError::pathTooLong(path, limit);
        // Capped before the cast, so that a limit above INT64_MAX does not turn negative.
        case EMFILE:
            // This account's limit, which its session sets and the person raises.
            return DestinationError::outOfResources(
                path, systemText(error),
                static_cast<std::int64_t>(
                    std::min<std::uint64_t>(ProcessInfo::openFilesLimit(), INT64_MAX)));
        // Not this process's own descriptor limit, so no figure is given.
        case ENFILE:
        case ENOMEM:
            return DestinationError::outOfResources(path, systemText(error));
        // ELOOP ends here too, carrying the link refusal as its text.
        default:
            return DestinationError::ioFailed(path, systemText(error));
    }
}

}  // namespace tandrel::LocalFolderErrors
