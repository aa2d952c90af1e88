// The S3 destination's requests and its reading of every answer, through a transport
// that records each request and answers from a script.

#include "core/util/Hex.hpp"
#include "object-storage/s3/S3Destination.hpp"
#include "object-storage/tests/RecordingTransport.hpp"
#include "object-storage/transport/AddressRefusal.hpp"
#include "object-storage/transport/TransportError.hpp"
#include "platform/crypto/SHA256.hpp"

#include "object-storage/tests/TestValues.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tandrel::s3DestinationTests {
namespace {

using testing::bytes;
using testing::path;
using testing::write;

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RecordingTransport;

// Checks a destination by queueing answers, calling one operation, then comparing both its result
// or thrown failure and the requests it sent. Each test gets a fresh fixture, but destinations
// made within one test share its transport, so answers are taken in the order they were queued,
// whichever destination sends, and the recorded requests build up. An answer must be queued before
// the call that uses it, because with an empty queue the transport replies 200 with no body. An
// answer that no call took stays queued for the next one.
struct S3DestinationTest : ::testing::Test {
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();

    // The fixed clock makes the signing date predictable: 1,700,000,000 is 2023-11-14 22:13:20
    // UTC. With retries off, a failed request takes just one queued answer; a retry would use up
    // the answer meant for the next step. The endpoint's port reaches the expected URLs, while its
    // path, "/ignored", does not.
    S3Destination make(std::string prefix = "backups", bool pathStyle = true,
                       std::string endpoint = "https://s3.example.com:8443/ignored") {
        return S3Destination(
            DestinationID(UUID::random()),
            {std::move(endpoint), "photos", "eu-west-2", std::move(prefix), pathStyle},
            {"AKID", "secret", std::nullopt}, transport,
            [] { return Date::fromUnixTime(1'700'000'000); }, RetryPolicy::never());
    }

    // Returns the failure so that a test can compare its status and text, not just its type. An
    // exception of another type is not caught and fails the test by itself.
    template <class Operation>
    ObjectStorageFailure failureOf(Operation operation) {
        try {
            operation();
        } catch (const ObjectStorageFailure& failure) {
            return failure;
        }
        // Records the test failure without ending the test; the value returned below only lets the
        // caller's comparison finish.
        ADD_FAILURE() << "no failure was thrown";
        return ObjectStorageFailure::malformedResponse("none");
    }

    // The same for DestinationError, which the tests expect for a missing object, a short read or
    // a bad range, while refusals and unreadable answers come as ObjectStorageFailure.
    template <class Operation>
    DestinationError destinationFailureOf(Operation operation) {
        try {
            operation();
        } catch (const DestinationError& failure) {
            return failure;
        }
        ADD_FAILURE() << "no destination error was thrown";
        return DestinationError::interrupted();
    }
};

// Path style puts the bucket first in the URL's path and host style puts it before the host name.
// A prefix gives the same key with or without its trailing slash, and an empty prefix adds no
// leading slash.
TEST_F(S3DestinationTest, KeysAndAddressesInPathAndHostStyle) {
    struct Case {
        std::string prefix;
        bool pathStyle;
        std::vector<std::string> components;
        std::string key;
        std::string url;
        std::string host;
    };
    const Case cases[] = {
        {"backups",
         true,
         {"data", "ab"},
         "backups/data/ab",
         "https://s3.example.com:8443/photos/backups/data/ab",
         "s3.example.com"},
        {"backups/",
         true,
         {"data", "ab"},
         "backups/data/ab",
         "https://s3.example.com:8443/photos/backups/data/ab",
         "s3.example.com"},
        {"",
         true,
         {"data", "ab"},
         "data/ab",
         "https://s3.example.com:8443/photos/data/ab",
         "s3.example.com"},
        {"backups",
         false,
         {"data", "ab"},
         "backups/data/ab",
         "https://photos.s3.example.com:8443/backups/data/ab",
         "photos.s3.example.com"},
        {"",
         true,
         {"a b", "c+d\u00e9"},
         "a b/c+d\u00e9",
         "https://s3.example.com:8443/photos/a%20b/c%2Bd%C3%A9",
         "s3.example.com"},
    };
    for (const Case& item : cases) {
        auto destination = make(item.prefix, item.pathStyle);
        EXPECT_EQ(destination.key(path(item.components)), item.key);
        transport->answer(200, "x");
        destination.read(path(item.components), std::nullopt);
        // A reference into the transport's vector: another send could move the elements, so it is
        // used only before the next read.
        const auto& request = transport->requests.back();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.url, item.url);
        EXPECT_EQ(request.headers.at("host"), item.host) << "signed without the port";
        // The credential scope is built from the access key, the day from the fixed clock, the
        // region and the service name, so a change to any of those in make() changes this text.
        EXPECT_THAT(
            request.headers.at("Authorization"),
            ::testing::StartsWith("AWS4-HMAC-SHA256 Credential=AKID/20231114/eu-west-2/s3/"));
        EXPECT_EQ(request.headers.at("x-amz-date"), "20231114T221320Z");
    }
    // The root path gives the prefix with its slash, so a listing of the root matches only keys
    // beneath "backups/" and not, say, "backups2/x". Without a prefix the key is empty.
    EXPECT_EQ(make("backups").key(RepoPath()), "backups/");
    EXPECT_EQ(make("").key(RepoPath()), "");
}

// A 404 is an ordinary answer here, false from exists and no value from size; other statuses
// outside success are thrown, so a refusal is not mistaken for a missing file.
TEST_F(S3DestinationTest, ExistsAndSizeReadStatusesAndContentLength) {
    auto destination = make();
    transport->answer(200);
    transport->answer(404);
    EXPECT_TRUE(destination.exists(path({"config"})));
    EXPECT_FALSE(destination.exists(path({"config"})));
    EXPECT_EQ(transport->requests[0].method, "HEAD");

    transport->answer(403);
    EXPECT_STREQ(failureOf([&] { destination.exists(path({"config"})); }).what(),
                 "the storage service refused access");
    transport->answer(301);
    EXPECT_EQ(failureOf([&] { destination.exists(path({"config"})); }),
              ObjectStorageFailure::http(301, ""))
        << "a redirect is not success";

    transport->answer(404);
    EXPECT_EQ(destination.size(path({"config"})), std::nullopt);
    // A single leading plus sign is accepted, so "+42" reads as 42.
    transport->answer(200, "", {{"Content-Length", "+42"}});
    EXPECT_EQ(destination.size(path({"config"})), 42);
    // A length that cannot be read must throw, since returning no value would say that the object
    // is missing. The cases are empty text, trailing letters, a second sign, and a number of about
    // 10^20, too large for 64 bits.
    for (const char* unreadable : {"", "4x", "++4", "99999999999999999999"}) {
        transport->answer(200, "", {{"content-length", unreadable}});
        EXPECT_EQ(
            failureOf([&] { destination.size(path({"config"})); }),
            ObjectStorageFailure::malformedResponse("an answer that did not give the file's size"))
            << unreadable;
    }
    transport->answer(200);
    EXPECT_EQ(
        failureOf([&] { destination.size(path({"config"})); }),
        ObjectStorageFailure::malformedResponse("an answer that did not give the file's size"));
}

// ByteRange leaves out its end while the HTTP Range header includes its last byte, so 100 to 200
// is sent as "bytes=100-199" and means 100 bytes.
TEST_F(S3DestinationTest, RangedReadsAskForExactlyTheWantedBytes) {
    auto destination = make();
    transport->answer(206, std::string(100, 'r'));
    EXPECT_EQ(destination.read(path({"p"}), ByteRange{100, 200}).size(), 100u);
    EXPECT_EQ(transport->requests.back().headers.at("range"), "bytes=100-199");
    EXPECT_EQ(transport->requests.back().headers.count("Authorization"), 1u);

    EXPECT_EQ(transport->requests.back().bodyLimit, 100u) << "a read takes no more than it asks";

    // A server that ignores the range: what passes the range is never taken.
    transport->answer(200, std::string(1000, 'w'));
    // The transport cuts the 1000 bytes to the limit of 100 and marks the response as cut. The
    // length alone would then look right, though these bytes start at offset 0 and not at 100, so
    // the read has to fail.
    EXPECT_EQ(failureOf([&] {
                  destination.read(path({"p"}), ByteRange{100, 200});
              }),
              ObjectStorageFailure::longRead(100));
    // An answer that ends early is held against the bucket's own listing of the object:
    // only a listed size short of the range says the server holds less; else the answer
    // alone was short (a proxy may send a smaller length).
    struct Listing {
        const char* name;
        int status;
        std::string body;
        DestinationError::Holder holder;
    };
    // Gives the size of the key "backups/p". The range ends at 200, so a listed size of 199 is one
    // byte short of it and 200 just covers it.
    const auto listed = [](const char* size) {
        return std::string("<ListBucketResult><Prefix>backups/</Prefix><Contents><Key>backups/p") +
               "</Key><Size>" + size + "</Size></Contents></ListBucketResult>";
    };
    // Each case queues two answers, in the order they are used: 99 of the 100 bytes for the read,
    // then the listing that settles who was short. A listing that fails or leaves out the key
    // proves nothing about the object, so the blame stays with the answer, and the listing's own
    // 503 does not replace the short read.
    for (const Listing& listing : std::vector<Listing>{
             {"listed shorter", 200, listed("199"), DestinationError::Holder::server},
             {"listed whole", 200, listed("200"), DestinationError::Holder::answer},
             {"not listed", 200, "<ListBucketResult></ListBucketResult>",
              DestinationError::Holder::answer},
             {"listing fails", 503, "busy", DestinationError::Holder::answer},
         }) {
        transport->answer(206, std::string(99, 'w'));
        transport->answer(listing.status, listing.body);
        EXPECT_EQ(destinationFailureOf([&] {
                      destination.read(path({"p"}), ByteRange{100, 200});
                  }),
                  DestinationError::shortRead(path({"p"}), 100, 99, listing.holder))
            << listing.name;
        // Shows that the last request was the listing, and so that the holder was not decided from
        // the short answer alone.
        EXPECT_NE(transport->requests.back().url.find("list-type=2"), std::string::npos)
            << listing.name;
    }
    // A range the server cannot satisfy is the server's own word.
    transport->answer(416, "<Error><Code>InvalidRange</Code></Error>");
    EXPECT_EQ(destinationFailureOf([&] {
                  destination.read(path({"p"}), ByteRange{100, 200});
              }),
              DestinationError::shortRead(path({"p"}), 100, 0, DestinationError::Holder::server));

    transport->answer(200, "whatever arrives");
    EXPECT_EQ(destination.read(path({"p"}), std::nullopt), bytes("whatever arrives"));
    EXPECT_EQ(transport->requests.back().headers.count("range"), 0u);

    // The count is taken first because the transport would answer an unexpected request with an
    // empty 200, and the read would still look empty. A range that ends before it starts is an
    // error, not an empty read.
    const auto sent = transport->requests.size();
    EXPECT_THAT(destination.read(path({"p"}), ByteRange{7, 7}), IsEmpty());
    EXPECT_EQ(transport->requests.size(), sent) << "an empty range needs no request";
    EXPECT_THROW(destination.read(path({"p"}), ByteRange{8, 7}), DestinationError);

    // A 404 becomes a DestinationError naming the repository path, not the bucket key. The 500
    // below stays an ObjectStorageFailure with its status and body.
    transport->answer(404, "<Error><Code>NoSuchKey</Code></Error>");
    try {
        destination.read(path({"p"}), std::nullopt);
        FAIL() << "a missing object was read";
    } catch (const DestinationError& error) {
        EXPECT_EQ(error, DestinationError::notFound(path({"p"})));
    }
    transport->answer(500, "busy");
    EXPECT_EQ(failureOf([&] { destination.read(path({"p"}), std::nullopt); }),
              ObjectStorageFailure::http(500, "busy"));
}

// Builds one listing page with keys under "backups/data/". A null token leaves out the
// continuation element, which marks the last page. Keys and tokens go in unescaped, so they must
// hold no XML markup.
std::string page(const std::vector<std::string>& keys, const char* token) {
    std::string body = "<ListBucketResult><Prefix>backups/data/</Prefix>";
    for (const std::string& key : keys)
        body += "<Contents><Key>backups/data/" + key + "</Key></Contents>";
    if (token) body += std::string("<NextContinuationToken>") + token + "</NextContinuationToken>";
    return body + "</ListBucketResult>";
}

// Each page's token goes into the next request, and the listing ends at the page without one,
// giving the names in the order the pages held them.
TEST_F(S3DestinationTest, ListsPageAfterPageWithEachContinuationToken) {
    auto destination = make();
    transport->answer(200, page({"a", "b"}, "t/1+="));
    // The ".." entry is left out of the result without failing the listing, as it is no usable
    // name inside the folder.
    transport->answer(200, page({"c", ".."}, "t2"));
    transport->answer(200, page({"d"}, nullptr));
    EXPECT_THAT(destination.list(path({"data"})),
                ElementsAre(path({"data", "a"}), path({"data", "b"}), path({"data", "c"}),
                            path({"data", "d"})));
    ASSERT_EQ(transport->requests.size(), 3u);
    EXPECT_EQ(
        transport->requests[0].url,
        "https://s3.example.com:8443/photos?delimiter=%2F&list-type=2&prefix=backups%2Fdata%2F");
    // The token is percent-encoded, "t/1+=" becoming "t%2F1%2B%3D", since a bare plus or equals
    // sign could be read differently in a query. The parameters stand in name order, which the
    // signature's canonical form requires.
    EXPECT_EQ(transport->requests[1].url,
              "https://s3.example.com:8443/photos?continuation-token=t%2F1%2B%3D&delimiter=%2F&"
              "list-type=2&prefix=backups%2Fdata%2F");
    EXPECT_THAT(transport->requests[2].url, ::testing::HasSubstr("continuation-token=t2&"));

    transport->answer(200, page({}, nullptr));
    EXPECT_THAT(destination.list(path({"empty"})), IsEmpty());
    // Listing the root without a prefix still sends "prefix=" with an empty value.
    transport->answer(200, "<ListBucketResult></ListBucketResult>");
    make("").list(RepoPath());
    EXPECT_EQ(transport->requests.back().url,
              "https://s3.example.com:8443/photos?delimiter=%2F&list-type=2&prefix=");
}

// The second page returns the very token that was used to ask for it, so following it would never
// end. The listing stops there, after two requests, and throws instead of returning the names
// found so far.
TEST_F(S3DestinationTest, AListingThatRepeatsItsTokenOrFailsStops) {
    auto destination = make();
    transport->answer(200, page({"a"}, "same"));
    transport->answer(200, page({"b"}, "same"));
    transport->answer(200, page({"c"}, "same"));
    EXPECT_EQ(failureOf([&] { destination.list(path({"data"})); }),
              ObjectStorageFailure::malformedResponse("a listing that goes round in circles"));
    EXPECT_EQ(transport->requests.size(), 2u);

    // The third page above was not taken and is still queued. This listing therefore reads it
    // first, follows its token and meets the 403 on its second request, so a refusal partway
    // through also fails the whole listing.
    transport->answer(403, "<Error><Code>AccessDenied</Code></Error>");
    EXPECT_EQ(failureOf([&] { destination.list(path({"data"})); }).status(), 403);
    // A 200 is not enough: the body must also be a listing, or an error document would pass for an
    // empty folder.
    transport->answer(200, "<Error><Code>Weird</Code></Error>");
    EXPECT_EQ(failureOf([&] { destination.list(path({"data"})); }),
              ObjectStorageFailure::malformedResponse(
                  "a folder listing in a form Tandrel does not know"));
}

// Removing an object that is already gone counts as success, so a removal can be repeated. A 403
// is sorted by its body's text, whatever the case of its letters: a mention of object lock or
// retention gives the failure that names the key, and other text stays a plain 403.
TEST_F(S3DestinationTest, RemovingTellsObjectLockFromOtherRefusals) {
    auto destination = make();
    struct Case {
        int status;
        const char* body;
        std::optional<ObjectStorageFailure> failure;
    };
    const Case cases[] = {
        {204, "", std::nullopt},
        {404, "", std::nullopt},
        {403, "<Message>Access Denied because object protected by Object Lock</Message>",
         ObjectStorageFailure::heldByObjectLock("backups/packs/p")},
        {403, "OBJECTLOCK", ObjectStorageFailure::heldByObjectLock("backups/packs/p")},
        {403, "under Retention", ObjectStorageFailure::heldByObjectLock("backups/packs/p")},
        {403, "<Code>AccessDenied</Code>",
         ObjectStorageFailure::http(403, "<Code>AccessDenied</Code>")},
        {307, "", ObjectStorageFailure::http(307, "")},
    };
    for (const Case& item : cases) {
        transport->answer(item.status, item.body);
        try {
            destination.remove(path({"packs", "p"}));
            // Reached only when nothing was thrown, so the case must expect no failure; the
            // handler below covers the opposite outcome.
            EXPECT_FALSE(item.failure) << item.status << " " << item.body;
        } catch (const ObjectStorageFailure& failure) {
            EXPECT_EQ(std::optional(failure), item.failure) << item.status << " " << item.body;
        }
        EXPECT_EQ(transport->requests.back().method, "DELETE");
    }
}

// Failures come back as a reason in words and are not thrown. For the 403 that reason is a fixed
// sentence without the service's error text; for a transport error it is the error's own message.
TEST_F(S3DestinationTest, AvailabilityTurnsEveryFailureIntoAReason) {
    auto destination = make();
    transport->answer(200);
    EXPECT_EQ(destination.availability(), Availability::available());
    EXPECT_EQ(transport->requests.back().method, "HEAD");
    EXPECT_EQ(transport->requests.back().url, "https://s3.example.com:8443/photos?max-keys=0");

    transport->answer(403, "<Error>SignatureDoesNotMatch</Error>");
    EXPECT_EQ(destination.availability(),
              Availability::unreachable("the storage service refused access"));
    transport->answer(301);
    EXPECT_EQ(destination.availability(),
              Availability::unreachable("the storage service sent Tandrel somewhere else, which "
                                        "Tandrel does not follow; check the address"));
    const TransportError refused(TransportError::Kind::cannotConnect, "connection refused");
    transport->fail(std::make_exception_ptr(refused));
    EXPECT_EQ(destination.availability(), Availability::unreachable(refused.what()));
}

// Any failure to read the setting gives off and is not thrown, so off can also mean that the
// bucket could not be asked.
TEST_F(S3DestinationTest, ObjectLockIsReadFromTheBucketAndOffOnAnyFailure) {
    auto destination = make();
    transport->answer(200,
                      "<ObjectLockConfiguration><ObjectLockEnabled>Enabled</ObjectLockEnabled>"
                      "<Rule><DefaultRetention><Mode>COMPLIANCE</Mode><Days>30</Days>"
                      "</DefaultRetention></Rule></ObjectLockConfiguration>");
    EXPECT_EQ(destination.objectLock(), ObjectLock::compliance(30));
    EXPECT_EQ(transport->requests.back().method, "GET");
    EXPECT_EQ(transport->requests.back().url, "https://s3.example.com:8443/photos?object-lock=");

    transport->answer(404, "<Error><Code>ObjectLockConfigurationNotFoundError</Code></Error>");
    EXPECT_EQ(destination.objectLock(), ObjectLock::off());
    // The body says Enabled, but the status is 501, so the body must not be believed.
    transport->answer(501, "<ObjectLockEnabled>Enabled</ObjectLockEnabled>");
    EXPECT_EQ(destination.objectLock(), ObjectLock::off());
    transport->fail(
        std::make_exception_ptr(TransportError(TransportError::Kind::timedOut, "no answer")));
    EXPECT_EQ(destination.objectLock(), ObjectLock::off());
}

// The writer keeps its whole buffer after a failed commit, so a later commit can send every byte
// again.
TEST_F(S3DestinationTest, AWriterUploadsItsWholeBufferOnceAndRetriesAfterAFailure) {
    auto destination = make();
    auto writer = destination.openWrite(path({"data", "ab"}));
    writer->write(bytes("hello "));
    writer->write(bytes("world"));
    EXPECT_THAT(transport->requests, IsEmpty()) << "nothing is sent before the commit";

    transport->answer(500, "slow down");
    EXPECT_THROW(writer->commit(), ObjectStorageFailure);
    transport->answer(301, "<Error><Code>PermanentRedirect</Code></Error>");
    EXPECT_THROW(writer->commit(), ObjectStorageFailure) << "a redirect does not store anything";
    transport->answer(200);
    writer->commit();
    // A commit after a successful one does nothing. Four commits make three requests; the count
    // shows it, because a fourth request would have been answered with 200 and passed unnoticed.
    writer->commit();
    ASSERT_EQ(transport->requests.size(), 3u);
    for (const auto& request : transport->requests) {
        EXPECT_EQ(request.method, "PUT");
        EXPECT_EQ(request.url, "https://s3.example.com:8443/photos/backups/data/ab");
        EXPECT_EQ(request.body, bytes("hello world"));
        EXPECT_EQ(request.headers.at("x-amz-content-sha256"),
                  "b94d27b9934d3e08a52e52d7da7dabfac484efe37a5380ee9088f7ace2efcde9");
    }
}

// A writer told its content's SHA-256 signs that digest instead of hashing the body
// again (the server checks the body against it), and compares the answer's tag with the
// MD5 it worked out when told; bytes written afterwards make it hash as usual.
TEST_F(S3DestinationTest, AWriterToldItsDigestSignsItWithoutHashingTheBodyAgain) {
    auto destination = make();
    const std::string bodyDigest =
        "b94d27b9934d3e08a52e52d7da7dabfac484efe37a5380ee9088f7ace2efcde9";
    // Not the body's digest, so the header shows which one was signed.
    SHA256::Digest told = SHA256::hash(bytes("hello world"));
    // Flips the lowest bit of the first byte, so the digest starts with b8 instead of b9. The
    // scripted transport does not check the body against it, so the commit still succeeds.
    told[0] ^= 1;
    // The MD5 of "hello world", in the quotes that an ETag header carries.
    const HTTPHeaders tagOfBody{{"etag", "\"5eb63bbbe01eeed093cb22bb8f5acdc3\""}};

    auto writer = destination.openWrite(path({"data", "ab"}));
    writer->write(bytes("hello world"));
    writer->prepare(told);
    transport->answer(200, {}, tagOfBody);
    writer->commit();
    // Holds although the SHA-256 was altered, because the comparison uses the MD5 of the bytes
    // written and not the digest that was told.
    EXPECT_TRUE(writer->storedAsWritten());
    auto later = destination.openWrite(path({"data", "cd"}));
    later->write(bytes("hello "));
    later->prepare(told);
    // This write makes the told digest out of date: it no longer covers the whole body, so the
    // writer must drop it and hash all of "hello world" itself.
    later->write(bytes("world"));
    transport->answer(200, {}, tagOfBody);
    later->commit();
    EXPECT_TRUE(later->storedAsWritten());

    ASSERT_EQ(transport->requests.size(), 2u);
    EXPECT_EQ(transport->requests[0].headers.at("x-amz-content-sha256"), Hex::encode(told));
    EXPECT_EQ(transport->requests[1].headers.at("x-amz-content-sha256"), bodyDigest);
}

// Cancelling is final: a later commit throws and does not send the partial content.
TEST_F(S3DestinationTest, ACancelledWriterStoresNothing) {
    auto destination = make();
    auto writer = destination.openWrite(path({"data", "ab"}));
    writer->write(bytes("partial"));
    writer->cancel();
    EXPECT_THROW(writer->commit(), DestinationError);
    EXPECT_THAT(transport->requests, IsEmpty());
}

// Plain http is accepted only for this computer's own addresses. The host must match as a whole:
// "127.0.0.1.example.com" merely begins like one and is refused. An address without a scheme is
// refused too.
TEST_F(S3DestinationTest, RefusesInsecureEndpointsAndUnsafeBucketNames) {
    EXPECT_NO_THROW(make("", true, "http://127.0.0.1:9000"));
    EXPECT_NO_THROW(make("", true, "http://localhost:9000"));
    EXPECT_NO_THROW(make("", true, "http://[::1]:9000"));
    for (const char* endpoint : {"http://s3.example.com", "ftp://s3.example.com", "s3.example.com",
                                 "http://127.0.0.1.example.com"}) {
        EXPECT_THROW(make("", true, endpoint), AddressRefusal) << endpoint;
    }
    // A slash, question mark or hash in the bucket name would change which part of the URL the
    // rest falls into, and capitals are not allowed in a bucket's host name.
    for (const char* bucket : {"a/b", "photos?x=1", "Photos", "p#"}) {
        EXPECT_THROW(S3Destination(DestinationID(UUID::random()),
                                   {"https://s3.example.com", bucket, "r", "", true},
                                   {"AKID", "secret", std::nullopt}, transport),
                     AddressRefusal)
            << bucket;
    }
    // Construction, whether accepted or refused, sends nothing.
    EXPECT_THAT(transport->requests, IsEmpty());
    EXPECT_EQ(make().capabilities(), S3Destination::objectStoreCapabilities());
    EXPECT_EQ(make().freeSpace(), std::nullopt);
    EXPECT_EQ(make().kind(), DestinationKind::networkShare());
}

}  // namespace
}  // namespace tandrel::s3DestinationTests
