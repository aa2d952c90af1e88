#include "helper-protocol/AnswerOnce.hpp"
#include "helper-protocol/HelperSocket.hpp"
#include "helper-protocol/SnapshotHelperProtocol.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

namespace tandrel::protocolTests {
namespace {

using SnapshotHelperProtocol::Reply;
using SnapshotHelperProtocol::Request;

TEST(SnapshotHelperProtocol, RequestsTravelByTheirNamesOnTheConnection) {
    const struct {
        Request request;
        std::string body;
    } cases[] = {
        {Request::mount("tandrel-2024-05-01-123456"),
         R"({"method":"mountWithSnapshot:reply:","snapshot":"tandrel-2024-05-01-123456","version":"4"})"},
        {Request::unmount("/run/x/A"),
         R"({"folder":"/run/x/A","method":"unmountWithFolder:reply:","version":"4"})"},
        {Request::version(), R"({"method":"versionWithReply:"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SnapshotHelperProtocol::encode(c.request), c.body);
        EXPECT_EQ(SnapshotHelperProtocol::decodeRequest(c.body), c.request) << c.body;
    }
    // What an application of the first version sent is read, with no version, so that
    // the helper can answer it with a sentence.
    EXPECT_EQ(SnapshotHelperProtocol::decodeRequest(
                  R"({"method":"unmountWithFolder:reply:","folder":"/f"})"),
              (Request{Request::Method::unmount, "/f", std::nullopt}));
}

TEST(SnapshotHelperProtocol, AnythingButAnExactRequestIsRefused) {
    for (
        const std::string body : {
            "",
            "null",
            "[]",
            "\"text\"",
            "{",
            "{}",
            R"({"method":"mountWithSnapshot:reply:"})",
            R"({"method":"mountWithSnapshot:reply:","snapshot":7})",
            R"({"method":"mountWithSnapshot:reply:","snapshot":null})",
            R"({"method":"mountWithSnapshot:reply:","folder":"x"})",
            R"({"method":"mountWithSnapshot:reply:","snapshot":"x","folder":"y"})",
            R"({"method":"unmountWithFolder:reply:","folder":["x"]})",
            R"({"method":"versionWithReply:","extra":1})",
            R"({"method":"versionWithReply:","version":"4"})",
            R"({"method":"mountWithSnapshot:reply:","snapshot":"x","version":2})",
            R"({"method":"mountWithSnapshot:reply:","snapshot":"x","version":"4","y":"z"})",
            R"({"method":"mount","snapshot":"x"})",
            R"({"method":"mountWithSnapshot:reply:","snapshot":"\u00ff"} trailing)",
            "{\"method\":\"unmountWithFolder:reply:\",\"folder\":\"\xff\"}",
            R"({"method":"versionWithReply:","x":[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]})",
            // The same key twice, whichever comes last.
            R"({"method":"mountWithSnapshot:reply:","snapshot":"x","snapshot":"y","version":"4"})",
            R"({"method":"unmountWithFolder:reply:","method":"mountWithSnapshot:reply:","snapshot":"x"})",
            R"({"method":"versionWithReply:","method":"versionWithReply:"})",
        })
        EXPECT_FALSE(SnapshotHelperProtocol::decodeRequest(body)) << body;
}

TEST(SnapshotHelperProtocol, RepliesKeepAbsentAndEmptyTextsApart) {
    const struct {
        std::string body;
        std::optional<Reply> reply;
    } cases[] = {
        {R"({"folder":"/f"})", Reply{"/f", std::nullopt, std::nullopt, {}}},
        {R"({"folder":"/f","live":["/boot","/home"]})",
         Reply{"/f", std::nullopt, std::nullopt, {"/boot", "/home"}}},
        {R"({"error":""})", Reply{std::nullopt, "", std::nullopt, {}}},
        {R"({})", Reply{}},
        {R"({"error":null,"other":5,"live":null})", Reply{}},
        {R"({"version":"1"})", Reply{std::nullopt, std::nullopt, "1", {}}},
        {R"({"folder":3})", std::nullopt},
        {R"({"folder":"/f","live":"/boot"})", std::nullopt},
        {R"({"folder":"/f","live":[["/boot"]]})", std::nullopt},
        {R"({"folder":"/f","live":[7]})", std::nullopt},
        {R"({"folder":"/f","live":["/a"],"moreLive":700})",
         Reply{"/f", std::nullopt, std::nullopt, {"/a"}, 700}},
        {R"({"folder":"/f","leftOut":["/home/a/x"],"moreLeftOut":2})",
         [] {
             Reply reply{"/f", std::nullopt, std::nullopt, {}};
             reply.leftOut = {"/home/a/x"};
             reply.moreLeftOut = 2;
             return reply;
         }()},
        {R"({"error":"no","refused":true})",
         [] {
             Reply reply{std::nullopt, "no", std::nullopt, {}};
             reply.refused = true;
             return reply;
         }()},
        // Why each is left out, and those counted by folder: a why not known (a later
        // helper's) or missing was not read, lists of unequal length are read as far as
        // they go together, and a list of another kind is refused.
        {R"({"folder":"/f","leftOut":["/a","/b","/c"],"leftOutWhy":["snapshots","places"],)"
         R"("moreLeftOut":12,"countedIn":["/home/bo/heap","/srv","/x"],)"
         R"("countedPlaces":[9,2],"countedWhy":["places","later"]})",
         [] {
             Reply reply{"/f", std::nullopt, std::nullopt, {}};
             reply.leftOut = {"/a", "/b", "/c"};
             reply.leftOutWhy = {SnapshotHelperProtocol::LeftOutWhy::pastSnapshots,
                                 SnapshotHelperProtocol::LeftOutWhy::pastPlaces};
             reply.moreLeftOut = 12;
             reply.leftOutCounted = {
                 {"/home/bo/heap", 9, SnapshotHelperProtocol::LeftOutWhy::pastPlaces},
                 {"/srv", 2, SnapshotHelperProtocol::LeftOutWhy::unread}};
             return reply;
         }()},
        {R"({"folder":"/f","leftOut":["/a"],"leftOutWhy":[3]})", std::nullopt},
        {R"({"folder":"/f","countedIn":["/a"],"countedPlaces":["9"]})", std::nullopt},
        {R"({"folder":"/f","countedIn":["/a"],"countedPlaces":[-1]})", std::nullopt},
        {R"({"error":"no","refused":"yes"})", std::nullopt},
        {R"({"folder":"/f","leftOut":"/home/a/x"})", std::nullopt},
        {R"({"folder":"/f","leftOut":[1]})", std::nullopt},
        {R"({"folder":"/f","moreLeftOut":-1})", std::nullopt},
        {R"({"folder":"/f","moreLive":-1})", std::nullopt},
        {R"({"folder":"/f","moreLive":"7"})", std::nullopt},
        {R"({"folder":"/f","folder":"/g"})", std::nullopt},
        {R"([])", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SnapshotHelperProtocol::decodeReply(c.body), c.reply) << c.body;
    const Reply withBadBytes{std::nullopt, std::string("tool said \xff"), std::nullopt, {}};
    const auto back =
        SnapshotHelperProtocol::decodeReply(SnapshotHelperProtocol::encode(withBadBytes));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->error, "tool said \xEF\xBF\xBD");
}

TEST(SnapshotHelperProtocol, AReplyNamesAsManyLivePlacesAsFitAndCountsTheRest) {
    Reply reply{"/run/tandrel-helper/snapshots/1000/A", std::nullopt, std::nullopt, {}};
    for (int i = 0; i < 1000; ++i)
        reply.live.push_back("/srv/many/" + std::string(60, 's') + std::to_string(i) + "\"");
    ASSERT_GT(SnapshotHelperProtocol::encode(reply).size(), 65536u);
    const Reply fitted = SnapshotHelperProtocol::fitted(reply);
    EXPECT_LE(SnapshotHelperProtocol::encode(fitted).size(), 65536u);
    EXPECT_EQ(fitted.live.size() + fitted.moreLive, 1000u);
    // No room left for one more.
    Reply fuller = fitted;
    fuller.live.push_back(reply.live[fitted.live.size()]);
    --fuller.moreLive;
    EXPECT_GT(SnapshotHelperProtocol::encode(fuller).size(), 65536u - 32u);
    // The shortest first, each kept in its place in the list.
    EXPECT_TRUE(std::includes(reply.live.begin(), reply.live.end(), fitted.live.begin(),
                              fitted.live.end(), [&](const std::string& a, const std::string& b) {
                                  return std::find(reply.live.begin(), reply.live.end(), a) <
                                         std::find(reply.live.begin(), reply.live.end(), b);
                              }));
    EXPECT_EQ(fitted.live.front(), reply.live.front());
    EXPECT_EQ(std::count_if(fitted.live.begin(), fitted.live.end(),
                            [](const std::string& place) { return place.size() == 72; }),
              10);
    EXPECT_EQ(SnapshotHelperProtocol::decodeReply(SnapshotHelperProtocol::encode(fitted)), fitted);
    // What was left out is named before what was read as it is.
    Reply both = reply;
    both.leftOut = {"/home/nina/closed\n", "/home/nina/other"};
    const Reply fittedBoth = SnapshotHelperProtocol::fitted(both);
    EXPECT_LE(SnapshotHelperProtocol::encode(fittedBoth).size(), 65536u);
    EXPECT_EQ(fittedBoth.leftOut, both.leftOut);
    EXPECT_EQ(fittedBoth.moreLeftOut, 0u);
    EXPECT_EQ(fittedBoth.live.size() + fittedBoth.moreLive, 1000u);
    EXPECT_EQ(SnapshotHelperProtocol::decodeReply(SnapshotHelperProtocol::encode(fittedBoth)),
              fittedBoth);
    // A reply that fits is left as it is; a tiny limit names nothing.
    reply.live.resize(3);
    EXPECT_EQ(SnapshotHelperProtocol::fitted(reply), reply);
    EXPECT_EQ(SnapshotHelperProtocol::fitted(reply, 80).moreLive, 3u);
}

// However many long places come before it, a short one is named, not only counted:
// bob's own VM-bob after his 4,100 subvolumes with names as long as a name may be.
TEST(SnapshotHelperProtocol, AShortPlaceAfterThousandsOfLongOnesIsNamed) {
    Reply reply{"/run/tandrel-helper/snapshots/1009/A", std::nullopt, std::nullopt, {}};
    for (int i = 0; i < 4100; ++i)
        reply.leftOut.push_back("/home/bob/Archive " + std::string(240, 'a') +
                                std::to_string(1000 + i));
    reply.leftOut.push_back("/home/bob/VM-bob");
    reply.live = reply.leftOut;
    const Reply fitted = SnapshotHelperProtocol::fitted(reply);
    EXPECT_LE(SnapshotHelperProtocol::encode(fitted).size(), 65536u);
    EXPECT_EQ(fitted.leftOut.size() + fitted.moreLeftOut, 4101u);
    EXPECT_GT(fitted.leftOut.size(), 200u);
    EXPECT_EQ(fitted.leftOut.back(), "/home/bob/VM-bob");
    EXPECT_EQ(fitted.live.size() + fitted.moreLive, 4101u);
}

// What is left out is named in the order the helper gives, each that does not fit
// passed over for the next, and the rest counted by the folder they lie in, within a
// quarter of the reply: names of 4,000 bytes of carol's first, which do not all fit,
// then alice's one place, then 100,000 places of one-byte names in bob's heap; and
// places in a thousand folders.
TEST(SnapshotHelperProtocol, PlacesLeftOutAreNamedInTheOrderGivenAndTheRestCountedByFolder) {
    using SnapshotHelperProtocol::LeftOutWhy;
    Reply reply{"/run/tandrel-helper/snapshots/1009/A", std::nullopt, std::nullopt, {}};
    const auto add = [&](const std::string& place, LeftOutWhy why) {
        reply.leftOut.push_back(place);
        reply.leftOutWhy.push_back(why);
    };
    for (int i = 0; i < 20; ++i)
        add("/home/carol/" + std::string(4000, static_cast<char>('a' + i)),
            LeftOutWhy::pastSnapshots);
    add("/home/alice/Divorce papers 2026", LeftOutWhy::pastSnapshots);
    for (int i = 0; i < 100000; ++i)
        add("/home/bob/heap/" + std::string(1, static_cast<char>('a' + i % 26)),
            LeftOutWhy::pastPlaces);
    reply.moreLeftOut = 7;  // counted by the walk already
    reply.leftOutCounted = {{"/home/bob/heap", 5, LeftOutWhy::pastPlaces}};
    const auto started = std::chrono::steady_clock::now();
    const Reply fitted = SnapshotHelperProtocol::fitted(reply);
    std::cout << "fitted 100,021 places in "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()
              << " s\n";
    EXPECT_LE(SnapshotHelperProtocol::encode(fitted).size(), 65536u);
    // In order: carol's long names while they fit, alice's after them, then bob's.
    ASSERT_GT(fitted.leftOut.size(), 40u);
    ASSERT_EQ(fitted.leftOutWhy.size(), fitted.leftOut.size());
    EXPECT_EQ(fitted.leftOut.front(), reply.leftOut.front());
    EXPECT_EQ(fitted.leftOutWhy.front(), LeftOutWhy::pastSnapshots);
    const auto alices =
        std::find(fitted.leftOut.begin(), fitted.leftOut.end(), "/home/alice/Divorce papers 2026");
    ASSERT_NE(alices, fitted.leftOut.end());
    EXPECT_EQ(fitted.leftOutWhy[static_cast<std::size_t>(alices - fitted.leftOut.begin())],
              LeftOutWhy::pastSnapshots);
    EXPECT_EQ(fitted.leftOutWhy.back(), LeftOutWhy::pastPlaces);
    EXPECT_EQ(fitted.leftOut.size() + fitted.moreLeftOut, 100021u + 7u);
    // Not all of carol's fit: hers past them are counted in her folder.
    EXPECT_NE(std::find(fitted.leftOutCounted.begin(), fitted.leftOutCounted.end(),
                        SnapshotHelperProtocol::Counted{
                            "/home/carol",
                            20u - static_cast<std::size_t>(alices - fitted.leftOut.begin()),
                            LeftOutWhy::pastSnapshots}),
              fitted.leftOutCounted.end());
    // Each left unnamed is counted in its folder, with why; those counted by the walk too.
    std::size_t counted = 0;
    for (const auto& each : fitted.leftOutCounted)
        counted += each.places;
    EXPECT_EQ(counted, fitted.moreLeftOut - 2u);  // 2 the walk found without a place
    ASSERT_FALSE(fitted.leftOutCounted.empty());
    EXPECT_EQ(fitted.leftOutCounted.front().folder, "/home/bob/heap");
    EXPECT_EQ(fitted.leftOutCounted.front().why, LeftOutWhy::pastPlaces);
    EXPECT_EQ(SnapshotHelperProtocol::decodeReply(SnapshotHelperProtocol::encode(fitted)), fitted);

    // Places in more folders than a reply counts in are counted where those lie.
    Reply spread{"/f", std::nullopt, std::nullopt, {}};
    for (int i = 0; i < 30000; ++i)
        spread.leftOut.push_back("/srv/" + std::to_string(i % 1000) + "/" + std::string(40, 'x') +
                                 std::to_string(i));
    spread.leftOutWhy.assign(spread.leftOut.size(), LeftOutWhy::pastPlaces);
    const Reply fittedSpread = SnapshotHelperProtocol::fitted(spread);
    EXPECT_LE(SnapshotHelperProtocol::encode(fittedSpread).size(), 65536u);
    ASSERT_EQ(fittedSpread.leftOutCounted.size(), 1u);
    EXPECT_EQ(fittedSpread.leftOutCounted.front().folder, "/srv");
    EXPECT_EQ(fittedSpread.leftOutCounted.front().places, fittedSpread.moreLeftOut);
}

// Places told by their lengths alone (plain ones) and those encoded to learn their size
// (with escapes or bytes that are not UTF-8) fill a reply alike, to where one more would
// not fit: a byte miscounted for each place would show in thousands of short ones.
TEST(SnapshotHelperProtocol, PlainAndEscapedPlacesFillAReplyToItsLastByte) {
    for (const std::string& tail :
         {std::string("plain"), std::string("tab\there"), std::string("not UTF-8 \xff")}) {
        Reply reply{"/run/tandrel-helper/snapshots/1009/A", std::nullopt, std::nullopt, {}};
        for (int i = 0; i < 20000; ++i)
            reply.leftOut.push_back("/home/bo/" +
                                    std::string(static_cast<std::size_t>(i % 40), 'd') +
                                    std::to_string(i) + tail);
        const auto started = std::chrono::steady_clock::now();
        const Reply fitted = SnapshotHelperProtocol::fitted(reply);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::cout << tail << ": fitted in " << seconds << " s\n";
        EXPECT_LE(SnapshotHelperProtocol::encode(fitted).size(), 65536u) << tail;
        EXPECT_EQ(fitted.leftOut.size() + fitted.moreLeftOut, 20000u) << tail;
        Reply fuller = fitted;
        fuller.leftOut.push_back(reply.leftOut[fitted.leftOut.size()]);
        --fuller.moreLeftOut;
        EXPECT_GT(SnapshotHelperProtocol::encode(fuller).size(), 65536u - 32u) << tail;
    }
}

// A connected pair of sockets.
std::pair<HelperSocket, HelperSocket> socketPair() {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    return {HelperSocket(ends[0]), HelperSocket(ends[1])};
}

TEST(HelperSocket, FramesArriveWholeAndOverlongOnesAreRefusedUnread) {
    auto [a, b] = socketPair();
    a.sendFrame("hello");
    EXPECT_EQ(b.receiveFrame(5), "hello");
    a.sendFrame("");
    EXPECT_EQ(b.receiveFrame(5), "");
    a.sendFrame("123456");
    EXPECT_THROW(b.receiveFrame(5), HelperConnectionError);

    auto [c, d] = socketPair();
    c.shutdown();
    EXPECT_THROW(d.receiveFrame(5), HelperConnectionError);

    // Nothing comes: the deadline ends the wait.
    auto [e, f] = socketPair();
    EXPECT_THROW(
        f.receiveFrame(5, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)),
        HelperConnectionError);

    const auto peer = f.peer();
    EXPECT_EQ(peer.uid, ::geteuid());
    EXPECT_EQ(peer.pid, ::getpid());
}

// The file an open descriptor stands for.
std::pair<dev_t, ino_t> fileOf(int fd) {
    struct stat status {};
    EXPECT_EQ(::fstat(fd, &status), 0);
    return {status.st_dev, status.st_ino};
}

TEST(HelperSocket, AFrameHandsOverOneOpenFolderAndNoMore) {
    const int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const FileDescriptor held(folder);
    auto [a, b] = socketPair();
    a.sendFrame("with a folder", std::nullopt, folder);
    FileDescriptor passed;
    EXPECT_EQ(b.receiveFrame(64, std::nullopt, &passed), "with a folder");
    ASSERT_TRUE(passed.isOpen());
    EXPECT_NE(passed.get(), folder);
    EXPECT_EQ(fileOf(passed.get()), fileOf(folder));
    EXPECT_TRUE(::fcntl(passed.get(), F_GETFD) & FD_CLOEXEC);

    // A frame without one hands over nothing.
    a.sendFrame("plain");
    FileDescriptor none;
    EXPECT_EQ(b.receiveFrame(64, std::nullopt, &none), "plain");
    EXPECT_FALSE(none.isOpen());

    // A sender that hands over many gets one kept and the rest closed.
    int three[3] = {folder, folder, folder};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof three)] = {};
    char frame[] = {0, 0, 0, 1, 'x'};
    iovec part{frame, sizeof frame};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof three);
    std::memcpy(CMSG_DATA(header), three, sizeof three);
    ASSERT_EQ(::sendmsg(a.fd(), &message, 0), static_cast<ssize_t>(sizeof frame));
    const int before = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(before);
    FileDescriptor one;
    EXPECT_EQ(b.receiveFrame(64, std::nullopt, &one), "x");
    EXPECT_TRUE(one.isOpen());
    // Nothing else is left open: the next descriptor made is the lowest free one again.
    const int after = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_TRUE(after == before || after == before + 1) << before << " then " << after;
    ::close(after);
}

TEST(AnswerOnce, TheFirstOfManyRacingAnswersIsTheOnlyOne) {
    for (int round = 0; round < 50; ++round) {
        auto [mine, theirs] = socketPair();
        detail::AnswerOnce<int> answer(mine);
        std::atomic<int> winners = 0;
        std::vector<std::thread> racers;
        for (int i = 0; i < 4; ++i)
            racers.emplace_back([&, i] {
                const bool first = i % 2 ? answer.finish(i)
                                         : answer.finish(std::make_exception_ptr(
                                               std::runtime_error(std::to_string(i))));
                if (first) winners++;
            });
        for (auto& racer : racers)
            racer.join();
        EXPECT_EQ(winners, 1);
        // The winner's result, whichever kind it was, reaches the caller; the
        // connection was invalidated, so the other end sees it closed.
        try {
            EXPECT_EQ(answer.answer().get() % 2, 1);
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::stoi(error.what()) % 2, 0);
        }
        EXPECT_THROW(theirs.receiveFrame(10), HelperConnectionError);
    }
}

}  // namespace
}  // namespace tandrel::protocolTests
