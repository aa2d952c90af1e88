/*
 * Tests both halves of DestinationWire: serve(), which answers a decoded request against a
 * destination, and the conversion of requests and responses to and from JSON frame headers. For
 * serve(), requests start as JSON text, pass through parsed() and go in with a separate payload;
 * the destination is a Spy over an in-memory store. The first test covers refusals, the second the
 * answers to each kind of request, the third the exact text on the wire and what decoding rejects.
 */
#include "core/util/Hex.hpp"
#include "core/util/JSONCoding.hpp"
#include "platform/crypto/SHA256.hpp"
#include "storage/ForwardingDestination.hpp"
#include "storage/testing/InMemoryDestination.hpp"
#include "transfer/DestinationWire.hpp"
#include "transfer/tests/TestBytes.hpp"

#include <gtest/gtest.h>

namespace tandrel::destinationWireTests {
namespace {

using DestinationWire::Request;
using DestinationWire::Response;
using testing::Bytes;
constexpr auto path = testing::repoPath;
using testing::counting;
using testing::fromText;

// Counts the calls that reach the destination and the largest read it was asked for.
class Spy final : public ForwardingDestination {
public:
    Spy() : ForwardingDestination(std::make_shared<InMemoryDestination>()) {}
    // The cast holds because the constructor installs an InMemoryDestination. Tests prepare and
    // inspect the store through this reference, which goes round the overrides and so leaves the
    // counters alone.
    InMemoryDestination& memory() { return static_cast<InMemoryDestination&>(*underlying()); }

    bool exists(const RepoPath& path) override {
        ++calls;
        return ForwardingDestination::exists(path);
    }
    std::optional<std::int64_t> size(const RepoPath& of) override {
        ++calls;
        return ForwardingDestination::size(of);
    }
    void readInto(const RepoPath& path, std::optional<ByteRange> range,
                  std::vector<std::uint8_t>& into) override {
        ++calls;
        ++reads;
        ForwardingDestination::readInto(path, range, into);
    }
    std::vector<RepoPath> list(const RepoPath& path) override {
        ++calls;
        return ForwardingDestination::list(path);
    }
    std::unique_ptr<DurableWriter> openWrite(const RepoPath& path) override {
        ++calls;
        return ForwardingDestination::openWrite(path);
    }
    int calls = 0;
    // Counts readInto() calls alone, so a test can allow a size query yet still show that nothing
    // was read.
    int reads = 0;
};

Request parsed(const std::string& json) {
    return DestinationWire::request(Frame::withHeader(json));
}

TEST(DestinationWire, RefusesWhatItWillNotServeBeforeTheDestinationIsAsked) {
    struct Case {
        std::string json;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {R"({"kind":"exists"})", "a path this end will not accept"},
        {R"({"kind":"exists","path":null})", "a path this end will not accept"},
        {R"({"kind":"read","path":["a",".."]})", "a path this end will not accept"},
        {R"({"kind":"read","path":["."]})", "a path this end will not accept"},
        {R"({"kind":"list","path":["a",""]})", "a path this end will not accept"},
        {R"({"kind":"remove","path":["a/b"]})", "a path this end will not accept"},
        {std::string(R"({"kind":"size","path":["a\u0000b"]})"), "a path this end will not accept"},
        // The path is judged before the range.
        {R"({"kind":"read","path":[".."],"lower":10,"upper":4})",
         "a path this end will not accept"},
        {R"({"kind":"read","path":["f"],"lower":10,"upper":4})",
         "a range that ends before it starts"},
        {R"({"kind":"read","path":["f"],"lower":-1,"upper":4})",
         "a range that ends before it starts"},
        {R"({"kind":"Exists","path":["f"]})",
         "a request this computer does not understand: "
         "Exists"},
        {R"({"kind":"rename","path":["f"]})",
         "a request this computer does not understand: "
         "rename"},
        // Longer than one frame: refused before anything is read or allocated.
        {R"({"kind":"read","path":["f"],"lower":0,"upper":1001})", "a range longer than one frame"},
    };
    for (const auto& c : cases) {
        Spy destination;
        const auto answer = DestinationWire::serve(parsed(c.json), {}, destination, 1000);
        EXPECT_FALSE(answer.response.ok) << c.json;
        EXPECT_EQ(answer.response.problem, c.problem) << c.json;
        // Checks that the optional fields are absent, not that their values are false: exists set
        // to false would fail here too.
        EXPECT_FALSE(answer.response.exists || answer.response.size || answer.response.paths);
        EXPECT_TRUE(answer.payload.empty());
        EXPECT_EQ(destination.calls, 0) << c.json;
    }
}

TEST(DestinationWire, AnswersEachKindAgainstTheDestination) {
    Spy destination;
    destination.memory().put(path({"data", "f"}), counting(20));
    destination.memory().put(path({"data", "g"}), {});
    const auto serve = [&](const std::string& json, Bytes payload = {}) {
        return DestinationWire::serve(parsed(json), payload, destination);
    };

    // Fields the decoder does not know are ignored, so a request may carry more than this end
    // understands.
    auto answer = serve(R"({"kind":"exists","path":["data","f"],"unknown":[1,2]})");
    EXPECT_TRUE(answer.response.ok);
    EXPECT_EQ(answer.response.exists, true);
    answer = serve(R"({"kind":"exists","path":["nothing"]})");
    EXPECT_TRUE(answer.response.ok);
    EXPECT_EQ(answer.response.exists, false);

    answer = serve(R"({"kind":"size","path":["data","f"]})");
    EXPECT_EQ(answer.response.size, 20);
    // A missing object is a normal answer for size, ok without a size, while read reports it as
    // notFound.
    answer = serve(R"({"kind":"size","path":["nothing"]})");
    EXPECT_TRUE(answer.response.ok);
    EXPECT_FALSE(answer.response.size);

    // A range with one end missing reads the whole object; lower equal to upper is empty.
    EXPECT_EQ(serve(R"({"kind":"read","path":["data","f"]})").payload, counting(20));
    EXPECT_EQ(serve(R"({"kind":"read","path":["data","f"],"lower":4})").payload, counting(20));
    // On its own a negative lower is ignored; together with an upper of 4 it was refused in the
    // test above.
    EXPECT_EQ(serve(R"({"kind":"read","path":["data","f"],"lower":-1})").payload, counting(20));
    // upper is exclusive: 4 to 7 gives the three bytes at offsets 4, 5 and 6.
    EXPECT_EQ(serve(R"({"kind":"read","path":["data","f"],"lower":4,"upper":7})").payload,
              counting(3, 4));
    answer = serve(R"({"kind":"read","path":["data","f"],"lower":4,"upper":4})");
    EXPECT_TRUE(answer.response.ok);
    EXPECT_TRUE(answer.payload.empty());
    EXPECT_TRUE(serve(R"({"kind":"read","path":["data","g"]})").response.ok);

    // A range past the end is refused without reading (and so without allocating).
    const int readsBefore = destination.reads;
    // The object has 20 bytes, so of the 30 asked for from offset 10 only 10 exist.
    answer = serve(R"({"kind":"read","path":["data","f"],"lower":10,"upper":40})");
    EXPECT_EQ(answer.response.problem, R"(shortRead("data/f", expected: 30, got: 10))");
    EXPECT_EQ(destination.reads, readsBefore);
    answer = serve(R"({"kind":"read","path":["data","missing"]})");
    EXPECT_EQ(answer.response.problem, R"(notFound("data/missing"))");

    EXPECT_TRUE(serve(R"({"kind":"write","path":["data","h"]})", fromText("hello")).response.ok);
    EXPECT_EQ(destination.memory().read(path({"data", "h"}), std::nullopt), fromText("hello"));
    EXPECT_TRUE(serve(R"({"kind":"write","path":["data","empty"]})").response.ok);
    EXPECT_EQ(destination.memory().size(path({"data", "empty"})), 0);
    // A write with its digest is read back and compared; one whose digest cannot be
    // read is stored unchecked, as is one without.
    const std::string helloDigest = Hex::encode(SHA256::hash(fromText("hello")));
    struct DigestCase {
        std::string digest;
        // Three outcomes: true or false once compared, no value when the digest could not be used.
        std::optional<bool> matches;
    };
    // 64 zeros are a well-formed digest that differs. Dropping two characters from the real one
    // leaves 62, still hex but 31 bytes where SHA-256 has 32, so it counts as unreadable.
    for (const auto& c : std::vector<DigestCase>{{helloDigest, true},
                                                 {std::string(64, '0'), false},
                                                 {"not hex", std::nullopt},
                                                 {helloDigest.substr(2), std::nullopt}}) {
        answer = serve(R"({"kind":"write","path":["data","c"],"digest":")" + c.digest + R"("})",
                       fromText("hello"));
        // A mismatch does not fail the write: ok stays true, the object remains stored, and
        // digestMatches alone carries the news.
        EXPECT_TRUE(answer.response.ok) << c.digest;
        EXPECT_EQ(answer.response.digestMatches, c.matches) << c.digest;
        EXPECT_EQ(destination.memory().read(path({"data", "c"}), std::nullopt), fromText("hello"));
    }
    EXPECT_FALSE(
        serve(R"({"kind":"write","path":["data","h"]})", fromText("hello")).response.digestMatches);

    answer = serve(R"({"kind":"list","path":[]})");
    ASSERT_TRUE(answer.response.paths);
    // The empty path is the root, and listing gives its direct children: data, not the objects
    // under it.
    EXPECT_EQ(*answer.response.paths, (std::vector<std::vector<std::string>>{{"data"}}));

    EXPECT_TRUE(serve(R"({"kind":"remove","path":["data","h"]})").response.ok);
    EXPECT_FALSE(destination.memory().exists(path({"data", "h"})));

    // Free space ignores a path; the memory destination cannot tell.
    answer = serve(R"({"kind":"freeSpace","path":[".."]})");
    EXPECT_TRUE(answer.response.ok);
    EXPECT_FALSE(answer.response.size);
}

TEST(DestinationWire, MessagesTravelAsCompactJSONWithAbsentFieldsLeftOut) {
    Request request;
    request.kind = "read";
    request.path = std::vector<std::string>{"a", "b"};
    request.lower = 0;
    request.upper = 9;
    const Frame frame = DestinationWire::frame(request, fromText("xy"));
    // The text is compared exactly, so key order is part of the format: keys are sorted by name,
    // not kept in the order the fields were set. A lower of 0 is written, since zero is not the
    // same as absent.
    EXPECT_EQ(frame.headerText(), R"({"kind":"read","lower":0,"path":["a","b"],"upper":9})");
    EXPECT_EQ(frame.payload, fromText("xy"));
    EXPECT_EQ(DestinationWire::request(frame), request);

    // A write's digest, and the answer about it, are left out unless given.
    Request write;
    write.kind = "write";
    write.path = std::vector<std::string>{"p"};
    write.digest = std::string(64, 'a');
    EXPECT_EQ(DestinationWire::frame(write, {}).headerText(),
              R"({"digest":")" + std::string(64, 'a') + R"(","kind":"write","path":["p"]})");
    EXPECT_EQ(DestinationWire::request(DestinationWire::frame(write, {})), write);
    Response checked(true);
    checked.digestMatches = false;
    EXPECT_EQ(DestinationWire::frame(checked, {}).headerText(),
              R"({"digestMatches":false,"ok":true})");
    EXPECT_EQ(DestinationWire::response(DestinationWire::frame(checked, {})), checked);

    EXPECT_EQ(DestinationWire::frame(Response(true), {}).headerText(), R"({"ok":true})");
    // An explicit null decodes the same as an absent field.
    EXPECT_EQ(DestinationWire::response(Frame::withHeader(R"({"ok":false,"size":null})")),
              Response(false));

    // In turn: no JSON at all, an array in place of the object, no kind, a kind and then a bound
    // of the wrong type, and nested arrays. Each must surface as DecodingError, so a caller has
    // one type to catch.
    for (const char* bad : {"not json", "[1]", R"({"path":["a"]})", R"({"kind":3})",
                            R"({"kind":"read","lower":"0"})", "[[[[[[[[[[]]]]]]]]]]"}) {
        EXPECT_THROW(DestinationWire::request(Frame::withHeader(bad)), DecodingError) << bad;
    }
    // A response without ok is refused even when it names a problem.
    EXPECT_THROW(DestinationWire::response(Frame::withHeader(R"({"problem":"x"})")), DecodingError);
}

}  // namespace
}  // namespace tandrel::destinationWireTests
