/*
 * Works out from the file system alone whether the helper can be reached, and asks an
 * administrator to enable it. A status looks for the socket and then for unit files, and keeps
 * nothing between calls, so each answer shows the present state.
 */
#include "helper-protocol/HelperService.hpp"

#include "helper-protocol/SnapshotHelper.hpp"
#include "platform/files/SystemCalls.hpp"
#include "platform/process/ChildProcess.hpp"

#include <sys/stat.h>

#include <chrono>

namespace tandrel {
namespace {

bool isOfType(const std::string& path, mode_t type) {
    struct stat status {};
    return SystemCalls::statusAt(AT_FDCWD, path.c_str(), status) &&
           (status.st_mode & S_IFMT) == type;
}

}  // namespace

SystemdHelperService::Places SystemdHelperService::Places::installed() {
    return {std::string(SnapshotHelper::socketPath),
            {"/etc/systemd/system", "/usr/local/lib/systemd/system", "/usr/lib/systemd/system",
             "/lib/systemd/system"}};
}

SystemdHelperService::SystemdHelperService(Places places) : places_(std::move(places)) {}

HelperService::Status SystemdHelperService::status() const {
    // Tested before the unit files: those stay in place once the service is enabled and would
    // otherwise still give requiresApproval.
    if (isOfType(places_.socketPath, S_IFSOCK)) return Status::enabled;
    for (const std::string& folder : places_.unitFolders) {
        const std::string unit = folder + "/" + std::string(SnapshotHelper::unitName);
        // A unit may be installed as a symbolic link, so either type counts.
        if (isOfType(unit, S_IFREG) || isOfType(unit, S_IFLNK)) return Status::requiresApproval;
    }
    return Status::notRegistered;
}

void SystemdHelperService::openApproval() {
    // The prompt waits for a person; what came of it shows in the next status.
    ChildProcess::run({"/usr/bin/pkexec", "/usr/bin/systemctl", "enable", "--now",
                       std::string(SnapshotHelper::unitName)},
                      std::chrono::minutes(5));
}

}  // namespace tandrel
