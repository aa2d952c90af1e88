// The installed snapshot helper: started as root by systemd on the first connection
// to its socket (tandrel-helper.socket), and serving until systemd stops it or it has
// been idle a while holding no snapshot.

#include "helper-protocol/HelperSocket.hpp"
#include "helper/CallerPolicy.hpp"
#include "helper/Helper.hpp"
#include "helper/HelperPlaces.hpp"
#include "helper/HelperServer.hpp"
#include "helper/SnapshotSystem.hpp"
#include "platform/system/ProcessInfo.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// The listening socket systemd passed (the first of LISTEN_FDS, meant for this process).
std::optional<int> socketFromSystemd() {
    const char* pid = std::getenv("LISTEN_PID");
    const char* count = std::getenv("LISTEN_FDS");
    if (!pid || !count || std::to_string(::getpid()) != pid || std::atoi(count) < 1)
        return std::nullopt;
    constexpr int first = 3;
    int type = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(first, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
        return std::nullopt;
    ::fcntl(first, F_SETFD, FD_CLOEXEC);
    return first;
}

}  // namespace

int main() {
    if (::getuid() != 0) {
        std::fputs(std::string(tandrel::Helper::notRootText).c_str(), stderr);
        return 1;
    }
    ::signal(SIGPIPE, SIG_IGN);
    tandrel::ProcessInfo::raiseOpenFilesLimit();
    const auto listening = socketFromSystemd();
    if (!listening) {
        std::fputs("TandrelHelper is started by systemd through tandrel-helper.socket.\n", stderr);
        return 1;
    }
    tandrel::KernelSnapshotSystem system;
    tandrel::Helper helper(tandrel::HelperPlaces::installed(), system);
    // Whatever an earlier run left (a restart of the system empties the mount root)
    // is cleared before anyone is served.
    helper.removeLeftovers();
    // Mounts whose holder is gone are given back within a minute even when no one
    // asks. Idle and holding nothing, the helper ends; systemd starts it again (the
    // version installed by then) at the next connection.
    tandrel::HelperServer(tandrel::HelperSocket(*listening), tandrel::CallerPolicy::installed(),
                          helper)
        .serve(tandrel::HelperServer::idleLimit);
    return 0;
}
