// The libcurl transport against scripted loopback servers: what goes on the wire, how
// answers come back, redirects, answers that are not HTTP, the idle and low-speed
// limits, and bodies cut at their limit.

#include "object-storage/ObjectStorageFailure.hpp"
#include "object-storage/tests/ScriptedServer.hpp"
#include "object-storage/transport/CurlTransport.hpp"
#include "object-storage/transport/TransportError.hpp"

#include "object-storage/tests/TestValues.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <mutex>

namespace tandrel::curlTransportTests {
namespace {

using testing::bytes;
using testing::path;
using testing::write;

using ::testing::HasSubstr;
using ::testing::Not;
using testing::ReceivedRequest;
using testing::ScriptedServer;
using namespace std::chrono_literals;

CurlTransport::Options withIdleLimit(std::chrono::milliseconds limit) {
    CurlTransport::Options options;
    options.idleLimit = limit;
    return options;
}

// Records each request and answers every one with the same text.
struct Answering {
    std::mutex mutex;
    std::vector<ReceivedRequest> requests;

    // The answer to every request from now on. The server may still be sending the last
    // one (a client that cut a body short does not wait for its end), so it sends a copy.
    void setAnswer(std::string text) {
        const std::lock_guard lock(mutex);
        answer_ = std::move(text);
    }

    ScriptedServer::Script script() {
        return [this](int socket, ScriptedServer&) {
            while (true) {
                ReceivedRequest request = ScriptedServer::readRequest(socket);
                if (request.head.empty()) return;
                std::string reply;
                {
                    const std::lock_guard lock(mutex);
                    requests.push_back(request);
                    reply = answer_;
                }
                if (!ScriptedServer::writeAll(socket, reply)) return;
            }
        };
    }

private:
    std::string answer_;
};

TEST(CurlTransport, SendsHeadersAndBodiesAsGivenAndReturnsTheWholeAnswer) {
    Answering server;
    server.setAnswer(
        "HTTP/1.1 404 Not Found\r\nCONTENT-LENGTH: 5\r\nX-Mixed-Case: Value\r\n"
        "x-mixed-case: second\r\n\r\nnope!");
    ScriptedServer listening(server.script());
    CurlTransport transport;

    const auto body = bytes(std::string(3 * 1024 * 1024, 'b'));
    const S3Response answer = transport.send("PUT", listening.url("/bucket/key%20x"),
                                             {{"host", "signed.example"},
                                              {"x-amz-security-token", ""},
                                              {"Authorization", "AWS4-HMAC-SHA256 secret"}},
                                             body, S3Transport::smallBodyLimit);
    EXPECT_EQ(answer.status, 404) << "an error status is an answer, not a failure";
    EXPECT_EQ(answer.body, bytes("nope!"));
    EXPECT_EQ(answer.headers.at("content-length"), "5");
    EXPECT_EQ(answer.headers.at("x-mixed-case"), "Value");

    transport.send("GET", listening.url("/bucket"), {{"range", "bytes=0-9"}}, {},
                   S3Transport::smallBodyLimit);
    transport.send("PUT", listening.url("/bucket/empty"), {}, {}, S3Transport::smallBodyLimit);
    transport.send("DELETE", listening.url("/bucket/gone"), {}, {}, S3Transport::smallBodyLimit);
    transport.send("PROPFIND", listening.url("/dav/"), {{"depth", "1"}}, {},
                   S3Transport::smallBodyLimit);
    const S3Response head =
        transport.send("HEAD", listening.url("/bucket/key"), {}, {}, S3Transport::smallBodyLimit);
    EXPECT_EQ(head.status, 404);
    EXPECT_TRUE(head.body.empty());

    ASSERT_EQ(server.requests.size(), 6u);
    const auto& put = server.requests[0];
    EXPECT_THAT(put.head, ::testing::StartsWith("PUT /bucket/key%20x HTTP/1.1\r\n"));
    EXPECT_THAT(put.head, HasSubstr("\r\nHost: signed.example\r\n"));
    EXPECT_THAT(put.head, HasSubstr("\r\nx-amz-security-token:\r\n"));
    EXPECT_THAT(put.head, HasSubstr("\r\nContent-Length: 3145728\r\n"));
    EXPECT_THAT(put.head, Not(HasSubstr("Expect")));
    EXPECT_THAT(put.head, Not(HasSubstr("chunked")));
    EXPECT_EQ(put.body.size(), body.size());
    EXPECT_THAT(server.requests[1].head, HasSubstr("GET /bucket HTTP/1.1\r\n"));
    EXPECT_THAT(server.requests[1].head, HasSubstr("\r\nrange: bytes=0-9\r\n"));
    EXPECT_THAT(server.requests[1].head, Not(HasSubstr("Content-Length")));
    EXPECT_THAT(server.requests[2].head, HasSubstr("\r\nContent-Length: 0\r\n"));
    EXPECT_THAT(server.requests[3].head, HasSubstr("DELETE /bucket/gone HTTP/1.1\r\n"));
    EXPECT_THAT(server.requests[3].head, Not(HasSubstr("Content-Length")));
    EXPECT_THAT(server.requests[4].head, HasSubstr("PROPFIND /dav/ HTTP/1.1\r\n"));
    EXPECT_THAT(server.requests[5].head, HasSubstr("HEAD /bucket/key HTTP/1.1\r\n"));
    EXPECT_EQ(listening.connections(), 1) << "the connection was not kept for the next request";
}

TEST(CurlTransport, NeverFollowsARedirect) {
    Answering elsewhere;
    elsewhere.setAnswer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    ScriptedServer other(elsewhere.script());
    Answering server;
    server.setAnswer("HTTP/1.1 301 Moved Permanently\r\nLocation: " + other.url("/stolen") +
                     "\r\nContent-Length: 0\r\n\r\n");
    ScriptedServer listening(server.script());

    const S3Response answer = CurlTransport().send("PUT", listening.url("/bucket/key"),
                                                   {{"Authorization", "secret"}}, bytes("data"), 0);
    EXPECT_EQ(answer.status, 301);
    EXPECT_EQ(answer.headers.at("location"), other.url("/stolen"));
    EXPECT_EQ(other.connections(), 0) << "the credentials travelled to another server";
}

TEST(CurlTransport, FailuresWithoutAnHTTPAnswer) {
    ScriptedServer garbage([](int socket, ScriptedServer&) {
        ScriptedServer::readRequest(socket);
        ScriptedServer::writeAll(socket, "SSH-2.0-OpenSSH\r\n\r\n");
    });
    CurlTransport transport;
    try {
        transport.send("GET", garbage.url(), {}, {}, S3Transport::smallBodyLimit);
        FAIL() << "an answer that is not HTTP was taken";
    } catch (const ObjectStorageFailure& failure) {
        EXPECT_EQ(failure,
                  ObjectStorageFailure::malformedResponse("an answer that was not a web server's"));
    }
    EXPECT_THROW(transport.send("GET", "ftp://127.0.0.1/x", {}, {}, S3Transport::smallBodyLimit),
                 ObjectStorageFailure);
    EXPECT_THROW(transport.send("GET", "file:///etc/passwd", {}, {}, S3Transport::smallBodyLimit),
                 ObjectStorageFailure);

    int freePort = 0;
    {
        ScriptedServer closed([](int, ScriptedServer&) {});
        freePort = closed.port();
    }
    try {
        transport.send("GET", "http://127.0.0.1:" + std::to_string(freePort) + "/", {}, {},
                       S3Transport::smallBodyLimit);
        FAIL() << "a refused connection answered";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportError::Kind::cannotConnect);
        EXPECT_THAT(error.what(), ::testing::StartsWith("Could not connect to the server."));
    }
    EXPECT_THROW(transport.send("GET", garbage.url(), {{"x-evil", "a\r\nInjected: 1"}}, {},
                                S3Transport::smallBodyLimit),
                 TransportError);
}

// The server closes the connection after its silence: a request that ends timed out
// ended at the idle limit, before the silence did.
TEST(CurlTransport, AnIdleServerTripsTheIdleLimit) {
    ScriptedServer silent([](int socket, ScriptedServer& server) {
        ScriptedServer::readRequest(socket);
        server.pause(20);
    });
    CurlTransport transport(withIdleLimit(1s));
    try {
        transport.send("GET", silent.url(), {}, {}, S3Transport::smallBodyLimit);
        FAIL() << "a silent server answered";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportError::Kind::timedOut);
        EXPECT_THAT(error.what(), ::testing::StartsWith("The request timed out."));
    }
}

// One byte now and then resets an idle limit for ever; the low-speed limit ends it. The
// trickle stops after 20 seconds and closes the connection short of the length it
// gave: a request that ends timed out ended at the limit, before the trickle did.
TEST(CurlTransport, AByteNowAndThenTripsTheLowSpeedLimit) {
    ScriptedServer trickling([](int socket, ScriptedServer& server) {
        ScriptedServer::readRequest(socket);
        ScriptedServer::writeAll(socket, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
        for (int byte = 0; byte < 100 && !server.stopping(); ++byte) {
            if (!ScriptedServer::writeAll(socket, "z")) break;
            server.pause(0.2);
        }
    });
    CurlTransport::Options options = withIdleLimit(1s);
    options.lowSpeedTime = 2s;
    CurlTransport transport(options);
    try {
        transport.send("GET", trickling.url(), {}, {}, S3Transport::smallBodyLimit);
        FAIL() << "a trickle kept the request alive";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportError::Kind::timedOut);
    }
}

// A connection cut inside the body is a lost connection, never a short answer taken
// for the whole one.
TEST(CurlTransport, AConnectionCutMidBodyIsLost) {
    ScriptedServer cutting([](int socket, ScriptedServer&) {
        ScriptedServer::readRequest(socket);
        ScriptedServer::writeAll(socket,
                                 "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nten bytes!");
    });
    try {
        CurlTransport().send("GET", cutting.url(), {}, {}, S3Transport::smallBodyLimit);
        FAIL() << "a cut answer was taken";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportError::Kind::connectionLost);
    }
}

// A kept connection that the server dropped between two requests: curl sends the
// upload again on a fresh connection, which needs the body from its start. Without a
// way to rewind it that failed as "The request could not be completed.", a failure
// that was never retried.
TEST(CurlTransport, AnUploadOnAConnectionTheServerDroppedIsSentAgainWhole) {
    std::mutex mutex;
    std::vector<std::string> bodies;
    ScriptedServer dropping([&](int socket, ScriptedServer& server) {
        if (server.connections() == 1) {
            ScriptedServer::readRequest(socket);
            ScriptedServer::writeAll(socket, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
            // The second request arrives on this connection, which closes unanswered.
            const ReceivedRequest dropped = ScriptedServer::readRequest(socket);
            const std::lock_guard lock(mutex);
            bodies.push_back("dropped " + dropped.body);
            return;
        }
        const ReceivedRequest request = ScriptedServer::readRequest(socket);
        {
            const std::lock_guard lock(mutex);
            bodies.push_back(request.body);
        }
        ScriptedServer::writeAll(socket, "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
    });
    CurlTransport transport;
    transport.send("GET", dropping.url("/first"), {}, {}, S3Transport::smallBodyLimit);
    const std::string content(200'000, 'u');
    EXPECT_EQ(
        transport
            .send("PUT", dropping.url("/second"), {}, bytes(content), S3Transport::smallBodyLimit)
            .status,
        201);
    const std::lock_guard lock(mutex);
    ASSERT_FALSE(bodies.empty());
    EXPECT_EQ(bodies.back(), content) << "the upload was sent again from the middle";
}

// The limit holds whether or not the length is announced, and an error's body is cut
// far shorter than a success's.
TEST(CurlTransport, ABodyIsCutAtItsLimit) {
    Answering server;
    ScriptedServer listening(server.script());
    CurlTransport transport;
    const std::string chunked =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        "2000\r\n" +
        std::string(0x2000, 'c') + "\r\n0\r\n\r\n";
    for (const std::string& text :
         {chunked, "HTTP/1.1 200 OK\r\nContent-Length: 8192\r\n\r\n" + std::string(8192, 'l')}) {
        server.setAnswer(text);
        const S3Response whole = transport.send("GET", listening.url(), {}, {}, 8192);
        EXPECT_FALSE(whole.cut);
        EXPECT_EQ(whole.body.size(), 8192u);
        const S3Response cut = transport.send("GET", listening.url(), {}, {}, 1000);
        EXPECT_TRUE(cut.cut);
        EXPECT_EQ(cut.status, 200);
        // A length announced past the limit is cut before any of the body is read.
        EXPECT_EQ(cut.body.size(), text == chunked ? 1000u : 0u);
        EXPECT_LE(cut.body.capacity(), 1000u);
    }
    server.setAnswer("HTTP/1.1 500 Oops\r\nContent-Length: 20000\r\n\r\n" +
                     std::string(20000, 'e'));
    const S3Response error = transport.send("GET", listening.url(), {}, {}, 1 << 20);
    EXPECT_EQ(error.status, 500);
    EXPECT_TRUE(error.cut);
    EXPECT_EQ(error.body.size(), S3Transport::errorBodyLimit);
}

TEST(CurlTransport, ASlowButSteadyExchangeMayTakeLongerThanTheIdleLimit) {
    // The server drains the upload in small steps, then trickles its answer, and counts
    // the pauses it made: together they pass the idle limit many times over, whatever
    // the machine's speed.
    constexpr std::size_t uploadSize = 16 * 1024 * 1024;
    std::atomic<double> paused{0};
    ScriptedServer slow(
        [&paused](int socket, ScriptedServer& server) {
            std::string head;
            char buffer[65536];
            std::size_t received = 0;
            while (received < uploadSize + 1) {
                const ssize_t count = ::recv(socket, buffer, sizeof buffer, 0);
                if (count <= 0) return;
                received += static_cast<std::size_t>(count);
                if (head.size() < 512) head.append(buffer, static_cast<std::size_t>(count));
                if (head.find("\r\n\r\n") != std::string::npos &&
                    received - head.find("\r\n\r\n") - 4 >= uploadSize)
                    break;
                server.pause(0.008);
                paused = paused + 0.008;
            }
            const std::string body(30, 'z');
            ScriptedServer::writeAll(socket, "HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\n");
            for (char character : body) {
                ScriptedServer::writeAll(socket, std::string(1, character));
                server.pause(0.05);
                paused = paused + 0.05;
            }
        },
        64 * 1024);
    CurlTransport transport(withIdleLimit(1s));
    const S3Response answer = transport.send("PUT", slow.url("/bucket/pack"), {},
                                             std::vector<std::uint8_t>(uploadSize, 7), 64);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body.size(), 30u);
    EXPECT_GT(paused.load(), 2.0) << "the server paused too little to show an idle limit";
}

}  // namespace
}  // namespace tandrel::curlTransportTests
