// The helper's test entry: the installed helper's request handling on a socket of the
// test's choosing, in scratch places, with a recording runner or the real tools.
// Built only with the tests and never installed; it has no switch the installed
// program would read.
//
//   --socket PATH        listen here (required)
//   --top PATH           the trusted folder the checks start from (required)
//   --mount-root PATH    --data-volume PATH    --store PATH
//   --owner UID          who must own the folders (default: this process's user)
//   --allow-uid UID      may repeat        --allow-gid GID
//   --record FILE        record the kernel calls (one JSON array per line:
//                        "BTRFS_IOC_SNAP_CREATE_V2", "move_mount", "umount2",
//                        "BTRFS_IOC_SNAP_DESTROY" with their paths) instead of making
//                        them; a call named as a key of the JSON object in FILE.replies
//                        fails with that text (null: succeeds), a key of the call and
//                        its first path naming that call alone; a snapshot whose
//                        reply is "stop" is made and then the process ends at once;
//                        a reply beginning "gone: " fails as if what the call was
//                        about had been taken away meanwhile; "move_mount to" and a
//                        place in the mount names the mounts at that place.
//                        A reply for "walk" makes finding each nested subvolume
//                        take that many milliseconds.
//                        A reply for "held open" keeps every deleted snapshot
//                        remaining, as one still open in a process would.
//                        FILE.moved tells where a nested subvolume lies now (by
//                        the relative path it was found at: its new one, or null
//                        when gone).
//                        FILE.mounts lists what counts as mounted (a recorded mount
//                        adds its place), FILE.nested the subvolumes nested in the data
//                        volume (a JSON array of relative paths), FILE.standing whose
//                        each of them is and whether the caller reaches it (a JSON
//                        object by relative path; otherwise the caller's own), and a
//                        reply for "statfs" names the data volume's file system
//   --hold-limit SECONDS how long a mount may be held
//   --mount-time-limit SECONDS
//                        how long making one mount may take
//   --drop-to UID        become this user (and group) before listening
//   --sweep-interval MILLISECONDS
//                        how often abandoned mounts are given back unasked
//   --idle MILLISECONDS  end after this long without a connection, holding no mount
//   --request-time-limit SECONDS
//                        how long a caller has to send its request (default: the
//                        installed helper's)
//   --pause-at-refusal MILLISECONDS
//                        wait this long as each refused connection held is closed
//   --pause-after-reply MILLISECONDS
//                        hold each connection's thread this long once its reply is
//                        sent, as a machine too busy to run it again at once would
//   --pause-before-ending MILLISECONDS
//                        once idle for long enough, wait this long before ending, as a
//                        machine too busy to run the helper on at once would

#include "helper-protocol/HelperSocket.hpp"
#include "helper/CallerPolicy.hpp"
#include "helper/Helper.hpp"
#include "helper/HelperServer.hpp"
#include "helper/SnapshotSystem.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace tandrel;

// The log of commands and kernel calls, the scripted replies and the mounts that a
// recording run pretends to have made, shared by the runner and the system.
class Recording {
public:
    explicit Recording(std::string log) : log_(std::move(log)) {}

    // Records `command` and gives the scripted reply for it and its first path, or
    // else for its first word.
    std::optional<std::string> record(const std::vector<std::string>& command) {
        const std::lock_guard guard(lock_);
        std::ofstream(log_, std::ios::app) << nlohmann::json(command).dump() << "\n";
        if (command.size() > 1)
            if (auto text = reply(command[0] + " " + command[1])) return text;
        return reply(command.front());
    }

    std::vector<std::string> nested() const {
        std::ifstream file(log_ + ".nested");
        std::stringstream text;
        text << file.rdbuf();
        const auto paths = nlohmann::json::parse(text.str(), nullptr, false);
        if (!paths.is_array()) return {};
        return paths.get<std::vector<std::string>>();
    }

    // Where FILE.moved says the subvolume found at `relative` lies now (relative too;
    // null: gone); nothing when it says nothing of it.
    std::optional<std::optional<std::string>> moved(const std::string& relative) const {
        std::ifstream file(log_ + ".moved");
        std::stringstream text;
        text << file.rdbuf();
        const auto all = nlohmann::json::parse(text.str(), nullptr, false);
        if (!all.is_object() || !all.contains(relative)) return std::nullopt;
        if (all[relative].is_null()) return std::optional<std::string>();
        return std::optional(all[relative].get<std::string>());
    }

    nlohmann::json standing(const std::string& relative) const {
        std::ifstream file(log_ + ".standing");
        std::stringstream text;
        text << file.rdbuf();
        const auto all = nlohmann::json::parse(text.str(), nullptr, false);
        if (!all.is_object() || !all.contains(relative)) return nullptr;
        return all[relative];
    }

    std::optional<std::string> reply(const std::string& program) const {
        std::ifstream repliesFile(log_ + ".replies");
        if (!repliesFile) return std::nullopt;
        std::stringstream text;
        text << repliesFile.rdbuf();
        const auto replies = nlohmann::json::parse(text.str(), nullptr, false);
        if (!replies.is_object() || !replies.contains(program)) return std::nullopt;
        const auto& reply = replies[program];
        if (reply.is_null()) return std::nullopt;
        return reply.get<std::string>();
    }

    std::set<std::string> mounts() const {
        const auto lines = linesOf(log_ + ".mounts");
        return {lines.begin(), lines.end()};
    }

    void setMounted(const std::string& path, bool mounted) {
        auto paths = mounts();
        if (mounted) {
            paths.insert(path);
        } else {
            paths.erase(path);
        }
        std::ofstream file(log_ + ".mounts", std::ios::trunc);
        for (const auto& line : paths)
            file << line << "\n";
    }

    std::mutex lock_;

private:
    // The lines of the file at `path` that are not empty.
    static std::vector<std::string> linesOf(const std::string& path) {
        std::vector<std::string> lines;
        std::ifstream file(path);
        for (std::string line; std::getline(file, line);)
            if (!line.empty()) lines.push_back(line);
        return lines;
    }

    std::string log_;
};

// A scripted reply as the failure it stands for.
SnapshotSystem::Failure failureOf(const std::string& text) {
    constexpr std::string_view gone = "gone: ";
    if (text.starts_with(gone)) return {text.substr(gone.size()), true};
    return {text};
}

// The path of `name` in the open folder `folder`.
std::string pathOf(int folder, const std::string& name) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(folder);
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    const std::string path(target, length > 0 ? static_cast<std::size_t>(length) : 0);
    return name.empty() ? path : path + "/" + name;
}

// Stands in for btrfs and the mount calls: a snapshot is a plain folder holding a file
// with its subvolume id, and a mount is a line in the recording's list of mounts.
class RecordingSystem final : public SnapshotSystem {
public:
    RecordingSystem(Recording& recording, std::string volume)
        : recording_(recording), volume_(std::move(volume)) {}

    std::string fileSystemOf(const std::string&) override {
        return recording_.reply("statfs").value_or("btrfs");
    }
    std::vector<Mount> mounts() override { return {}; }
    ReadPlan::Found nestedSubvolumes(const std::string& path, const ReadPlan::PassOver& passOver,
                                     const std::function<bool()>&) override {
        ReadPlan::Found found;
        if (path != volume_) return found;
        // A reply for "walk" is how many milliseconds finding each one takes, as in a
        // layout of many deep places, until one is passed over.
        const long pause = std::stol(recording_.reply("walk").value_or("0"));
        bool passing = false;
        // Each known by its place when found.
        for (std::string& nested : recording_.nested()) {
            if (!passing) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
            passing = passOver && passOver(nested);
            if (!passing) {
                found.identities.push_back(nested);
                found.subvolumes.push_back(std::move(nested));
            }
        }
        return found;
    }
    std::optional<std::string> placeOfSubvolume(const std::string& within,
                                                const std::string& identity) override {
        const auto moved = recording_.moved(identity);
        if (!moved) return within + "/" + identity;
        if (!*moved) return std::nullopt;
        return within + "/" + **moved;
    }
    // As FILE.standing tells it for a path relative to the volume (an object of
    // {"owner":uid,"reachable":bool,"othersOnTheWay":bool,"unjudged":why}); otherwise the
    // caller's own.
    Standing standingOf(const std::string& volume, const std::string& path,
                        const PeerCredentials& caller) override {
        Standing standing{caller.uid, true, false};
        const std::string relative =
            path.size() > volume.size() ? path.substr(volume.size() + 1) : "";
        const auto told = recording_.standing(relative);
        if (!told.is_object()) return standing;
        if (told.contains("owner")) standing.owner = told["owner"].get<uid_t>();
        standing.reachable = told.value("reachable", true);
        standing.othersOnTheWay = told.value("othersOnTheWay", false);
        if (told.contains("unjudged")) {
            standing.reachable = false;
            standing.unjudged = told["unjudged"].get<std::string>();
        }
        return standing;
    }

    std::optional<std::string> makeSubvolume(int folder, const std::string& name,
                                             mode_t mode) override {
        if (::mkdirat(folder, name.c_str(), mode) != 0 && errno != EEXIST) return "mkdirat failed";
        return std::nullopt;
    }

    Made snapshot(const std::string& source, int into, const std::string& name) override {
        const auto text =
            recording_.record({"BTRFS_IOC_SNAP_CREATE_V2", source, pathOf(into, name)});
        const bool stop = text == "stop";
        if (text && !stop) return {std::nullopt, failureOf(*text)};
        if (::mkdirat(into, name.c_str(), 0755) != 0) return {std::nullopt, {"mkdirat failed"}};
        static std::atomic<int> made{0};
        const std::string id = std::to_string(::getpid()) + "-" + std::to_string(++made);
        std::ofstream(pathOf(into, name) + "/.subvolume") << id;
        // As a helper stopped by its service manager right after the kernel made it.
        if (stop) std::_Exit(9);
        return {id, {}};
    }

    std::optional<std::string> subvolumeID(int folder, const std::string& name) override {
        std::ifstream file(pathOf(folder, name) + "/.subvolume");
        std::string id;
        if (!(file >> id)) return std::nullopt;
        return id;
    }

    std::optional<std::string> deleteSnapshot(int folder, const std::string& name,
                                              const std::string& subvolume) override {
        struct stat status {};
        if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
        if (subvolumeID(folder, name) != subvolume)
            return "The snapshot's place holds something the helper did not make, so it was "
                   "left alone.";
        if (auto text = recording_.record({"BTRFS_IOC_SNAP_DESTROY", pathOf(folder, name)}))
            return text;
        const std::string path = pathOf(folder, name);
        ::unlink((path + "/.subvolume").c_str());
        ::rmdir(path.c_str());
        const std::lock_guard guard(recording_.lock_);
        deleted_.insert(subvolume);
        return std::nullopt;
    }

    std::optional<Failure> attach(const std::string& source, int target, const std::string& place,
                                  const std::string&) override {
        const std::string at = pathOf(target, place);
        auto text = recording_.record({"move_mount", source, at});
        if (!text) text = recording_.reply("move_mount to " + place);
        if (text) return failureOf(*text);
        const std::lock_guard guard(recording_.lock_);
        recording_.setMounted(at, true);
        return std::nullopt;
    }

    // Nothing is mounted, so there is nothing to keep apart: the view is the mount folder.
    std::optional<std::string> isolate() override { return std::nullopt; }
    std::optional<std::string> conceal(int) override { return std::nullopt; }
    std::optional<std::string> seal(int folder, const std::string& name,
                                    FileDescriptor& view) override {
        view = FileDescriptor(
            ::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!view.isOpen()) return "openat failed";
        return std::nullopt;
    }

    // A deleted snapshot remains while the reply for "held open" says something.
    bool subvolumeRemains(int, const std::string& subvolume) override {
        const std::lock_guard guard(recording_.lock_);
        return deleted_.contains(subvolume) && recording_.reply("held open").has_value();
    }
    void settle(int) override {}

    bool isMountPoint(int folder, const std::string& name) override {
        const std::lock_guard guard(recording_.lock_);
        return recording_.mounts().contains(pathOf(folder, name));
    }

    Unmounted unmount(int folder, const std::string& name) override {
        const std::string path = pathOf(folder, name);
        if (auto text = recording_.record({"umount2", path}))
            return {Unmounted::Kind::failed, *text};
        const std::lock_guard guard(recording_.lock_);
        if (!recording_.mounts().contains(path)) return {Unmounted::Kind::notMounted, {}};
        recording_.setMounted(path, false);
        return {Unmounted::Kind::unmounted, {}};
    }

private:
    Recording& recording_;
    std::string volume_;
    std::set<std::string> deleted_;
};

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    std::map<std::string, std::vector<std::string>> options;
    for (int i = 1; i + 1 < argc; i += 2)
        options[argv[i]].push_back(argv[i + 1]);
    const auto one = [&](const char* name, std::string fallback = {}) {
        return options.contains(name) ? options[name].back() : fallback;
    };
    if (one("--socket").empty() || one("--top").empty()) {
        std::cerr << "usage: see the comment at the top of TestServer.cpp\n";
        return 2;
    }

    HelperPlaces places{
        one("--mount-root"), one("--data-volume"), one("--store"), one("--top"),
        static_cast<uid_t>(std::stoul(one("--owner", std::to_string(::geteuid()))))};
    CallerPolicy policy;
    for (const auto& uid : options["--allow-uid"])
        policy.users.insert(static_cast<uid_t>(std::stoul(uid)));
    if (!one("--allow-gid").empty())
        policy.group = static_cast<gid_t>(std::stoul(one("--allow-gid")));

    std::unique_ptr<Recording> recording;
    std::unique_ptr<SnapshotSystem> system;
    if (!one("--record").empty()) {
        recording = std::make_unique<Recording>(one("--record"));
        system = std::make_unique<RecordingSystem>(*recording, places.dataVolume);
    } else {
        system = std::make_unique<KernelSnapshotSystem>();
    }
    const std::chrono::seconds holdLimit(std::stol(
        one("--hold-limit", std::to_string(Helper::longestHold / std::chrono::seconds(1)))));
    const std::chrono::seconds mountLimit(std::stol(
        one("--mount-time-limit", std::to_string(Helper::longestMount / std::chrono::seconds(1)))));
    Helper helper(places, *system, Clock::system(), holdLimit, mountLimit);
    // Done before the socket appears, so a test that sees it sees the clean-up done.
    helper.removeLeftovers();
    // The kernel reports the credentials a socket was made listening with, so a
    // helper that is not root must give up root first.
    if (!one("--drop-to").empty()) {
        const auto id = static_cast<uid_t>(std::stoul(one("--drop-to")));
        if (::setgid(id) != 0 || ::setuid(id) != 0) return 3;
    }
    // The socket's name appears at bind, before listen: made under a scratch name and
    // renamed once listening, it is never seen refusing connections by the tests.
    const std::string socketPath = one("--socket");
    HelperSocket listening = HelperSocket::listen(socketPath + ".starting");
    // Queues as many connections as systemd's socket does for the installed helper, so
    // that a flood meets the same listen queue.
    if (::listen(listening.fd(), SOMAXCONN) != 0) return 4;
    if (::rename((socketPath + ".starting").c_str(), socketPath.c_str()) != 0) return 4;
    const std::chrono::seconds timeLimit{std::stol(
        one("--request-time-limit", std::to_string(HelperServer::requestTimeLimit.count())))};
    std::optional<std::chrono::milliseconds> idle;
    if (!one("--idle").empty()) idle = std::chrono::milliseconds(std::stol(one("--idle")));
    const std::chrono::milliseconds sweepEvery{std::stol(
        one("--sweep-interval",
            std::to_string(std::chrono::milliseconds(HelperServer::sweepInterval).count())))};
    HelperServer server(std::move(listening), policy, helper, timeLimit, sweepEvery);
    if (!one("--pause-before-ending").empty()) {
        const std::chrono::milliseconds pause(std::stol(one("--pause-before-ending")));
        server.pauseBeforeEnding([pause] { std::this_thread::sleep_for(pause); });
    }
    if (!one("--pause-at-refusal").empty()) {
        const std::chrono::milliseconds pause(std::stol(one("--pause-at-refusal")));
        server.pauseAtRefusal([pause] { std::this_thread::sleep_for(pause); });
    }
    if (!one("--pause-after-reply").empty()) {
        const std::chrono::milliseconds pause(std::stol(one("--pause-after-reply")));
        server.pauseAfterReply([pause] { std::this_thread::sleep_for(pause); });
    }
    // The test entry listens on a socket of its own, which ends with it.
    server.serve(idle, HelperServer::Listener::ownedHere);
    return 0;
}
