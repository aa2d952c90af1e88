// A caller of the installed helper for the container test: run inside the container,
// it asks the helper at its installed socket as the application does and prints what
// came back. Built only with the tests and never installed.
//
//   TandrelHelperProbe mount            prints the folder, then each place read live
//                                       (and "and N more" for those not named), then
//                                       each place left out as "left out: PLACE"
//                                       (and "left out: N more"), then why each is left
//                                       out as "why: WHY: PLACE" (unread, snapshots or
//                                       places) and those counted by folder as
//                                       "counted: WHY: N: FOLDER"; the helper gives
//                                       the mount back as the probe ends
//   TandrelHelperProbe hold FILE        mounts as "mount" does, writes what that prints
//                                       into FILE (made whole at once), with the line
//                                       "view: /proc/PID/fd/N/." after the folder (where
//                                       root and the same user read the view it holds),
//                                       and stays, so that the mount has a holder and
//                                       its view is open, until FILE is removed; a
//                                       failure is written as "error: TEXT"
//   TandrelHelperProbe hoard FILE       for each line read on standard input, mounts,
//                                       keeps the view and a descriptor of its /home
//                                       open, gives the mount back and keeps them
//                                       still, then appends to FILE "kept N" (the views
//                                       it holds so far) or "refused: TEXT"; at the end
//                                       of its input it stays, every view still open,
//                                       until FILE is removed
//   TandrelHelperProbe flood N FILE     from N threads, connects again and again, each
//                                       time waiting until the helper closes the
//                                       connection, while FILE is there; then writes
//                                       to FILE.made how many connections were made
//                                       and the shortest time in milliseconds the
//                                       helper kept one open before closing it (-1
//                                       when it closed none)
//   TandrelHelperProbe burst N FILE     makes N connections at once, and again once the
//                                       helper has closed every one, while FILE is
//                                       there; then writes the count as "flood" does
//   TandrelHelperProbe held N FILE      keeps N connections open, each made again as
//                                       soon as the helper closes it, while FILE is
//                                       there; then writes the count as "flood" does
//
// Each kind of flood writes FILE.going once its connections are all made the first
// time, so that whoever started it knows it is under way.
//   TandrelHelperProbe unmount FOLDER   prints nothing once given back
//   TandrelHelperProbe version          prints the helper's version
//
// Exit status 0 when answered as asked, 1 with the reason on standard error otherwise.

#include "core/model/SnapshotMount.hpp"
#include "core/util/Clock.hpp"
#include "helper-protocol/HelperSocket.hpp"
#include "helper-protocol/SnapshotHelperClient.hpp"
#include "platform/files/FileDescriptor.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// A fresh mount, as the application asks for one, and every answer in it: the folder,
// then each place read live (and "and N more"), then each place left out as "left out:
// PLACE" (and "left out: N more"), then why and what was counted by folder, one a line.
// With `held`, the view is kept open in it and named on the line after the folder.
std::string mountedText(SnapshotHelperClient::Mounted* held = nullptr) {
    SnapshotHelperClient::Setup setup;
    setup.snapshotTool = [] {
        return LocalSnapshotTool::Outcome{SnapshotMount::snapshotName(Clock::system().now()), {}};
    };
    const auto mounted = SnapshotHelperClient(setup).mountFreshSnapshot();
    std::ostringstream text;
    text << mounted.folder << "\n";
    if (held) {
        *held = mounted;
        if (mounted.view)
            text << "view: /proc/" << ::getpid() << "/fd/" << mounted.view->get() << "/.\n";
    }
    for (const auto& place : mounted.readLive)
        text << place << "\n";
    if (mounted.readLiveUnnamed > 0) text << "and " << mounted.readLiveUnnamed << " more\n";
    constexpr const char* whys[] = {"unread", "snapshots", "places"};
    for (const auto& place : mounted.leftOut)
        text << "left out: " << place << "\n";
    if (mounted.leftOutUnnamed > 0) text << "left out: " << mounted.leftOutUnnamed << " more\n";
    for (std::size_t i = 0; i < mounted.leftOut.size(); ++i)
        text << "why: "
             << whys[static_cast<std::size_t>(i < mounted.leftOutWhy.size()
                                                  ? mounted.leftOutWhy[i]
                                                  : SnapshotHelperProtocol::LeftOutWhy::unread)]
             << ": " << mounted.leftOut[i] << "\n";
    for (const auto& counted : mounted.leftOutCounted)
        text << "counted: " << whys[static_cast<std::size_t>(counted.why)] << ": " << counted.places
             << ": " << counted.folder << "\n";
    return text.str();
}

// What a flood made: how many connections, and the shortest time the helper kept one
// of them open before it closed it.
class Flooded {
public:
    using Clock = std::chrono::steady_clock;

    // A connection to the installed helper, or nothing when none could be made in time.
    std::optional<HelperSocket> connectOnce() {
        try {
            // A deadline, so that no flooder still waits to be let in long after the flood
            // was called off.
            auto connection = HelperSocket::connect(SnapshotHelper::socketPath,
                                                    Clock::now() + std::chrono::seconds(2));
            ++made_;
            return connection;
        } catch (const HelperConnectionError&) {
            return std::nullopt;
        }
    }
    // The helper closed a connection made at `made`.
    void closed(Clock::time_point made) {
        const auto kept =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - made).count();
        const std::lock_guard guard(lock_);
        if (shortestKept_ < 0 || kept < shortestKept_) shortestKept_ = kept;
    }
    long made() const { return made_; }
    // "MADE SHORTEST", the shortest in milliseconds (-1 when the helper closed none).
    std::string told() const {
        const std::lock_guard guard(lock_);
        return std::to_string(made_) + " " + std::to_string(shortestKept_) + "\n";
    }

private:
    std::atomic<long> made_ = 0;
    mutable std::mutex lock_;
    long shortestKept_ = -1;
};

// Whole or not at all: whoever waits for the file reads it once it is there.
bool writeWhole(const std::string& file, const std::string& text) {
    std::ofstream(file + ".part") << text;
    return ::rename((file + ".part").c_str(), file.c_str()) == 0;
}

// `count` connections kept open until the helper closes them, made again all at once
// once every one is closed (`together`) or each as soon as it is, while `file` is there.
void burst(std::size_t count, bool together, const std::string& file, Flooded& flooded) {
    const auto flooding = [&] { return ::access(file.c_str(), F_OK) == 0; };
    std::vector<std::optional<HelperSocket>> open(count);
    std::vector<Flooded::Clock::time_point> made(count);
    bool told = false;
    while (flooding()) {
        for (std::size_t i = 0; i < count; ++i)
            if (!open[i]) {
                // Timed from before it is made: the helper may take it at once.
                made[i] = Flooded::Clock::now();
                open[i] = flooded.connectOnce();
            }
        if (!told) told = writeWhole(file + ".going", "");
        // Until every one is closed, or any one when each is made again alone.
        while (flooding()) {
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
                    flooded.closed(made[which[i]]);
                    open[which[i]].reset();
                }
            if (!together) break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    try {
        if (what == "mount") {
            std::cout << mountedText();
            return 0;
        }
        if (what == "hold" && argc > 2) {
            const std::string file = argv[2];
            std::string text;
            int status = 0;
            SnapshotHelperClient::Mounted held;
            try {
                text = mountedText(&held);
            } catch (const std::exception& error) {
                text = std::string("error: ") + error.what() + "\n";
                status = 1;
            }
            std::ofstream(file + ".new", std::ios::trunc) << text;
            if (std::rename((file + ".new").c_str(), file.c_str()) != 0) return 1;
            // Held for as long as the file is there; the test says when it is done.
            while (status == 0 && ::access(file.c_str(), F_OK) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return status;
        }
        if (what == "hoard" && argc > 2) {
            const std::string file = argv[2];
            std::vector<SnapshotHelperClient::Mounted> views;
            std::vector<FileDescriptor> homes;
            for (std::string line; std::getline(std::cin, line);) {
                std::string said;
                try {
                    SnapshotHelperClient::Mounted held;
                    mountedText(&held);
                    if (held.view) {
                        const int home =
                            ::openat(held.view->get(), "home", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                        if (home >= 0) homes.emplace_back(home);
                    }
                    const auto reply =
                        exchange(SnapshotHelperProtocol::Request::unmount(held.folder));
                    views.push_back(held);
                    said = reply.error ? "given back refused: " + *reply.error
                                       : "kept " + std::to_string(views.size());
                } catch (const std::exception& error) {
                    said = std::string("refused: ") + error.what();
                }
                std::ofstream(file, std::ios::app) << said << "\n";
            }
            while (::access(file.c_str(), F_OK) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return 0;
        }
        if (what == "flood" && argc > 3) {
            const int threads = std::stoi(argv[2]);
            const std::string file = argv[3];
            std::atomic<bool> flooding = true;
            Flooded flooded;
            std::vector<std::thread> flooders;
            for (int i = 0; i < threads; ++i)
                flooders.emplace_back([&] {
                    while (flooding) {
                        const auto made = Flooded::Clock::now();
                        const auto connection = flooded.connectOnce();
                        if (!connection) continue;
                        pollfd closed{connection->fd(), POLLIN, 0};
                        if (::poll(&closed, 1, 5000) > 0) flooded.closed(made);
                    }
                });
            while (flooded.made() < threads && ::access(file.c_str(), F_OK) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            writeWhole(file + ".going", "");
            while (::access(file.c_str(), F_OK) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            flooding = false;
            for (auto& flooder : flooders)
                flooder.join();
            return writeWhole(file + ".made", flooded.told()) ? 0 : 1;
        }
        if ((what == "burst" || what == "held") && argc > 3) {
            const std::string file = argv[3];
            Flooded flooded;
            burst(std::stoul(argv[2]), what == "burst", file, flooded);
            return writeWhole(file + ".made", flooded.told()) ? 0 : 1;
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
