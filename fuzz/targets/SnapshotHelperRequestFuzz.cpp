// One request body as the snapshot helper receives it from an allowed caller, decoded
// and handled down to the kernel calls it would make, which are recorded rather than
// made. Places are scratch folders; whatever the request names, every path a call
// names lies in the scratch places.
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

class RecordingSystem final : public SnapshotSystem {
public:
    std::vector<std::string> paths;
    std::string fileSystemOf(const std::string&) override { return "btrfs"; }
    std::vector<Mount> mounts() override { return {}; }
    ReadPlan::Found nestedSubvolumes(const std::string&, const ReadPlan::PassOver&,
                                     const std::function<bool()>&) override {
        return {};
    }
    std::optional<std::string> placeOfSubvolume(const std::string&, const std::string&) override {
        return std::nullopt;
    }
    Standing standingOf(const std::string&, const std::string&, const PeerCredentials&) override {
        return {};
    }
    std::optional<std::string> makeSubvolume(int, const std::string&, mode_t) override {
        return std::nullopt;
    }
    Made snapshot(const std::string& source, int, const std::string&) override {
        paths.push_back(source);
        return {"subvolume", {}};
    }
    std::optional<std::string> subvolumeID(int, const std::string&) override { return "subvolume"; }
    std::optional<std::string> deleteSnapshot(int, const std::string&,
                                              const std::string&) override {
        return std::nullopt;
    }
    std::optional<Failure> attach(const std::string& source, int, const std::string&,
                                  const std::string&) override {
        paths.push_back(source);
        return std::nullopt;
    }
    std::optional<std::string> isolate() override { return std::nullopt; }
    std::optional<std::string> conceal(int) override { return std::nullopt; }
    std::optional<std::string> seal(int, const std::string&, FileDescriptor&) override {
        return std::nullopt;
    }
    bool subvolumeRemains(int, const std::string&) override { return false; }
    void settle(int) override {}
    bool isMountPoint(int, const std::string&) override { return false; }
    Unmounted unmount(int, const std::string&) override {
        return {Unmounted::Kind::notMounted, {}};
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::ScratchFolder scratch;
    const std::string top = (scratch.path() / "top").string();
    const auto request = SnapshotHelperProtocol::decodeRequest(fuzz::text(std::span(data, size)));
    if (!request) return 0;
    RecordingSystem system;
    Helper helper(freshPlaces(top), system);
    PeerCredentials caller;
    caller.uid = ::geteuid();
    caller.gid = ::getegid();
    caller.pid = ::getpid();
    (void)helper.handle(*request, caller);
    for (const auto& path : system.paths)
        fuzz::check(path.starts_with(top + "/"), "a call names a path outside the helper's places");
    return 0;
}
