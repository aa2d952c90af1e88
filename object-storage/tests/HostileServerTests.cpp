// The network destinations against scripted loopback servers that answer as badly as
// servers do: references in listings, bodies and listings that never end, failures
// that pass and failures that last, and error pages. Every answer ends in a result or
// a sentence, within bounded time and memory.

#include "object-storage/ObjectStorageFailure.hpp"
#include "object-storage/s3/S3Destination.hpp"
#include "object-storage/tests/RepositoryRoundTrip.hpp"
#include "object-storage/tests/ScriptedBucket.hpp"
#include "object-storage/tests/ScriptedServer.hpp"
#include "object-storage/transport/CurlTransport.hpp"
#include "object-storage/transport/TransportError.hpp"
#include "object-storage/webdav/WebDAVDestination.hpp"
#include "repository/store/RepositoryPresentation.hpp"
#include "storage/WorkDeadline.hpp"

#include "object-storage/tests/TestValues.hpp"
#include "repository/RepositoryDamage.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>

namespace tandrel::hostileServerTests {
namespace {

using testing::bytes;
using testing::path;
using testing::ReceivedRequest;
using testing::ScriptedBucket;
using testing::ScriptedServer;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Answers each request of each connection through `respond`, which writes its answer
// itself and returns false to close the connection.
using Respond = std::function<bool(int socket, const ReceivedRequest&, ScriptedServer&)>;

ScriptedServer::Script serving(Respond respond) {
    return [respond = std::move(respond)](int socket, ScriptedServer& server) {
        while (!server.stopping()) {
            const ReceivedRequest request = ScriptedServer::readRequest(socket);
            if (request.head.empty()) return;
            if (!respond(socket, request, server)) return;
        }
    };
}

std::string answer(int status, const std::string& body, const std::string& headers = "") {
    return "HTTP/1.1 " + std::to_string(status) +
           " Answer\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers + "\r\n" +
           body;
}

std::string requestLine(const ReceivedRequest& request) {
    return request.head.substr(0, request.head.find("\r\n"));
}

std::shared_ptr<WebDAVDestination> webDAV(const ScriptedServer& server, const std::string& folder,
                                          RetryPolicy retries = RetryPolicy::never()) {
    return std::make_shared<WebDAVDestination>(
        DestinationID(UUID::random()), WebDAVDestination::Configuration{server.url(folder)}, "user",
        "password", std::make_shared<CurlTransport>(), std::move(retries));
}

std::shared_ptr<S3Destination> s3(const ScriptedServer& server, const std::string& prefix,
                                  RetryPolicy retries = RetryPolicy::never()) {
    return std::make_shared<S3Destination>(
        DestinationID(UUID::random()),
        S3Destination::Configuration{server.url(""), "bucket", "us-east-1", prefix, true},
        SignatureV4::Credentials{"AKID", "secret", std::nullopt}, std::make_shared<CurlTransport>(),
        [] { return Clock::system().now(); }, std::move(retries));
}

template <class Operation>
std::string sentenceOf(Operation operation) {
    try {
        operation();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no failure";
}

// nginx's dav-ext, rclone and Go's XML writer escape with references the listing
// parsers once left alone, so a folder holding "&" or "'" listed as empty: the backup
// reported success and could not be restored.
TEST(HostileServer, ListingsWithCharacterReferencesNameWhatIsThere) {
    ScriptedServer dav(serving([](int socket, const ReceivedRequest&, ScriptedServer&) {
        const auto entry = [](const std::string& href) {
            return "<D:response><D:href>" + href + "</D:href></D:response>";
        };
        return ScriptedServer::writeAll(
            socket, answer(207, "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">" +
                                    entry("/dav/r&amp;d%20it&#39;s/packs/") +
                                    entry("/dav/r&amp;d%20it&#39;s/packs/ab/") +
                                    entry("/dav/r&amp;d%20it&#39;s/packs/c&amp;d&#x27;") +
                                    entry("/dav/r&amp;d%20it&#39;s/packs-old/") +
                                    entry("/dav/r&amp;d%20it&#39;s/packsx") + "</D:multistatus>"));
    }));
    EXPECT_THAT(webDAV(dav, "/dav/r%26d%20it%27s")->list(path({"packs"})),
                ElementsAre(path({"packs", "ab"}), path({"packs", "c&d'"})));

    ScriptedServer bucket(serving([](int socket, const ReceivedRequest&, ScriptedServer&) {
        return ScriptedServer::writeAll(
            socket,
            answer(200,
                   "<ListBucketResult><Prefix>a&amp;b &#39;c&#39; &#34;d&#34;/packs/</Prefix>"
                   "<Contents><Key>a&amp;b &#39;c&#39; &#34;d&#34;/packs/x&#39;y</Key>"
                   "</Contents><CommonPrefixes><Prefix>a&amp;b &#x27;c&#x27; "
                   "&#x22;d&#x22;/packs/0f/</Prefix></CommonPrefixes></ListBucketResult>"));
    }));
    EXPECT_THAT(s3(bucket, "a&b 'c' \"d\"")->list(path({"packs"})),
                ElementsAre(path({"packs", "0f"}), path({"packs", "x'y"})));
}

// A server that floods streams its answer in pieces until the client hangs up, and
// counts what it managed to send.
struct Flood {
    std::atomic<std::size_t> sent{0};
    int status = 200;
    std::string headers;
    std::string opening;

    ScriptedServer::Script script() {
        return serving([this](int socket, const ReceivedRequest&, ScriptedServer& server) {
            if (!ScriptedServer::writeAll(socket, "HTTP/1.1 " + std::to_string(status) +
                                                      " Answer\r\nContent-Length: 1610612736\r\n" +
                                                      headers + "\r\n" + opening))
                return false;
            const std::string piece(64 * 1024, 'x');
            while (!server.stopping() && sent < (std::size_t{1} << 30)) {
                if (!ScriptedServer::writeAll(socket, piece)) return false;
                sent += piece.size();
            }
            return false;
        });
    }
};

std::size_t peakResidentBytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

// 1.5 GiB announced and sent to a 1 KiB read once took 2.3 GiB of memory. Now every
// body stops at its request's limit: what arrives is cut there, the rest is never read,
// and the peak memory grows by no more than the limit and a little.
TEST(HostileServer, AnAnswerFarLongerThanAskedForStopsAtItsLimit) {
    const struct {
        const char* name;
        int status;
        std::string opening;
        std::function<void(const ScriptedServer&)> operation;
        std::string sentence;
        std::size_t limit;
    } cases[] = {
        {"a ranged read", 206, "",
         [](const ScriptedServer& server) {
             webDAV(server, "/dav/repo")->read(path({"pack"}), ByteRange{0, 1024});
         },
         "asked for 1024 bytes and received more", 1024},
        {"a WebDAV listing", 207, "<D:multistatus xmlns:D=\"DAV:\">",
         [](const ScriptedServer& server) { webDAV(server, "/dav/repo")->list(path({"packs"})); },
         "the storage service sent something unreadable: a listing larger than any folder's",
         WebDAVDestination::listingLimit},
        {"an S3 listing page", 200, "<ListBucketResult>",
         [](const ScriptedServer& server) { s3(server, "repo")->list(path({"packs"})); },
         "the storage service sent something unreadable: a listing larger than any folder's",
         S3Destination::listingPageLimit},
        {"an error page", 500, "<html><body>",
         [](const ScriptedServer& server) {
             webDAV(server, "/dav/repo")->read(path({"pack"}), ByteRange{0, 1024});
         },
         "the storage service failed while answering", S3Transport::errorBodyLimit},
    };
    // Well beyond a socket's buffers, well below what the server would send.
    constexpr std::size_t slack = 32 << 20;
    for (const auto& item : cases) {
        Flood flood;
        flood.status = item.status;
        flood.opening = item.opening;
        ScriptedServer server(flood.script());
        const std::size_t peakBefore = peakResidentBytes();
        EXPECT_EQ(sentenceOf([&] { item.operation(server); }), item.sentence) << item.name;
        // What the server managed to send before the client hung up says that the read
        // stopped at its limit, however fast the machine is.
        EXPECT_LT(flood.sent.load(), item.limit + slack) << item.name << ": read on and on";
        EXPECT_LT(peakResidentBytes() - peakBefore, item.limit + slack) << item.name;
    }
}

// A listing whose pages never end (new tokens over the same keys, or tokens that come
// round again) once ran for minutes into gigabytes; it now fails with a sentence.
TEST(HostileServer, AListingThatNeverEndsFails) {
    const struct {
        const char* name;
        std::function<std::string(int page)> token;
        int pages;
        std::string sentence;
    } cases[] = {
        {"tokens that come round again", [](int page) { return "t" + std::to_string(page % 3); }, 4,
         "the storage service sent something unreadable: a listing that goes round in circles"},
        {"a new token for the same keys, for ever",
         [](int page) { return "t" + std::to_string(page); }, S3Destination::listingPageCap,
         "the storage service sent something unreadable: a listing that does not end"},
    };
    for (const auto& item : cases) {
        std::atomic<int> pages{0};
        ScriptedServer server(serving([&](int socket, const ReceivedRequest&, ScriptedServer&) {
            const std::string token = item.token(pages++);
            return ScriptedServer::writeAll(
                socket, answer(200,
                               "<ListBucketResult><Contents><Key>repo/packs/a</Key></Contents>"
                               "<NextContinuationToken>" +
                                   token + "</NextContinuationToken></ListBucketResult>"));
        }));
        EXPECT_EQ(sentenceOf([&] { s3(server, "repo")->list(path({"packs"})); }), item.sentence)
            << item.name;
        EXPECT_EQ(pages.load(), item.pages) << item.name;
    }
}

// What a server answers, one request after another; the last answer repeats.
struct Answers {
    std::mutex mutex;
    std::vector<std::string> script;
    std::vector<std::string> requests;

    ScriptedServer::Script serve() {
        return serving([this](int socket, const ReceivedRequest& request, ScriptedServer&) {
            std::string next;
            {
                const std::lock_guard lock(mutex);
                requests.push_back(requestLine(request));
                next = script.size() > 1 ? script.front() : script.back();
                if (script.size() > 1) script.erase(script.begin());
            }
            // An empty answer hangs up without one.
            return !next.empty() && ScriptedServer::writeAll(socket, next);
        });
    }
};

struct RecordedWaits {
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> waits;

    RetryPolicy policy() {
        RetryPolicy policy;
        policy.firstWait = 10ms;
        policy.longestWait = 5s;
        policy.wait = [this](std::chrono::milliseconds wait) {
            const std::lock_guard lock(mutex);
            waits.push_back(wait);
        };
        return policy;
    }
};

// A server that answers every request with `start` and then goes quiet, counting the
// requests, and a bucket on it whose idle limit is three seconds and whose retries
// record their waits instead of sleeping.
struct QuietServer {
    std::atomic<int> requests{0};
    RecordedWaits waits;
    ScriptedServer server;
    std::shared_ptr<S3Destination> bucket;

    explicit QuietServer(std::string start)
        : server(serving([this, start = std::move(start)](int socket, const ReceivedRequest&,
                                                          ScriptedServer& scripted) {
              ++requests;
              ScriptedServer::writeAll(socket, start);
              scripted.pause(30);
              return false;
          })) {
        CurlTransport::Options options;
        options.idleLimit = 3s;
        bucket = std::make_shared<S3Destination>(
            DestinationID(UUID::random()),
            S3Destination::Configuration{server.url(""), "bucket", "us-east-1", "repo", true},
            SignatureV4::Credentials{"AKID", "secret", std::nullopt},
            std::make_shared<CurlTransport>(options), [] { return Clock::system().now(); },
            waits.policy());
    }
};

// An S3 listing that announced a terabyte and then went quiet once waited out the idle
// limit on each of three tries: minutes for every opening. An answer announced longer
// than its request takes is cut at once, before any of it is waited for.
TEST(HostileServer, AnAnswerAnnouncedLongerThanItsLimitIsCutAtOnce) {
    const struct {
        const char* name;
        std::function<void(const std::shared_ptr<S3Destination>&)> operation;
        std::string sentence;
    } cases[] = {
        {"a listing page", [](const auto& bucket) { bucket->list(path({"packs"})); },
         "the storage service sent something unreadable: a listing larger than any folder's"},
        {"a ranged read",
         [](const auto& bucket) {
             bucket->read(path({"pack"}), ByteRange{0, 64});
         },
         "asked for 64 bytes and received more"},
    };
    for (const auto& item : cases) {
        QuietServer quiet(
            "HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n<ListBucketResult>");
        const auto& bucket = quiet.bucket;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(sentenceOf([&] { item.operation(bucket); }), item.sentence) << item.name;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << item.name;
        EXPECT_EQ(quiet.requests.load(), 1) << item.name;
    }
}

// A server that stalls without announcing a length once cost an opening every try of
// the idle limit on each request it made. The opening shares one deadline: past it a
// quiet request ends soon and none is tried again, and the opening ends in words.
TEST(HostileServer, AnOpeningEndsByItsDeadlineWhenTheServerStalls) {
    // The status line, then nothing: no length, no end of the headers.
    QuietServer stalling("HTTP/1.1 200 OK\r\n");
    const auto started = std::chrono::steady_clock::now();
    // A deadline of the caller's that is earlier than the opening's own holds.
    const WorkDeadline::Scope shorter(WorkDeadline{started + 1s, 200ms});
    std::string sentence;
    try {
        Repository::open(stalling.bucket, testing::testKeys(), DeviceID(DeviceID::Bytes{7}), "1.0",
                         std::nullopt, Repository::Access::readOnly);
        sentence = "no failure";
    } catch (const std::exception& error) {
        sentence = RepositoryPresentation::sentence(error);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
    EXPECT_EQ(stalling.requests.load(), 1);
    EXPECT_EQ(sentence,
              "The storage could not be reached or did not answer as it should (it stopped "
              "answering while the backup was being opened, for longer than an opening may "
              "take). Nothing stored there was found damaged; try again later.");
}

// One 500 or a 503 SlowDown once failed the whole run. Requests that may be repeated
// are sent again with growing waits, honouring Retry-After, within a bounded number of
// tries; a failure that lasts, and every refusal, ends in one short sentence.
TEST(HostileServer, PassingFailuresAreRetriedAndLastingOnesEndInASentence) {
    const std::string content = answer(200, "0123456789");
    const std::string slowDown =
        answer(503,
               "<Error><Code>SlowDown</Code><Message>Please reduce your request rate.</Message>"
               "</Error>");
    const std::string nginxPage =
        answer(502,
               "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 "
               "Bad Gateway</h1></center>\r\n<hr><center>nginx/1.22.1</center>\r\n</body>\r\n"
               "</html>\r\n");
    const struct {
        const char* name;
        std::vector<std::string> script;
        std::size_t requests;
        std::string outcome;  // the bytes read, or the failure's sentence
        std::vector<std::chrono::milliseconds> exactWaits;  // when Retry-After sets them
    } cases[] = {
        {"500 twice, then the answer",
         {answer(500, "busy"), answer(500, "busy"), content},
         3,
         "0123456789",
         {}},
        {"502, 504 and 429",
         {nginxPage, answer(504, ""), answer(429, ""), content},
         4,
         "0123456789",
         {}},
        {"a connection closed without an answer", {"", content}, 2, "0123456789", {}},
        {"503 asking for two seconds",
         {answer(503, "", "Retry-After: 2\r\n"), content},
         2,
         "0123456789",
         {2000ms}},
        {"429 asking for no wait",
         {answer(429, "", "Retry-After: 0\r\n"), content},
         2,
         "0123456789",
         {0ms}},
        {"a SlowDown that lasts",
         {slowDown},
         5,
         "the storage service asked Tandrel to slow down",
         {}},
        {"an HTML error page that lasts",
         {nginxPage},
         5,
         "a gateway in front of the storage service could not reach it",
         {}},
        {"a Retry-After longer than we wait",
         {answer(503, "", "Retry-After: 3600\r\n"), content},
         1,
         "the storage service is not available for the moment",
         {}},
        {"a refusal",
         {answer(403, "Forbidden\r\n"), content},
         1,
         "the storage service refused access",
         {}},
    };
    for (const auto& item : cases) {
        Answers server;
        server.script = item.script;
        ScriptedServer listening(server.serve());
        RecordedWaits waits;
        auto destination = webDAV(listening, "/dav/repo", waits.policy());
        std::string outcome;
        try {
            const auto read = destination->read(path({"config"}), ByteRange{0, 10});
            outcome.assign(read.begin(), read.end());
        } catch (const std::exception& error) {
            outcome = error.what();
        }
        EXPECT_EQ(outcome, item.outcome) << item.name;
        EXPECT_EQ(server.requests.size(), item.requests) << item.name;
        ASSERT_EQ(waits.waits.size(), item.requests - 1) << item.name;
        if (!item.exactWaits.empty()) {
            EXPECT_EQ(waits.waits, item.exactWaits) << item.name;
        }
        for (std::size_t tries = 0; tries < waits.waits.size() && item.exactWaits.empty();
             ++tries) {
            // Exponential with jitter: between half and all of 10 ms doubled per try.
            const auto full = 10ms * (1 << tries);
            EXPECT_GE(waits.waits[tries], full / 2) << item.name;
            EXPECT_LE(waits.waits[tries], full) << item.name;
        }
    }
}

// A write is repeated only where a repeat can store nothing else: a name that is the
// hash of its content, or a file whose writer said a repeat is harmless (the writer's
// note, which once went unrepeated after one 500). The head is written once per try.
TEST(HostileServer, OnlyWritesThatMayBeRepeatedAreRepeated) {
    const std::string pack = std::string(64, 'a') + ".pack";
    const struct {
        const char* name;
        std::string file;
        bool allowed;  // the caller said a repeat is harmless
        bool repeated;
    } cases[] = {
        {"named by its content", pack, false, true},
        {"a note whose repeat is harmless", "writing.lock", true, true},
        {"the head", "head", false, false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        Answers server;
        server.script = {answer(500, ""), answer(503, ""), answer(201, "")};
        ScriptedServer listening(server.serve());
        RecordedWaits waits;
        auto destination = webDAV(listening, "/dav/repo", waits.policy());
        auto writer = destination->openWrite(path({item.file}));
        writer->write(bytes("sealed"));
        if (item.allowed) writer->allowRepeats();
        const std::string put = "PUT /dav/repo/" + item.file + " HTTP/1.1";
        if (item.repeated) {
            writer->commit();
            EXPECT_THAT(server.requests, ElementsAre(put, put, put));
        } else {
            EXPECT_EQ(sentenceOf([&] { writer->commit(); }),
                      "the storage service failed while answering");
            EXPECT_THAT(server.requests, ElementsAre(put));
        }
    }
    // Collections may be made again: a repeat answers 405, which means "there".
    Answers server;
    server.script = {answer(503, ""), answer(405, ""), answer(201, "")};
    ScriptedServer listening(server.serve());
    RecordedWaits waits;
    testing::write(*webDAV(listening, "/dav/repo", waits.policy()), path({"refs", "head"}), "h");
    EXPECT_THAT(server.requests,
                ElementsAre("MKCOL /dav/repo/refs/ HTTP/1.1", "MKCOL /dav/repo/refs/ HTTP/1.1",
                            "PUT /dav/repo/refs/head HTTP/1.1"));
}

// A server that keeps failing cannot hold a run for longer than the retry budget, and
// an S3 request is signed anew for each try.
TEST(HostileServer, RetriesStopAtTheBudgetAndSignEachTryAnew) {
    Answers failing;
    failing.script = {answer(500, "")};
    ScriptedServer listening(failing.serve());
    RetryPolicy policy;
    policy.firstWait = 200ms;
    policy.budget = 500ms;
    // Time passes only in the waits, so that a slow request on a loaded machine does not
    // use up the budget.
    auto waited = std::make_shared<std::chrono::milliseconds>(0);
    policy.wait = [waited](std::chrono::milliseconds wait) { *waited += wait; };
    policy.now = [waited] { return std::chrono::steady_clock::time_point(*waited); };
    EXPECT_EQ(sentenceOf([&] { s3(listening, "repo", policy)->exists(path({"config"})); }),
              "the storage service failed while answering");
    EXPECT_LE(*waited, policy.budget);
    EXPECT_GE(failing.requests.size(), 2u);
    EXPECT_LT(failing.requests.size(), 5u) << "the budget did not bound the tries";

    std::vector<std::string> dates;
    ScriptedServer signing(
        serving([&](int socket, const ReceivedRequest& request, ScriptedServer&) {
            const auto at = request.head.find("x-amz-date: ");
            dates.push_back(at == std::string::npos ? "" : request.head.substr(at + 12, 16));
            return ScriptedServer::writeAll(socket, answer(dates.size() < 2 ? 503 : 200, ""));
        }));
    int clockTicks = 0;
    RecordedWaits waits;
    const auto destination = std::make_shared<S3Destination>(
        DestinationID(UUID::random()),
        S3Destination::Configuration{signing.url(""), "bucket", "us-east-1", "repo", true},
        SignatureV4::Credentials{"AKID", "secret", std::nullopt}, std::make_shared<CurlTransport>(),
        [&] { return Date::fromUnixTime(1'700'000'000 + 60 * clockTicks++); }, waits.policy());
    EXPECT_TRUE(destination->exists(path({"config"})));
    ASSERT_EQ(dates.size(), 2u);
    EXPECT_NE(dates[0], dates[1]) << "the repeat carried the first try's signature";
}

// Faults one PUT of each of `pieces` (a part of the object key), once armed.
struct FaultOnce {
    std::vector<std::string> pieces;
    ScriptedBucket::Fault fault;
    std::atomic<bool> armed{false};
    std::set<std::string> done;

    ScriptedBucket::Script script() {
        return [this](const ScriptedBucket::Request& request) {
            if (!armed || request.method != "PUT") return ScriptedBucket::Fault{};
            for (const std::string& piece : pieces) {
                if (request.key.find(piece) != std::string::npos && done.insert(piece).second)
                    return fault;
            }
            return ScriptedBucket::Fault{};
        };
    }
};

struct BucketBackup {
    TemporaryFolder folder;
    std::string source = folder / "source";
    DeviceID device{DeviceID::Bytes{7}};
    Date now{800'000'000};

    BucketBackup() {
        std::filesystem::create_directories(source);
        testing::writeFile(source + "/a.txt", "first file\n");
        testing::writeFile(source + "/b.bin", std::string(300'000, 'b'));
    }

    std::shared_ptr<S3Destination> destination(const ScriptedBucket& bucket, RetryPolicy policy) {
        return std::make_shared<S3Destination>(
            DestinationID(UUID::random()),
            S3Destination::Configuration{bucket.endpoint(), "bucket", "us-east-1", "repo", true},
            SignatureV4::Credentials{"AKID", "secret", std::nullopt},
            std::make_shared<CurlTransport>(), [] { return Clock::system().now(); }, policy);
    }

    std::shared_ptr<Repository> create(const std::shared_ptr<Destination>& destination) {
        return Repository::create(destination, testing::testKeys(), device, "1.0", std::nullopt, 2,
                                  now);
    }

    SnapshotID backUp(Repository& into) {
        RepositoryBackupTarget target(into);
        return BackupCoordinator(ReconciliationPolicy::standard)
            .run(source, SnapshotSource::Kind::folder, target, "Test Computer", std::nullopt)
            .snapshotID;
    }

    // Opened afresh, the repository lists exactly `snapshots` and restores the last.
    void expectRestores(const std::shared_ptr<Destination>& destination,
                        const std::vector<SnapshotID>& snapshots, const std::string& into) {
        const auto reopened = Repository::open(destination, testing::testKeys(), device, "1.0",
                                               std::nullopt, Repository::Access::readOnly);
        EXPECT_EQ(reopened.repository->snapshotIDs(), snapshots);
        EXPECT_TRUE(RepositoryDamage::verify(*reopened.repository, Verification::Depth::deep(), now)
                        .isFullyVerified());
        EXPECT_TRUE(RestoreCoordinator()
                        .restore(snapshots.back(), *reopened.repository, folder / into, {})
                        .isComplete());
        testing::expectSameItems(source, folder / into, {"/a.txt", "/b.bin"});
    }
};

// A repository on a scripted bucket that faults the first PUT of each of `pieces` once
// the repository is made, with retries that record their waits.
struct FaultedBucketBackup : BucketBackup {
    FaultOnce faults;
    ScriptedBucket bucket;
    RecordedWaits waits;
    std::shared_ptr<S3Destination> destination;
    std::shared_ptr<Repository> repository;

    FaultedBucketBackup(std::vector<std::string> pieces, ScriptedBucket::Fault fault)
        : bucket(faults.script()) {
        faults.pieces = std::move(pieces);
        faults.fault = std::move(fault);
        destination = BucketBackup::destination(bucket, waits.policy());
        repository = create(destination);
        faults.armed = true;
    }
};

// A reset, a 429 asking to wait, or S3's SlowDown on the first upload of an index file,
// a snapshot record and the head once failed the backup (the head's 429 was sent again
// five times in under half a second). Each is sent again after the wait the server
// asked for, or a growing one, and the backup completes and restores.
TEST(HostileServer, ABackupOutlastsResetsAndRequestsToWaitOnEachOfItsRecords) {
    const std::string slowDown =
        "<Error><Code>SlowDown</Code><Message>Please reduce your request rate.</Message></Error>";
    const struct {
        const char* name;
        ScriptedBucket::Fault fault;
        std::optional<std::chrono::milliseconds> askedWait;
    } cases[] = {
        {"a reset before any answer",
         {ScriptedBucket::Fault::Kind::reset, 0, "", ""},
         std::nullopt},
        {"429 with Retry-After in seconds",
         {ScriptedBucket::Fault::Kind::answer, 429, "Retry-After: 2\r\n", ""},
         2000ms},
        {"503 SlowDown", {ScriptedBucket::Fault::Kind::answer, 503, "", slowDown}, std::nullopt},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        FaultedBucketBackup run({"/index/", "/snapshots/", "/refs/head"}, item.fault);
        auto& repository = run.repository;
        std::optional<SnapshotID> snapshot;
        try {
            snapshot = run.backUp(*repository);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "the backup failed: " << RepositoryPresentation::sentence(error);
            continue;
        }
        EXPECT_EQ(run.bucket.faulted().size(), 3u);
        if (item.askedWait) {
            const auto& waits = run.waits.waits;
            EXPECT_EQ(std::count(waits.begin(), waits.end(), *item.askedWait), 3);
        }
        repository.reset();
        run.expectRestores(run.destination, {*snapshot}, "restored");
    }
}

// One 500 on the upload of the writer's note once refused the backup ("Tandrel could
// not leave its note…") with no second try. It is sent again, the claim stands, and
// the backup completes and restores.
TEST(HostileServer, One500OnTheWritersNoteDoesNotRefuseABackup) {
    FaultedBucketBackup run({"writing.lock"}, {ScriptedBucket::Fault::Kind::answer, 500, "", ""});
    const auto& destination = run.destination;
    auto& repository = run.repository;
    const RepositoryLock::Verdict verdict = repository->claimWriting("Test Computer", run.now);
    EXPECT_THAT(run.bucket.faulted(), ElementsAre("PUT repo/writing.lock"));
    ASSERT_TRUE(verdict.mayWrite()) << verdict.sentence().value_or("");
    std::optional<SnapshotID> snapshot;
    try {
        snapshot = run.backUp(*repository);
    } catch (const std::exception& error) {
        FAIL() << "the backup failed: " << RepositoryPresentation::sentence(error);
    }
    repository->releaseWriting();
    repository.reset();
    run.expectRestores(destination, {*snapshot}, "restored");
}

// A server that acknowledges a pack's upload with the tag of its bytes and keeps
// nothing: retrying cannot help, so the backup fails with a sentence and records no
// snapshot, and the next backup on the same open repository stores that pack's chunks
// again (it once failed with the same sentence until the repository was opened again).
TEST(HostileServer, APackAcknowledgedAndNotKeptFailsTheBackupAndTheNextStoresItAgain) {
    FaultedBucketBackup run({"/packs/"}, {ScriptedBucket::Fault::Kind::lose, 0, "", ""});
    const auto& destination = run.destination;
    auto& repository = run.repository;
    EXPECT_EQ(sentenceOf([&] {
                  try {
                      run.backUp(*repository);
                  } catch (const std::exception& error) {
                      throw std::runtime_error(RepositoryPresentation::sentence(error));
                  }
              }),
              "The storage said it had kept a part of this backup, but it does not hold it as it "
              "was sent, so this backup was not recorded. The next backup stores that part "
              "again; if this happens again, check the server.");
    EXPECT_EQ(run.bucket.faulted().size(), 1u);

    std::optional<SnapshotID> snapshot;
    try {
        snapshot = run.backUp(*repository);
    } catch (const std::exception& error) {
        FAIL() << "the next backup failed: " << RepositoryPresentation::sentence(error);
    }
    repository.reset();
    run.expectRestores(destination, {*snapshot}, "restored");
}

}  // namespace
}  // namespace tandrel::hostileServerTests
