#pragma once
// A private network for tests of the real discovery service: the test program runs
// itself again inside a new network namespace that has only the loopback interface
// (with multicast on), where a system bus and an avahi-daemon of its own are started
// and stopped again, so nothing reaches a real network or the machine's own daemons.
//
// The outer test asks whyNot(), then runInside(<the inner test's name>); the inner
// test returns at once unless insideFolder() is set, then starts PrivateAvahi.

#include "platform/process/ChildProcess.hpp"
#include "transfer/AvahiDiscovery.hpp"

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tandrel::testing::PrivateNetwork {

// Why no private network can be made here (not the superuser, a tool missing, no
// namespaces allowed); nothing when one can.
std::optional<std::string> whyNot();
// Runs this program again in a private network with the one test `testName` and waits;
// its output tells how that went.
ChildProcess::Result runInside(const std::string& testName);
// The scratch folder handed in, when this process is the run inside.
std::optional<std::string> insideFolder();

// Inside: the loopback interface up, a system bus and an avahi-daemon answering for the
// life of the object, both stopped when it goes.
class PrivateAvahi {
public:
    explicit PrivateAvahi(const std::string& folder);
    ~PrivateAvahi();
    PrivateAvahi(const PrivateAvahi&) = delete;
    PrivateAvahi& operator=(const PrivateAvahi&) = delete;

    // Why the daemons are not answering, with their log; empty when they are.
    const std::string& problem() const { return problem_; }
    // A discovery over the private daemon.
    std::shared_ptr<AvahiDiscovery> discovery() const { return discovery_; }

private:
    std::vector<pid_t> daemons_;  // stopped in the reverse order
    std::shared_ptr<AvahiDiscovery> discovery_;
    std::string problem_;
};

}  // namespace tandrel::testing::PrivateNetwork
