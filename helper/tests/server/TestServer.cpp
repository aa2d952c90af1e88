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
//   --record FILE        record commands (one JSON array per line) instead of running
//                        them; a command whose program is a key of the JSON object in
//                        FILE.replies gets that text (or null) as its reply
//   --drop-to UID        become this user (and group) before listening

#include "helper-protocol/HelperSocket.hpp"
#include "helper/CallerPolicy.hpp"
#include "helper/CommandRunner.hpp"
#include "helper/Helper.hpp"
#include "helper/HelperServer.hpp"

#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

namespace {

using namespace tandrel;

class RecordingRunner final : public CommandRunner {
public:
    explicit RecordingRunner(std::string log) : log_(std::move(log)) {}

    std::optional<std::string> run(const std::vector<std::string>& command,
                                   std::chrono::seconds) override {
        const std::lock_guard guard(lock_);
        std::ofstream(log_, std::ios::app) << nlohmann::json(command).dump() << "\n";
        std::ifstream repliesFile(log_ + ".replies");
        if (!repliesFile) return std::nullopt;
        std::stringstream text;
        text << repliesFile.rdbuf();
        const auto replies = nlohmann::json::parse(text.str(), nullptr, false);
        if (!replies.is_object() || !replies.contains(command.front())) return std::nullopt;
        const auto& reply = replies[command.front()];
        if (reply.is_null()) return std::nullopt;
        return reply.get<std::string>();
    }

private:
    std::mutex lock_;
    std::string log_;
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

    std::unique_ptr<CommandRunner> runner;
    if (!one("--record").empty()) {
        runner = std::make_unique<RecordingRunner>(one("--record"));
    } else {
        runner = std::make_unique<ToolRunner>();
    }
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
    if (::rename((socketPath + ".starting").c_str(), socketPath.c_str()) != 0) return 4;
    Helper helper(places, *runner);
    HelperServer(std::move(listening), policy, helper).serve();
    return 0;
}
