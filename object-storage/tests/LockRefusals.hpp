#pragma once
// A server that refuses this account the writer lock, through a filter in front of a
// real server: its reading (GET and HEAD), its description (HEAD and PROPFIND), every
// request about it, or its reading answered 404 while it is there. Once told
// "check that the location is connected", or asked to rename a file that was not there;
// each refused claim left its record, and moved what stood there aside every five
// minutes. Now every refusal names the server's answer and its permissions, nothing
// piles up, and once the server gives the lock out again the next claim goes ahead.

#include "core/model/RepositoryJSON.hpp"
#include "object-storage/tests/CuttingProxy.hpp"
#include "repository/store/WriterLock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

namespace tandrel::testing {

enum class LockFault { readingRefused, describingRefused, everythingRefused, readsLost };

inline const char* name(LockFault fault) {
    switch (fault) {
        case LockFault::readingRefused:
            return "reading refused";
        case LockFault::describingRefused:
            return "describing refused";
        case LockFault::everythingRefused:
            return "everything refused";
        case LockFault::readsLost:
            return "reads lost";
    }
    return "";
}

// What the filter answers in the server's place to `method` on `target`.
inline std::optional<std::string> lockFaultAnswer(LockFault fault, const std::string& method,
                                                  const std::string& target) {
    if (!target.ends_with("/writing.lock")) return std::nullopt;
    const bool refused =
        fault == LockFault::everythingRefused ||
        (fault == LockFault::readingRefused && (method == "GET" || method == "HEAD")) ||
        (fault == LockFault::describingRefused && (method == "HEAD" || method == "PROPFIND"));
    const bool lost = fault == LockFault::readsLost && method == "GET";
    if (!refused && !lost) return std::nullopt;
    const std::string body =
        refused ? "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>"
                : "<Error><Code>NoSuchKey</Code><Message>Not there</Message></Error>";
    return std::string(refused ? "HTTP/1.1 403 Forbidden" : "HTTP/1.1 404 Not Found") +
           "\r\nContent-Type: application/xml\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + (method == "HEAD" ? "" : body);
}

// `direct` reaches a fresh place on the server; `throughProxy` makes a destination of
// the same place reached through the given endpoint; `renames` tells whether the server
// can set a file aside under another name (WebDAV) or not (an object store).
inline void expectARefusedLockIsNamedAndLeavesNothing(
    const std::shared_ptr<Destination>& direct, int serverPort,
    const std::function<std::shared_ptr<Destination>(const std::string& endpoint)>& throughProxy,
    bool renames) {
    using Verdict = RepositoryLock::Verdict;
    using Kind = Verdict::Kind;
    const RepoPath lock = *RepoPath::make({"writing.lock"});
    const Date now(800'000'000);
    const std::string theirs = RepositoryJSON::encoder(false).encode(RepositoryLock{
        "Studio", DeviceID(DeviceID::Bytes{9}).hex(), now, now, std::string("feed")});
    const auto entries = [&] {
        std::vector<std::string> names;
        for (const RepoPath& entry : direct->list(RepoPath()))
            names.push_back(entry.description());
        std::ranges::sort(names);
        return names;
    };
    const auto saysTheServersRefusal = [](const Verdict& verdict, const std::string& answer) {
        const std::string said = verdict.sentence().value_or("");
        EXPECT_EQ(verdict.kind(), Kind::refusedByServer) << said;
        EXPECT_NE(said.find(answer), std::string::npos) << said;
        EXPECT_NE(said.find("the server's permissions for this account"), std::string::npos)
            << said;
        for (const char* wrong : {"connected", "not full", "read only", "rename or remove"})
            EXPECT_EQ(said.find(wrong), std::string::npos) << said;
    };

    CuttingProxy proxy(serverPort, 0);
    std::mutex counting;
    std::map<std::string, int> requests;
    for (const LockFault fault : {LockFault::readingRefused, LockFault::describingRefused,
                                  LockFault::everythingRefused, LockFault::readsLost}) {
        for (const bool recordThere : {false, true}) {
            const std::string label =
                std::string(name(fault)) + (recordThere ? ", a record there" : ", nothing there");
            SCOPED_TRACE(label);
            for (const RepoPath& entry : direct->list(RepoPath()))
                if (entry.description().starts_with("writing.lock")) direct->remove(entry);
            if (recordThere) {
                auto writer = direct->openWrite(lock);
                writer->write(
                    std::span(reinterpret_cast<const std::uint8_t*>(theirs.data()), theirs.size()));
                writer->commit();
            }
            const std::vector<std::string> standing = entries();
            {
                const std::lock_guard hold(counting);
                requests.clear();
            }
            proxy.answerInstead([&, fault](const std::string& method, const std::string& target) {
                {
                    const std::lock_guard hold(counting);
                    if (target.ends_with("/writing.lock")) ++requests[method];
                    if (target.find("/writing.lock.set-aside-") != std::string::npos)
                        ++requests[method + " back"];
                }
                return lockFaultAnswer(fault, method, target);
            });
            // Two computers, each with its own clock moved by hand.
            double elapsed = 5000;
            WriterLock::Timing timing{RepositoryLock::staleAfter, RepositoryLock::heartbeatEvery,
                                      [&elapsed] { return elapsed; }, false};
            const auto one = throughProxy(proxy.endpoint());
            const auto other = throughProxy(proxy.endpoint());
            WriterLock first{*one, lock, DeviceID(DeviceID::Bytes{1}), std::nullopt, timing};
            WriterLock second{*other, lock, DeviceID(DeviceID::Bytes{2}), std::nullopt, timing};

            if (fault == LockFault::describingRefused) {
                // Given out all the same: read as any other.
                const Verdict verdict = first.claim("Laptop", now);
                if (recordThere) {
                    EXPECT_EQ(verdict.kind(), Kind::heldBy) << verdict.sentence().value_or("");
                } else {
                    EXPECT_EQ(verdict, Verdict::free()) << verdict.sentence().value_or("");
                    first.release();
                }
                EXPECT_EQ(entries(), standing);
                continue;
            }

            const std::string answer = fault == LockFault::readsLost ? "HTTP 404" : "HTTP 403";
            // What stands there is watched first where the server still shows it: a WebDAV
            // server describes it apart from its reading (PROPFIND), an object store only
            // by the HEAD it refuses with the reading.
            const bool shown =
                fault == LockFault::readsLost || (fault == LockFault::readingRefused && renames);
            const bool watched = recordThere && shown;
            // Four rounds, each more than the stale time after the one before.
            for (int round = 0; round < 4; ++round) {
                for (WriterLock* computer : {&first, &second}) {
                    const Verdict verdict = computer->claim("Laptop", now);
                    const std::string said = verdict.sentence().value_or("");
                    if (watched && round == 0) {
                        EXPECT_EQ(verdict.kind(), Kind::cannotRead) << said;
                        EXPECT_NE(said.find(answer), std::string::npos) << said;
                    } else if (watched && !renames) {
                        // An object store cannot set it aside; its sentence still names
                        // the server's answer.
                        EXPECT_EQ(verdict.kind(), Kind::notSetAside) << said;
                        EXPECT_NE(said.find(answer), std::string::npos) << said;
                    } else if (watched && round < 3 && verdict.kind() == Kind::cannotRead) {
                        // The other computer's watch began again on the record put back,
                        // where the server shows it changed by its moves.
                        EXPECT_NE(said.find(answer), std::string::npos) << said;
                    } else {
                        saysTheServersRefusal(verdict, answer);
                    }
                    EXPECT_FALSE(computer->holds());
                    EXPECT_EQ(entries(), standing) << "round " << round;
                }
                elapsed += RepositoryLock::staleAfter + 1;
            }
            {
                // Each computer set it aside at most once to try the place, and put it back;
                // a server that refuses its own tag (Apache) is asked twice for that one
                // move: under the tag, then once checked.
                const std::lock_guard hold(counting);
                EXPECT_LE(requests["MOVE back"], watched && renames ? 2 : 0);
                EXPECT_LE(requests["MOVE"], 2 * requests["MOVE back"]);
            }

            proxy.answerInstead({});
            const Verdict mended = first.claim("Laptop", now);
            const std::string said = mended.sentence().value_or("");
            if (!recordThere) {
                EXPECT_EQ(mended, Verdict::free()) << said;
            } else if (!watched) {
                // Nothing was seen of it: whoever wrote it may still be writing.
                EXPECT_EQ(mended.kind(), Kind::heldBy) << said;
            } else {
                // Watched standing all along.
                EXPECT_EQ(mended.kind(), Kind::takenOver) << said;
            }
            if (mended.mayWrite()) {
                const std::vector<std::uint8_t> stored = direct->read(lock, std::nullopt);
                EXPECT_EQ(
                    RepositoryJSON::decoder().decode<RepositoryLock>(std::span(stored)).deviceID,
                    DeviceID(DeviceID::Bytes{1}).hex());
                first.release();
            }
            EXPECT_FALSE(std::ranges::any_of(entries(), [](const std::string& entry) {
                return entry.starts_with("writing.lock.set-aside-");
            }));
        }
    }
    proxy.answerInstead({});
}

}  // namespace tandrel::testing
