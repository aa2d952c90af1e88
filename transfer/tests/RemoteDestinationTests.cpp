/*
 * Tests a storage destination whose contents live at the far end of a link. Calls become requests,
 * each answered by a frame, and bodies longer than one part follow in further frames. Two helpers
 * play the far end on a thread of their own: one runs the real serving code over a destination,
 * the other replays prepared answers and records what was asked. Both end by closing the
 * connection, which frees the thread from its wait, and then joining it. Answers carry no mark of
 * their request, so several tests ask again afterwards to show that no frames were left over.
 */
#include "core/util/JSONCoding.hpp"
#include "platform/crypto/SHA256.hpp"
#include "storage/ForwardingDestination.hpp"
#include "storage/testing/InMemoryDestination.hpp"
#include "transfer/DestinationWire.hpp"
#include "transfer/NetworkLink.hpp"
#include "transfer/RemoteDestination.hpp"
#include "transfer/testing/MemoryTransport.hpp"
#include "transfer/tests/TestBytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

namespace tandrel::remoteDestinationTests {
namespace {

using DestinationWire::Request;
using DestinationWire::Response;
using testing::Bytes;
constexpr auto path = testing::repoPath;
using testing::counting;
using testing::fromText;
using testing::MemoryTransport;

// A serving end over an in-memory connection: the wire protocol against a memory
// destination (or `serving`), one request at a time, with bodies in parts of
// `partBytes`. An older serving end knows no digest field and never sees one.
class Served {
public:
    // A destination passed in is borrowed and must outlive this object, because the thread uses it
    // until the destructor. `storage` then stays unused.
    explicit Served(std::size_t partBytes, Destination* serving = nullptr, bool older = false) {
        const auto nearEnds = MemoryTransport::pair();
        auto near = nearEnds.first;
        auto far = nearEnds.second;
        near_ = near;
        far_ = far;
        remote =
            std::make_shared<RemoteDestination>(DestinationID(UUID::random()), near_, partBytes);
        Destination& destination = serving != nullptr ? *serving : storage;
        // Starts last, once the members it uses are set. Capturing `destination` by reference
        // binds to the object it names, so it stays valid after the constructor returns.
        server_ = std::thread([this, partBytes, &destination, older] {
            // The loop has no other way out than an exception, such as the one from a closed
            // connection. It must be caught here, as an exception leaving a thread ends the
            // program.
            try {
                for (;;) {
                    Frame frame = far_->receive();
                    if (older) {
                        // Dropping the digest here makes the real serving code behave like one
                        // that never learned of it; the body is passed on unchanged.
                        auto request = DestinationWire::request(frame);
                        request.digest.reset();
                        frame = DestinationWire::frame(request, std::move(frame.payload));
                    }
                    DestinationWire::serve(std::move(frame), *far_, destination, partBytes);
                }
            } catch (...) {
            }
        });
    }
    ~Served() {
        // Closing comes first: the thread is normally waiting in receive(), and joining it then
        // would wait forever.
        far_->close();
        server_.join();
    }
    std::size_t framesFromAsker() const { return near_->framesSent(); }

    InMemoryDestination storage;
    std::shared_ptr<RemoteDestination> remote;

private:
    std::shared_ptr<MemoryTransport> near_;
    std::shared_ptr<MemoryTransport> far_;
    std::thread server_;
};

TEST(RemoteDestination, LargeObjectsCrossInPartsBothWays) {
    Served served(1000);
    auto& remote = *served.remote;
    // One part, one part and a byte, several parts with a short last one.
    for (const std::size_t size : {1000u, 1001u, 3500u}) {
        const auto object = path({"packs", std::to_string(size)});
        auto writer = remote.openWrite(object);
        writer->write(counting(size / 2));
        // The second half goes on counting where the first stopped. For 3500 bytes it starts at
        // 1750, which is 214 as a byte, so the whole equals one counting(3500).
        writer->write(counting(size - size / 2, static_cast<std::uint8_t>(size / 2)));
        writer->commit();
        EXPECT_EQ(served.storage.read(object, std::nullopt), counting(size)) << size;
        EXPECT_EQ(remote.read(object, std::nullopt), counting(size)) << size;
    }
    // A range across part boundaries, and one within a part.
    EXPECT_EQ(remote.read(path({"packs", "3500"}), ByteRange{900, 3100}),
              counting(2200, static_cast<std::uint8_t>(900)));
    // The upper bound is not included: 10 to 20 is 10 bytes. In the range above, 900 to 3100 is
    // 2200 bytes, and its first has the value 900 mod 256 = 132.
    EXPECT_EQ(remote.read(path({"packs", "3500"}), ByteRange{10, 20}), counting(10, 10));
    // The link is still in step afterwards.
    EXPECT_EQ(remote.size(path({"packs", "1001"})), 1001);
    EXPECT_EQ(remote.list(path({"packs"})).size(), 3u);
}

// Keeps a different first byte than it was given, or cannot read anything back.
class FaultyStorage final : public ForwardingDestination {
public:
    enum class Fault { altersFirstByte, cannotReadBack };
    explicit FaultyStorage(Fault fault)
        : ForwardingDestination(std::make_shared<InMemoryDestination>()), fault_(fault) {}
    // The fault acts on reading only. Writes pass through unharmed, so the right bytes can still
    // be found in the underlying destination.
    void readInto(const RepoPath& path, std::optional<ByteRange> range,
                  std::vector<std::uint8_t>& into) override {
        if (fault_ == Fault::cannotReadBack) throw DestinationError::ioFailed(path, "unreadable");
        ForwardingDestination::readInto(path, range, into);
        // Flipping a bit always changes the byte, whatever it was.
        if (!into.empty()) into.front() ^= 1;
    }

private:
    Fault fault_;
};

TEST(RemoteDestination, AWriteIsCheckedWhereItIsStoredWhenTheOtherSideCan) {
    using Fault = FaultyStorage::Fault;
    struct Case {
        const char* name;
        std::size_t size;  // parts are 1000 bytes
        bool rightDigest;
        std::optional<Fault> fault;
        bool older;
        // notChecked means that no verdict came back, because reading failed or the other side did
        // not see the digest. It must not be taken for differs, which says that the digests were
        // compared and disagree.
        StoredCheck expected;
    };
    const std::vector<Case> cases = {
        {"empty", 0, true, {}, false, StoredCheck::matches},
        {"one part", 1000, true, {}, false, StoredCheck::matches},
        {"in parts", 3500, true, {}, false, StoredCheck::matches},
        {"wrong digest", 1000, false, {}, false, StoredCheck::differs},
        {"wrong digest, in parts", 3500, false, {}, false, StoredCheck::differs},
        {"kept altered", 1000, true, Fault::altersFirstByte, false, StoredCheck::differs},
        {"kept altered, in parts", 3500, true, Fault::altersFirstByte, false, StoredCheck::differs},
        {"cannot read back", 1000, true, Fault::cannotReadBack, false, StoredCheck::notChecked},
        {"older computer", 1000, true, {}, true, StoredCheck::notChecked},
        {"older computer, in parts", 3500, true, {}, true, StoredCheck::notChecked},
    };
    for (const auto& c : cases) {
        // Declared before `served`, so that it is destroyed after the thread using it has been
        // joined.
        std::optional<FaultyStorage> faulty;
        if (c.fault) faulty.emplace(*c.fault);
        Served served(1000, faulty ? &*faulty : nullptr, c.older);
        // What is kept, read past the fault.
        Destination& stored = faulty ? *faulty->underlying() : served.storage;
        const Bytes object = counting(c.size);
        auto digest = SHA256::hash(object);
        // One flipped bit is enough to make the digest wrong while the object stays as it is.
        if (!c.rightDigest) digest[0] ^= 1;
        const auto at = path({"packs", "p"});
        EXPECT_EQ(served.remote->writeChecked(at, object, digest), c.expected) << c.name;
        // Stored either way, as any write is; only the check differs.
        EXPECT_EQ(stored.read(at, std::nullopt), object) << c.name;
        EXPECT_EQ(served.remote->size(at), static_cast<std::int64_t>(c.size)) << c.name;
    }
}

TEST(RemoteDestination, AListingOfAnySizeArrivesWhole) {
    // A few thousand entries make a listing far longer than a message header; it
    // crosses in one body, or in many parts when the parts are small.
    for (const std::size_t partBytes : {std::size_t{1000}, Frame::maximumPayloadBytes}) {
        Served served(partBytes);
        std::vector<RepoPath> expected;
        for (int i = 0; i < 3000; ++i) {
            // Each name has at least 46 characters, so 3000 of them come to 138,000 bytes or more
            // before any JSON around them. With parts of 1000 bytes that is well over 100 frames.
            expected.push_back(path({"data", "pack-" + std::string(40, 'a') + std::to_string(i)}));
            served.storage.put(expected.back(), {});
        }
        const auto byName = [](const RepoPath& a, const RepoPath& b) {
            return a.components() < b.components();
        };
        std::sort(expected.begin(), expected.end(), byName);
        auto listed = served.remote->list(path({"data"}));
        std::sort(listed.begin(), listed.end(), byName);
        EXPECT_EQ(listed, expected) << partBytes;
        // The link is still in step, and a short listing is unchanged.
        EXPECT_EQ(served.remote->list(path({})), std::vector<RepoPath>{path({"data"})});
    }
}

TEST(RemoteDestination, ListingsThatFitStayInTheMessageAndLongOnesNeedAnAskerThatCollects) {
    const auto nearEnds = MemoryTransport::pair();
    auto near = nearEnds.first;
    auto far = nearEnds.second;
    InMemoryDestination storage;
    std::thread server([&, far = far] {
        try {
            for (;;)
                DestinationWire::serve(far->receive(), *far, storage, 1000);
        } catch (...) {
        }
    });
    // Sends the request as handwritten JSON, so that `inParts` can be left out as by an asker that
    // does not collect bodies.
    const auto ask = [&](const std::string& json) {
        near->send(Frame::withHeader(json));
        return near->receive();
    };
    storage.put(path({"a"}), {});
    const Frame small = ask(R"({"inParts":true,"kind":"list","path":[]})");
    EXPECT_EQ(small.headerText(), R"({"ok":true,"paths":[["a"]]})");
    EXPECT_TRUE(small.payload.empty());
    for (int i = 0; i < 3000; ++i)
        storage.put(path({"a", std::string(30, 'b') + std::to_string(i)}), {});
    // An asker that does not collect bodies is refused, not sent a cut listing.
    const Frame refused = ask(R"({"kind":"list","path":["a"]})");
    EXPECT_EQ(DestinationWire::response(refused).problem, "a listing longer than one message");
    const Frame first = ask(R"({"inParts":true,"kind":"list","path":["a"]})");
    const auto response = DestinationWire::response(first);
    // `length` counts the whole body, of which this frame holds the first part. The rest must be
    // collected before asking again, or its frames would be read as the next answer.
    ASSERT_TRUE(response.ok && response.length);
    EXPECT_FALSE(response.paths);
    auto body = first.payload;
    DestinationWire::receiveRest(*near, body, *response.length);
    EXPECT_EQ(DestinationWire::listingFromBody(body).size(), 3000u);
    // No JSON, no object, paths that are not a list, and a component that is not text.
    for (const char* bad : {"", "[]", R"({"paths":"a"})", R"({"paths":[[1]]})"})
        EXPECT_THROW(DestinationWire::listingFromBody(fromText(bad)), DecodingError) << bad;
    near->close();
    server.join();
}

TEST(RemoteDestination, RefusalsOfTheOtherSideReachTheCallerAndTheLinkGoesOn) {
    Served served(1000);
    auto& remote = *served.remote;
    try {
        remote.read(path({"missing"}), std::nullopt);
        FAIL();
    } catch (const RemoteDestination::Error& error) {
        EXPECT_EQ(error.kind(), RemoteDestination::Error::Kind::refused);
        EXPECT_STREQ(error.what(), R"(notFound("missing"))");
    }
    EXPECT_FALSE(remote.exists(path({"missing"})));
    EXPECT_EQ(remote.availability(), Availability::available());

    // A request that cannot fit a frame is refused before the link is touched.
    const std::size_t framesBefore = served.framesFromAsker();
    const auto tooLong = path({std::string(70'000, 'x')});
    try {
        remote.exists(tooLong);
        FAIL();
    } catch (const RemoteDestination::Error& error) {
        EXPECT_EQ(error.kind(), RemoteDestination::Error::Kind::tooLargeToSend);
        EXPECT_STREQ(error.what(),
                     "That request is too large to send to the other computer, so nothing "
                     "was sent.");
    }
    EXPECT_EQ(served.framesFromAsker(), framesBefore);
    auto writer = remote.openWrite(path({"after"}));
    writer->write(fromText("still works"));
    writer->commit();
    EXPECT_EQ(remote.read(path({"after"}), std::nullopt), fromText("still works"));
}

TEST(RemoteDestination, ConcurrentCallersEachGetTheirOwnAnswer) {
    // Sizes run from 1 to 2101 bytes, so with parts of 700 the objects from i = 3 on, at 901
    // bytes, need several frames. Those are the answers that would mix if calls could interleave
    // on the link.
    Served served(700);
    for (int i = 0; i < 8; ++i)
        served.storage.put(
            path({"f" + std::to_string(i)}),
            counting(static_cast<std::size_t>(300 * i + 1), static_cast<std::uint8_t>(i)));
    std::vector<std::future<bool>> callers;
    for (int i = 0; i < 8; ++i) {
        callers.push_back(std::async(std::launch::async, [&, i] {
            bool right = true;
            for (int round = 0; round < 20; ++round) {
                const auto object = path({"f" + std::to_string(i)});
                right &=
                    served.remote->read(object, std::nullopt) ==
                    counting(static_cast<std::size_t>(300 * i + 1), static_cast<std::uint8_t>(i));
                right &= served.remote->size(object) == 300 * i + 1;
            }
            return right;
        }));
    }
    for (auto& caller : callers)
        EXPECT_TRUE(caller.get());
}

// Answers each request with a prepared response and records the requests.
class Scripted {
public:
    // Answers are used up in order, whatever is asked. A request beyond the last one gets no
    // answer, so a test must list one for each request it causes.
    explicit Scripted(std::vector<Frame> answers) {
        const auto nearEnds = MemoryTransport::pair();
        auto near = nearEnds.first;
        auto far = nearEnds.second;
        near_ = near;
        far_ = far;
        remote = std::make_shared<RemoteDestination>(DestinationID(UUID::random()), near_);
        server_ = std::thread([this, answers = std::move(answers)] {
            try {
                for (const auto& answer : answers) {
                    // Recorded before the answer goes out, so a caller that has its answer finds
                    // its request in the list.
                    requests.push_back(DestinationWire::request(far_->receive()));
                    far_->send(answer);
                }
            } catch (...) {
            }
        });
    }
    ~Scripted() {
        far_->close();
        server_.join();
    }
    std::shared_ptr<RemoteDestination> remote;
    std::vector<Request> requests;

private:
    std::shared_ptr<MemoryTransport> near_;
    std::shared_ptr<MemoryTransport> far_;
    std::thread server_;
};

Frame answer(const std::string& json, Bytes payload = {}) {
    return Frame::withHeader(json, std::move(payload));
}

TEST(RemoteDestination, ReadsIncompleteAndOddAnswersAsThePartSays) {
    // The answers follow the order of the calls below: two removals, exists, size, list, two reads
    // and availability. Adding or moving a call shifts the answers after it.
    Scripted scripted({answer(R"({"ok":false})"), answer(R"({"ok":false,"problem":""})"),
                       answer(R"({"ok":true})"), answer(R"({"ok":true})"),
                       answer(R"({"ok":true,"paths":[["a"],["a",".."],[""],["b/c"],["d","e"]]})"),
                       answer(R"({"ok":true})", fromText("abc")), answer(R"({"ok":true})"),
                       answer(R"({"ok":false,"problem":"no"})")});
    auto& remote = *scripted.remote;
    const auto refusal = [&](auto call) -> std::optional<RemoteDestination::Error> {
        try {
            call();
        } catch (const RemoteDestination::Error& error) {
            return error;
        }
        return std::nullopt;
    };
    // A refusal with no reason and one with an empty reason stay different values.
    EXPECT_EQ(refusal([&] { remote.remove(path({"x"})); }),
              RemoteDestination::Error::refused(std::nullopt));
    EXPECT_EQ(RemoteDestination::Error::refused(std::nullopt).description(),
              "The computer refused, without saying why.");
    EXPECT_EQ(refusal([&] { remote.remove(path({"x"})); }), RemoteDestination::Error::refused(""));
    // The same bare answer is an error for exists, which needs a yes or no, but an unknown size
    // for size, which can return nullopt.
    EXPECT_EQ(refusal([&] { remote.exists(path({"x"})); }),
              RemoteDestination::Error::unexpectedReply());
    EXPECT_EQ(RemoteDestination::Error::unexpectedReply().description(),
              "The computer replied with something this version did not expect.");
    EXPECT_EQ(remote.size(path({"x"})), std::nullopt);
    // Entries that do not form a valid path are dropped one by one: `..`, an empty component and
    // one holding a slash go, and the other two are kept.
    EXPECT_EQ(remote.list(path({})), (std::vector<RepoPath>{path({"a"}), path({"d", "e"})}));
    EXPECT_EQ(remote.read(path({"x"}), std::nullopt), fromText("abc"));
    EXPECT_TRUE(remote.read(path({"x"}), ByteRange{0, 0}).empty());
    // Any failure of "freeSpace" reads as a computer that is not answering.
    EXPECT_EQ(remote.availability(), Availability::unreachable("The computer is not answering."));

    ASSERT_EQ(scripted.requests.size(), 8u);
    EXPECT_FALSE(scripted.requests[5].lower || scripted.requests[5].upper);
    // An empty range is still asked for with both bounds. Leaving them out, as a whole read does,
    // would ask for everything.
    EXPECT_EQ(scripted.requests[6].lower, 0);
    EXPECT_EQ(scripted.requests[6].upper, 0);
    EXPECT_EQ(scripted.requests[7].kind, "freeSpace");
    EXPECT_FALSE(scripted.requests[7].path);
}

TEST(RemoteDestination, AFinishedWriterSendsNothingMore) {
    // The script has a single answer, meant for the failing commit. Opening, writing and
    // cancelling must therefore send nothing, or they would use it up.
    Scripted scripted({answer(R"({"ok":false,"problem":"disk full"})")});
    auto& remote = *scripted.remote;
    const auto writeFailure = [](auto call) -> std::string {
        try {
            call();
        } catch (const DestinationError& error) {
            return error.underlying();
        }
        return {};
    };
    auto cancelled = remote.openWrite(path({"c"}));
    cancelled->cancel();
    EXPECT_EQ(writeFailure([&] { cancelled->write(fromText("x")); }), "write after commit");
    EXPECT_EQ(writeFailure([&] { cancelled->commit(); }), "commit called twice");

    auto failing = remote.openWrite(path({"f"}));
    failing->write(fromText("x"));
    // A failed commit finishes the writer as well, so trying again needs a new writer, not a
    // second commit.
    EXPECT_THROW(failing->commit(), RemoteDestination::Error);
    EXPECT_EQ(writeFailure([&] { failing->commit(); }), "commit called twice");
    EXPECT_EQ(scripted.requests.size(), 1u);
}

}  // namespace
}  // namespace tandrel::remoteDestinationTests
