// A member's request beside floods of connections that an outsider or another member
// can make: bursts of connections held open, threads reconnecting, both at once. The
// helper's test entry as a child process, with a recording kernel.

#include "helper-protocol/HelperSocket.hpp"
#include "helper/Helper.hpp"
#include "helper/HelperServer.hpp"
#include "helper/tests/HelperTestSupport.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tandrel::membersFirstTests {
namespace {

using namespace std::chrono_literals;
using namespace tandrel::testing;
using Request = SnapshotHelperProtocol::Request;
using Reply = SnapshotHelperProtocol::Reply;

using Clock = std::chrono::steady_clock;
const std::string validName = "tandrel-2024-05-01-123456";
// Another member, who says nothing on the connections she makes.
constexpr uid_t otherMember = 62100;

// Connections made as one account or another, each kept open until the helper closes
// it, until this goes. Counts the connections made, so that a flood that never came is
// told from one the helper shrugged off, and times the shortest the helper kept one
// open before closing it.
class Flood {
public:
    explicit Flood(std::string socket) : socket_(std::move(socket)) {}
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;
    ~Flood() { stop(); }

    // `count` connections of `user` made at once; made again all at once once the
    // helper has closed every one (`together`), or each as soon as it is closed (held).
    void burst(uid_t user, std::size_t count, bool together) {
        threads_.emplace_back([this, user, count, together] {
            asUser(user, {}, [&] {
                std::vector<std::optional<HelperSocket>> open(count);
                std::vector<Clock::time_point> made(count);
                while (flooding_) {
                    for (std::size_t i = 0; i < count; ++i)
                        if (!open[i]) {
                            // Timed from before it is made: the helper may take it at once.
                            made[i] = Clock::now();
                            open[i] = connectOnce();
                        }
                    // Until every one is closed, or any one when each is made again alone.
                    while (flooding_) {
                        std::vector<pollfd> watched;
                        std::vector<std::size_t> which;
                        for (std::size_t i = 0; i < open.size(); ++i)
                            if (open[i]) {
                                watched.push_back(pollfd{open[i]->fd(), POLLIN, 0});
                                which.push_back(i);
                            }
                        if (watched.empty()) break;
                        if (::poll(watched.data(), watched.size(), 100) <= 0) continue;
                        for (std::size_t i = 0; i < watched.size(); ++i)
                            if (watched[i].revents != 0) {
                                closedAfter(Clock::now() - made[which[i]]);
                                open[which[i]].reset();
                            }
                        if (!together) break;
                    }
                }
                return 0;
            });
        });
    }

    // `threads` threads of `user`, each connecting again as soon as the helper closes
    // its connection, saying nothing on it.
    void reconnecting(uid_t user, int threads) {
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this, user] {
                asUser(user, {}, [&] {
                    while (flooding_) {
                        const auto made = Clock::now();
                        const auto connection = connectOnce();
                        if (!connection) continue;
                        pollfd closed{connection->fd(), POLLIN, 0};
                        while (flooding_ && ::poll(&closed, 1, 100) == 0) {
                        }
                        if (closed.revents != 0) closedAfter(Clock::now() - made);
                    }
                    return 0;
                });
            });
    }

    std::size_t made() const { return made_; }
    // The shortest time the helper kept one of these connections open before it closed
    // it (none closed yet: the longest time there is).
    Clock::duration shortestKept() const {
        const std::lock_guard guard(lock_);
        return shortestKept_;
    }

    void stop() {
        flooding_ = false;
        for (auto& thread : threads_)
            thread.join();
        threads_.clear();
    }

private:
    void closedAfter(Clock::duration kept) {
        const std::lock_guard guard(lock_);
        shortestKept_ = std::min(shortestKept_, kept);
    }

    std::optional<HelperSocket> connectOnce() {
        try {
            // Bounded, so that the flood ends soon once called off.
            auto connection = HelperSocket::connect(socket_, std::chrono::steady_clock::now() + 1s);
            ++made_;
            return connection;
        } catch (const HelperConnectionError&) {
            return std::nullopt;
        }
    }

    std::string socket_;
    std::atomic<bool> flooding_ = true;
    std::atomic<std::size_t> made_ = 0;
    mutable std::mutex lock_;
    Clock::duration shortestKept_ = Clock::duration::max();
    std::vector<std::thread> threads_;
};

struct FloodCase {
    const char* what;
    std::size_t burst;       // an outsider's connections made at once
    bool burstTogether;      // made again all at once, or each as it is closed (held)
    int outsiderThreads;     // an outsider's threads reconnecting
    int otherMemberThreads;  // another member's threads reconnecting without a word
};

// A member's mount beside each flood takes at most a second longer than her fastest
// alone: every connection waiting is taken and judged at once, members' answered
// before anything else is done with the others', and no number of connections held
// stops the helper from taking the next. Every connection it refuses, or closes as
// silent, it keeps a while first, so that a flood of connections made again as soon as
// they are closed makes few and takes little of the machine.
TEST(MembersFirst, AMembersRequestIsAnsweredWithinASecondOfItsTimeAloneBesideAnyFlood) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as other users needs root";
    ScratchPlaces places;
    ServerOptions options;
    options.allowedUsers = {::geteuid(), otherMember};
    // Each refusal takes a turn of the machine, as on two cores kept busy by other work
    // (where hundreds of outsiders' connections ahead of a member's cost her seconds
    // when each waited for the one before it to be refused).
    options.pauseAtRefusal = 5ms;
    TestServer server(places, options);
    ASSERT_EQ(::chmod(places.socket.c_str(), 0666), 0);
    // The member's mount and its give-back, start to end, in seconds.
    const auto timedMount = [&] {
        const auto started = std::chrono::steady_clock::now();
        const auto reply = ask(places.socket, Request::mount(validName));
        EXPECT_TRUE(reply && reply->folder) << (reply ? reply->error.value_or("") : "no reply");
        if (reply && reply->folder) {
            EXPECT_EQ(ask(places.socket, Request::unmount(*reply->folder)), Reply{});
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    double alone = timedMount();
    for (int i = 0; i < 2; ++i)
        alone = std::min(alone, timedMount());

    const FloodCase floods[] = {
        {"an outsider re-opening 600 connections at once while 64 threads reconnect", 600, true, 64,
         0},
        {"another member's 128 reconnecting threads beside an outsider's 600 held connections", 600,
         false, 0, 128},
    };
    for (const FloodCase& c : floods) {
        SCOPED_TRACE(c.what);
        Flood flood(places.socket);
        flood.burst(ordinaryID, c.burst, c.burstTogether);
        flood.reconnecting(ordinaryID, c.outsiderThreads);
        flood.reconnecting(otherMember, c.otherMemberThreads);
        // Under way: every connection of the flood made, and made again once the helper
        // closed it. Bounded against a hang only.
        const std::size_t inFlight = c.burst + static_cast<std::size_t>(c.outsiderThreads) +
                                     static_cast<std::size_t>(c.otherMemberThreads);
        const auto hangBound = std::chrono::steady_clock::now() + 120s;
        while (flood.made() < 2 * inFlight && std::chrono::steady_clock::now() < hangBound)
            std::this_thread::sleep_for(10ms);
        ASSERT_GE(flood.made(), 2 * inFlight) << "the flood never came";
        // The middle of three: one stall of a machine that other tests keep busy is the
        // machine's, while a member held up behind the flood is held up each time.
        std::array<double, 3> times{};
        for (double& time : times)
            time = timedMount();
        std::sort(times.begin(), times.end());
        const double beside = times[1];
        flood.stop();
        std::cout << "a member's mount took " << alone << " s alone and " << times[0] << ", "
                  << times[1] << " and " << times[2] << " s beside " << c.what << " ("
                  << flood.made() << " connections)\n";
        EXPECT_LT(beside, alone + 1.0);
        EXPECT_GE(flood.shortestKept(), HelperServer::refusedHeldFor);
    }
}

}  // namespace
}  // namespace tandrel::membersFirstTests
