// One request body as the snapshot helper receives it from an allowed caller, decoded
// and handled down to the commands it would run, which are recorded rather than run.
// Places are scratch folders; whatever the request names, every command is one of the
// helper's two tools and every path it names lies in the scratch places.
#include "fuzz/targets/FuzzCheck.hpp"
#include "fuzz/targets/ScratchFolder.hpp"
#include "helper-protocol/SnapshotHelperProtocol.hpp"
#include "helper/Helper.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace tandrel;
namespace fs = std::filesystem;

// A fresh `top`, owned by this process and closed to others' changes as
// the helper demands, holding the data volume.
HelperPlaces freshPlaces(const std::string& top) {
    std::error_code ignored;
    fs::remove_all(top, ignored);
    const std::string volume = top + "/volume";
    for (const std::string& made : {top, volume}) {
        ::mkdir(made.c_str(), 0755);
        ::chmod(made.c_str(), 0755);
    }
    return {top + "/run/helper/snapshots", volume, volume + "/.tandrel-snapshots", top,
            ::geteuid()};
}

class RecordingRunner final : public CommandRunner {
public:
    std::vector<std::vector<std::string>> commands;
    std::optional<std::string> run(const std::vector<std::string>& command,
                                   std::chrono::seconds) override {
        commands.push_back(command);
        return std::nullopt;
    }
};

class RecordingSystem final : public SnapshotSystem {
public:
    bool keepsSnapshots(const std::string&) override { return true; }
    bool isMountPoint(int, const std::string&) override { return false; }
    Unmounted unmount(int, const std::string&) override {
        return {Unmounted::Kind::notMounted, {}};
    }
    std::optional<std::string> deleteSnapshot(int, const std::string&) override {
        return std::nullopt;
    }
};

bool isHelperTool(const std::string& program) {
    return program == "/usr/bin/btrfs" || program == "/usr/bin/mount";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::ScratchFolder scratch;
    const std::string top = (scratch.path() / "top").string();
    const auto request = SnapshotHelperProtocol::decodeRequest(fuzz::text(std::span(data, size)));
    if (!request) return 0;
    RecordingRunner runner;
    RecordingSystem system;
    Helper helper(freshPlaces(top), runner, system);
    PeerCredentials caller;
    caller.uid = ::geteuid();
    caller.gid = ::getegid();
    (void)helper.handle(*request, caller);
    for (const auto& command : runner.commands) {
        fuzz::check(!command.empty() && isHelperTool(command.front()),
                    "the helper ran a program other than its tools");
        for (std::size_t i = 1; i < command.size(); ++i) {
            if (command[i].starts_with("/")) {
                fuzz::check(command[i].starts_with(top + "/"),
                            "a command names a path outside the helper's places");
            }
        }
    }
    return 0;
}
