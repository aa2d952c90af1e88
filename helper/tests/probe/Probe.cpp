// A caller of the installed helper for the container test: run inside the container,
// it asks the helper at its installed socket as the application does and prints what
// came back. Built only with the tests and never installed.
//
//   TandrelHelperProbe mount            prints the folder, then each place read live
//                                       (and "and N more" for those not named), then
//                                       each place left out as "left out: PLACE"
//                                       (and "left out: N more")
//   TandrelHelperProbe unmount FOLDER   prints nothing once given back
//   TandrelHelperProbe version          prints the helper's version
//
// Exit status 0 when answered as asked, 1 with the reason on standard error otherwise.

#include "core/model/SnapshotMount.hpp"
#include "core/util/Clock.hpp"
#include "helper-protocol/HelperSocket.hpp"
#include "helper-protocol/SnapshotHelperClient.hpp"

#include <chrono>
#include <iostream>
#include <string>

namespace {

using namespace tandrel;

// One request and its reply, as the client sends it but with every answer shown.
SnapshotHelperProtocol::Reply exchange(const SnapshotHelperProtocol::Request& request) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const HelperSocket connection = HelperSocket::connect(SnapshotHelper::socketPath);
    connection.sendFrame(SnapshotHelperProtocol::encode(request), deadline);
    const auto reply = SnapshotHelperProtocol::decodeReply(
        connection.receiveFrame(SnapshotHelper::maximumReplyBytes, deadline));
    if (!reply) throw HelperConnectionError("the helper's answer could not be read");
    return *reply;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    try {
        if (what == "mount") {
            SnapshotHelperClient::Setup setup;
            setup.snapshotTool = [] {
                return LocalSnapshotTool::Outcome{
                    SnapshotMount::snapshotName(Clock::system().now()), {}};
            };
            const auto mounted = SnapshotHelperClient(setup).mountFreshSnapshot();
            std::cout << mounted.folder << "\n";
            for (const auto& place : mounted.readLive)
                std::cout << place << "\n";
            if (mounted.readLiveUnnamed > 0)
                std::cout << "and " << mounted.readLiveUnnamed << " more\n";
            for (const auto& place : mounted.leftOut)
                std::cout << "left out: " << place << "\n";
            if (mounted.leftOutUnnamed > 0)
                std::cout << "left out: " << mounted.leftOutUnnamed << " more\n";
            return 0;
        }
        if (what == "unmount" && argc > 2) {
            const auto reply = exchange(SnapshotHelperProtocol::Request::unmount(argv[2]));
            if (!reply.error) return 0;
            std::cerr << *reply.error << "\n";
            return 1;
        }
        if (what == "version") {
            std::cout << exchange(SnapshotHelperProtocol::Request::version()).version.value_or("")
                      << "\n";
            return 0;
        }
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    std::cerr << "usage: see the comment at the top of Probe.cpp\n";
    return 2;
}
