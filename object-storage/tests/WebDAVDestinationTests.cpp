// The WebDAV destination's requests and its reading of every answer, through a
// transport that records each request and answers from a script.

#include "object-storage/tests/RecordingTransport.hpp"
#include "object-storage/transport/AddressRefusal.hpp"
#include "object-storage/transport/TransportError.hpp"
#include "object-storage/webdav/WebDAVDestination.hpp"

#include "object-storage/tests/TestValues.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace tandrel::webDAVDestinationTests {
namespace {

using testing::bytes;
using testing::path;
using testing::write;

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RecordingTransport;

struct WebDAVDestinationTest : ::testing::Test {
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();

    WebDAVDestination make(const std::string& root = "https://dav.example.com/dav/backup",
                           const std::string& username = "Aladdin") {
        return WebDAVDestination(DestinationID(UUID::random()), {root}, username, "open sesame",
                                 transport, RetryPolicy::never());
    }

    std::vector<std::string> sent() const {
        std::vector<std::string> lines;
        for (const auto& request : transport->requests)
            lines.push_back(request.method + " " + request.url);
        return lines;
    }
};

TEST_F(WebDAVDestinationTest, AddressesEveryPathBelowTheRootWithBasicAuthorization) {
    for (const std::string& root : std::vector<std::string>{
             "https://dav.example.com/dav/backup", "https://dav.example.com/dav/backup/"}) {
        auto destination = make(root);
        EXPECT_EQ(destination.url(path({"data", "ab"})),
                  "https://dav.example.com/dav/backup/data/ab");
        EXPECT_EQ(destination.url(path({"a b", "\u00e9+"})),
                  "https://dav.example.com/dav/backup/a%20b/%C3%A9%2B");
        EXPECT_EQ(destination.url(RepoPath()), root);
    }
    auto destination = make();
    transport->answer(200, "x");
    destination.read(path({"config"}), std::nullopt);
    ASSERT_EQ(transport->requests.size(), 1u);
    EXPECT_EQ(transport->requests[0].headers,
              (HTTPHeaders{{"authorization", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="}}));
}

TEST_F(WebDAVDestinationTest, CommitMakesEachParentCollectionFirstThenPutsOnce) {
    auto destination = make();
    auto writer = destination.openWrite(path({"data", "ab", "cd"}));
    writer->write(bytes("content"));
    transport->answer(201);
    transport->answer(405);  // there already
    transport->answer(201);
    writer->commit();
    writer->commit();
    EXPECT_THAT(sent(), ElementsAre("MKCOL https://dav.example.com/dav/backup/data/",
                                    "MKCOL https://dav.example.com/dav/backup/data/ab/",
                                    "PUT https://dav.example.com/dav/backup/data/ab/cd"));
    EXPECT_TRUE(transport->requests[0].body.empty());
    EXPECT_EQ(transport->requests[2].body, bytes("content"));
    for (const auto& request : transport->requests)
        EXPECT_EQ(request.headers.size(), 1u) << "only the authorization header";

    // Collections made or found once are not made again by the destination's later
    // writers; a new one is.
    transport->requests.clear();
    for (const auto& name : {"ef", "gh"}) {
        auto next = destination.openWrite(path({"data", "ab", name}));
        next->write(bytes(name));
        next->commit();
    }
    auto sibling = destination.openWrite(path({"data", "ij", "kl"}));
    sibling->commit();
    EXPECT_THAT(sent(), ElementsAre("PUT https://dav.example.com/dav/backup/data/ab/ef",
                                    "PUT https://dav.example.com/dav/backup/data/ab/gh",
                                    "MKCOL https://dav.example.com/dav/backup/data/ij/",
                                    "PUT https://dav.example.com/dav/backup/data/ij/kl"));
}

TEST_F(WebDAVDestinationTest, AFailedCollectionStopsTheCommitAndALaterOneRetries) {
    for (const int refusal : {409, 301}) {
        auto destination = make();
        auto writer = destination.openWrite(path({"data", "ab", "cd"}));
        writer->write(bytes("content"));
        transport->requests.clear();
        transport->answer(201);
        transport->answer(refusal);
        transport->answer(404);  // and not made by anyone else meanwhile
        try {
            writer->commit();
            FAIL() << refusal << " let the commit through";
        } catch (const ObjectStorageFailure& failure) {
            EXPECT_EQ(failure.status(), refusal);
        }
        EXPECT_THAT(sent(), ElementsAre("MKCOL https://dav.example.com/dav/backup/data/",
                                        "MKCOL https://dav.example.com/dav/backup/data/ab/",
                                        "PROPFIND https://dav.example.com/dav/backup/data/ab/"))
            << "no PUT after " << refusal;
        // Only the collection that was made is known: the refused one is asked again.
        transport->requests.clear();
        transport->answer(201);
        transport->answer(201);
        writer->commit();
        EXPECT_THAT(sent(), ElementsAre("MKCOL https://dav.example.com/dav/backup/data/ab/",
                                        "PUT https://dav.example.com/dav/backup/data/ab/cd"));
    }
    auto destination = make();
    auto writer = destination.openWrite(path({"data", "ab", "cd"}));
    writer->write(bytes("content"));
    transport->requests.clear();
    transport->answer(201);
    transport->answer(201);
    transport->answer(302);
    EXPECT_THROW(writer->commit(), ObjectStorageFailure) << "a redirected PUT stores nothing";
    transport->answer(201);
    writer->commit();
    EXPECT_EQ(transport->requests.back().body, bytes("content"));

    auto single = destination.openWrite(path({"config"}));
    transport->requests.clear();
    single->commit();
    EXPECT_THAT(sent(), ElementsAre("PUT https://dav.example.com/dav/backup/config"));
    auto cancelled = destination.openWrite(path({"config"}));
    cancelled->write(bytes("never"));
    cancelled->cancel();
    EXPECT_THROW(cancelled->commit(), DestinationError);
    EXPECT_EQ(transport->requests.size(), 1u);
}

// A collection known to exist may be deleted since, by another client or by this
// destination's own remove: the PUT below it is then refused, and the writer makes
// the collections again and puts once more; a refusal with every collection there,
// or a second one, is the failure.
TEST_F(WebDAVDestinationTest, ACollectionGoneSinceItWasMadeIsMadeAgain) {
    auto destination = make();
    destination.openWrite(path({"data", "ab", "x"}))->commit();
    transport->requests.clear();

    auto writer = destination.openWrite(path({"data", "ab", "cd"}));
    writer->write(bytes("content"));
    transport->answer(409);  // data/ was deleted by another client
    transport->answer(201);
    transport->answer(201);
    transport->answer(201);
    writer->commit();
    EXPECT_THAT(sent(), ElementsAre("PUT https://dav.example.com/dav/backup/data/ab/cd",
                                    "MKCOL https://dav.example.com/dav/backup/data/",
                                    "MKCOL https://dav.example.com/dav/backup/data/ab/",
                                    "PUT https://dav.example.com/dav/backup/data/ab/cd"));
    EXPECT_EQ(transport->requests.back().body, bytes("content"));

    for (const int refusal : {409, 404, 500}) {
        auto refused = destination.openWrite(path({"data", "ab", "ef"}));
        transport->requests.clear();
        transport->answer(refusal);
        transport->answer(405);
        transport->answer(405);
        EXPECT_THROW(refused->commit(), ObjectStorageFailure);
        EXPECT_EQ(transport->requests.size(), 3u) << "no PUT again when nothing was missing";
        transport->requests.clear();
        transport->answer(refusal);
        transport->answer(201);
        transport->answer(405);
        transport->answer(refusal);
        EXPECT_THROW(refused->commit(), ObjectStorageFailure);
        EXPECT_EQ(transport->requests.size(), 4u) << "one more PUT, not a loop";
    }

    destination.remove(path({"data"}));
    transport->requests.clear();
    destination.openWrite(path({"data", "ab", "gh"}))->commit();
    EXPECT_THAT(sent(), ElementsAre("MKCOL https://dav.example.com/dav/backup/data/",
                                    "MKCOL https://dav.example.com/dav/backup/data/ab/",
                                    "PUT https://dav.example.com/dav/backup/data/ab/gh"))
        << "a removed collection and those below it are made again";
}

// Writers storing at once ask for the same new collections; the server refuses the one
// that loses the race though the collection is there (Apache 403), or while the winner
// is still making it (rclone 423, asked again after a pause).
TEST_F(WebDAVDestinationTest, ACollectionMadeByAnotherWriterMeanwhileIsTakenAsMade) {
    const struct {
        const char* name;
        std::vector<int> answers;  // MKCOL, then each PROPFIND of the refused collection
        bool stored;
    } cases[] = {
        {"refused, there when asked", {403, 207}, true},
        {"locked, there when asked again", {423, 404, 404, 207}, true},
        {"refused, not there", {403, 404}, false},
        {"locked, never there", {423, 404, 404, 404, 404, 404, 404}, false},
    };
    for (const auto& c : cases) {
        transport = std::make_shared<RecordingTransport>();  // no answer left from the last case
        auto destination = make();
        auto writer = destination.openWrite(path({"data", "ab"}));
        writer->write(bytes("content"));
        for (const int status : c.answers)
            transport->answer(status);
        if (c.stored) transport->answer(201);  // the PUT
        if (c.stored) {
            EXPECT_NO_THROW(writer->commit()) << c.name;
            EXPECT_EQ(transport->requests.back().method, "PUT") << c.name;
        } else {
            try {
                writer->commit();
                ADD_FAILURE() << c.name << ": stored";
            } catch (const ObjectStorageFailure& failure) {
                EXPECT_EQ(failure.status(), c.answers.front()) << c.name;
            }
        }
        EXPECT_EQ(transport->requests.size(), c.answers.size() + (c.stored ? 1 : 0)) << c.name;
        for (std::size_t at = 1; at < std::min(c.answers.size(), transport->requests.size());
             ++at) {
            EXPECT_EQ(transport->requests[at].method, "PROPFIND") << c.name;
            EXPECT_EQ(transport->requests[at].headers.at("depth"), "0") << c.name;
        }
    }
}

TEST_F(WebDAVDestinationTest, StatusesOfTheOtherOperations) {
    auto destination = make();
    transport->answer(401, "<html>Unauthorized</html>");
    EXPECT_EQ(destination.availability(),
              Availability::unreachable("the storage service refused the login"));
    EXPECT_EQ(transport->requests.back().method, "PROPFIND");
    EXPECT_EQ(transport->requests.back().headers.at("depth"), "0");
    EXPECT_EQ(transport->requests.back().url, "https://dav.example.com/dav/backup");
    transport->answer(207, "<D:multistatus/>");
    EXPECT_EQ(destination.availability(), Availability::available());
    const TransportError unknown(TransportError::Kind::cannotFindHost, "no such host");
    transport->fail(std::make_exception_ptr(unknown));
    EXPECT_EQ(destination.availability(), Availability::unreachable(unknown.what()));

    transport->answer(404);
    EXPECT_FALSE(destination.exists(path({"a"})));
    transport->answer(200, "", {{"Content-Length", "12"}});
    EXPECT_TRUE(destination.exists(path({"a"})));
    transport->answer(200, "", {{"Content-Length", "12"}});
    EXPECT_EQ(destination.size(path({"a"})), 12);
    transport->answer(404);
    EXPECT_EQ(destination.size(path({"a"})), std::nullopt);
}

TEST_F(WebDAVDestinationTest, ReadsListsAndRemoves) {
    auto destination = make();
    transport->answer(200);
    try {
        destination.size(path({"a"}));
        FAIL() << "a HEAD without content-length gave a size";
    } catch (const ObjectStorageFailure& failure) {
        EXPECT_EQ(failure, ObjectStorageFailure::malformedResponse(
                               "an answer that did not give the file's size"));
    }
    transport->answer(206, std::string(100, 'r'));
    EXPECT_EQ(destination.read(path({"p"}), ByteRange{100, 200}).size(), 100u);
    EXPECT_EQ(transport->requests.back().headers.at("range"), "bytes=100-199");
    transport->answer(200, std::string(1000, 'w'));
    EXPECT_THROW(destination.read(path({"p"}), ByteRange{100, 200}), ObjectStorageFailure);
    transport->answer(404);
    EXPECT_THROW(destination.read(path({"p"}), std::nullopt), DestinationError);

    transport->answer(404);
    EXPECT_THAT(destination.list(path({"missing"})), IsEmpty());
    transport->answer(207,
                      "<D:multistatus xmlns:D=\"DAV:\"><D:href>/dav/backup/data/</D:href>"
                      "<D:href>/dav/backup/data/a</D:href><D:href>/dav/backup/data/a/</D:href>"
                      "<D:href>/dav/backup/data/b%20c</D:href></D:multistatus>");
    EXPECT_THAT(destination.list(path({"data"})),
                ElementsAre(path({"data", "a"}), path({"data", "b c"})));
    EXPECT_EQ(transport->requests.back().method, "PROPFIND");
    EXPECT_EQ(transport->requests.back().headers.at("depth"), "1");
    transport->answer(403, "no");
    EXPECT_THROW(destination.list(path({"data"})), ObjectStorageFailure);

    transport->answer(404);
    EXPECT_NO_THROW(destination.remove(path({"gone"})));
    transport->answer(423, "locked");
    EXPECT_THROW(destination.remove(path({"held"})), ObjectStorageFailure);
    EXPECT_EQ(transport->requests.back().method, "DELETE");
}

TEST_F(WebDAVDestinationTest, RefusesInsecureRootsLoginsInTheAddressAndLineBreaks) {
    EXPECT_NO_THROW(make("http://127.0.0.1:8080/dav/"));
    for (const char* root : {"http://dav.example.com/dav/", "https://user:pw@dav.example.com/dav/",
                             "https://user@dav.example.com/", "not a url"})
        EXPECT_THROW(make(root), AddressRefusal) << root;
    EXPECT_THROW(make("https://dav.example.com/", "name\r\nX-Evil: 1"), AddressRefusal);
    EXPECT_THROW(make("https://dav.example.com/", "name\n"), AddressRefusal);
    EXPECT_THAT(transport->requests, IsEmpty());
}

}  // namespace
}  // namespace tandrel::webDAVDestinationTests
