// The small values of object storage: failure sentences, the listing parser,
// credentials in the secret store and bucket addresses.

#include "object-storage/ObjectStorageFailure.hpp"
#include "object-storage/s3/BucketLocation.hpp"
#include "object-storage/s3/BucketName.hpp"
#include "object-storage/s3/S3Credentials.hpp"
#include "object-storage/s3/S3ListParser.hpp"
#include "object-storage/transport/TransportError.hpp"
#include "object-storage/transport/XMLText.hpp"
#include "repository/store/RepositoryPresentation.hpp"
#include "storage/testing/InMemorySecretStore.hpp"

#include "object-storage/tests/TestValues.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <regex>

namespace tandrel::s3ValuesTests {
namespace {

using testing::bytes;
using testing::path;
using testing::write;

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// EXPECT_STREQ compares characters, not pointers, and each temporary failure lives until its
// comparison is done, so reading what() from it is sound. The sentences are compared whole:
// rewording one in the library means changing it here too.
TEST(ObjectStorageFailure, ReadsAsOneSentencePerCase) {
    EXPECT_STREQ(ObjectStorageFailure::http(403, "").what(), "the storage service refused access");
    EXPECT_STREQ(ObjectStorageFailure::http(500, "busy").what(),
                 "the storage service failed while answering");
    // The text handed to malformedResponse becomes the second half of the sentence, after the
    // colon. It therefore has to be readable wording in its own right, not a parser's internal
    // note.
    EXPECT_STREQ(
        ObjectStorageFailure::malformedResponse("an answer that did not give the file's size")
            .what(),
        "the storage service sent something unreadable: an answer that did not give the file's "
        "size");
    // Two different names must give the same sentence, which shows that the held object's name
    // does not reach the reader. The next check then fixes what that sentence is.
    EXPECT_STREQ(ObjectStorageFailure::heldByObjectLock("a").what(),
                 ObjectStorageFailure::heldByObjectLock("b").what());
    EXPECT_STREQ(ObjectStorageFailure::heldByObjectLock("a").what(),
                 "the bucket is holding this until its retention expires");
    // "answered 307" alone did not say that the server sent the request elsewhere.
    EXPECT_STREQ(ObjectStorageFailure::http(307, "").what(),
                 "the storage service sent Tandrel somewhere else, which Tandrel does not follow; "
                 "check the address");
}

// What a person reads of every failure a storage service can cause says what happened in
// words: the status, S3's error code, the HTTP client's words and a pack's 64-digit name
// stay in the details and the log. Each is shown as the application shows it.
TEST(ObjectStorageFailure, NoSentenceHoldsAStatusACodeAClientWordOrAPackName) {
    // The 64 letters are all valid hexadecimal digits, so this name would match the hexName
    // pattern below if any sentence repeated it.
    const std::string pack = "packs/ab/" + std::string(64, 'a') + ".pack";
    // The message repeats the code, so a sentence that leaked either the code or the server's
    // message would be caught by the same search for the code.
    const auto s3Error = [](const std::string& code) {
        return "<Error><Code>" + code + "</Code><Message>Message of " + code + "</Message></Error>";
    };
    // The failures are of unrelated static types, so each is held as an exception_ptr, the form in
    // which RepositoryPresentation::sentence takes it. The string beside it only names the case in
    // a failed check's trace.
    std::vector<std::pair<std::string, std::exception_ptr>> failures;
    // With an empty body the status is all there is to choose a sentence from, so these twenty
    // cases cover the wording chosen by status alone.
    for (const int status : {301, 302, 307, 400, 401, 403, 404, 405, 409, 410,
                             412, 413, 416, 429, 500, 501, 502, 503, 504, 507})
        failures.emplace_back(std::to_string(status),
                              std::make_exception_ptr(ObjectStorageFailure::http(status, "")));
    const std::string codes[] = {
        "SlowDown",           "ServiceUnavailable",  "InternalError", "SignatureDoesNotMatch",
        "InvalidAccessKeyId", "AccessDenied",        "NoSuchBucket",  "NoSuchKey",
        "InvalidRange",       "RequestTimeTooSkewed"};
    // Every code is crossed with every status, ten by six, including pairs a server would hardly
    // send. A sentence must stay free of the code whichever of the two decides it.
    for (const std::string& code : codes)
        for (const int status : {400, 403, 404, 416, 500, 503})
            failures.emplace_back(
                code, std::make_exception_ptr(ObjectStorageFailure::http(status, s3Error(code))));
    // These texts are carried into what(), so each must itself pass the word searches below. A new
    // malformedResponse text belongs in this list.
    for (const char* text :
         {"an answer that was not a web server's", "an answer that did not give the file's size",
          "a folder listing in a form Tandrel does not know", "a listing that does not end",
          "a listing larger than any folder's", "a listing that goes round in circles",
          "a name that makes no address"})
        failures.emplace_back(
            text, std::make_exception_ptr(ObjectStorageFailure::malformedResponse(text)));
    // The sentence of longRead names the number of bytes asked for. Ten has two digits and so
    // cannot be mistaken for a status by the three-digit pattern below.
    failures.emplace_back("longRead", std::make_exception_ptr(ObjectStorageFailure::longRead(10)));
    failures.emplace_back(
        "object lock",
        std::make_exception_ptr(ObjectStorageFailure::heldByObjectLock("repo/" + pack)));
    // Each kind gets the same client words. "Recv" is among the words searched for below, so a
    // kind that passed its detail through to the reader would fail.
    for (const auto kind :
         {TransportError::Kind::cannotFindHost, TransportError::Kind::cannotConnect,
          TransportError::Kind::timedOut, TransportError::Kind::secureConnection,
          TransportError::Kind::connectionLost, TransportError::Kind::other})
        failures.emplace_back("transport", std::make_exception_ptr(TransportError(
                                               kind, "Recv failure: Connection reset by peer")));
    const RepoPath packPath = *RepoPath::make({"packs", "ab", std::string(64, 'a') + ".pack"});
    // The list holds DestinationError values, so make_exception_ptr keeps that type. The arguments
    // are chosen to be caught if shown: "curl" and "Recv" in one, "HTTP 500" in another, and the
    // length 100 in shortRead, which fits the status pattern just as a real status would.
    for (const auto& error :
         {DestinationError::notFound(packPath),
          DestinationError::shortRead(packPath, 100, 0, DestinationError::Holder::server),
          DestinationError::ioFailed(packPath, "curl: (56) Recv failure"),
          DestinationError::writeFailed(packPath, "HTTP 500")})
        failures.emplace_back(error.description(), std::make_exception_ptr(error));

    // Matches a free-standing number from 100 to 599. The word boundaries keep it from matching
    // inside a longer number such as 1024, but a plain count in that range does match, so
    // sentences may not hold one either.
    const std::regex status("\\b[1-5][0-9][0-9]\\b");
    // Half the length of a pack's name is enough to match, so a name that was shortened to 32
    // digits or more is still found.
    const std::regex hexName("[0-9a-f]{32}");
    for (const auto& [name, failure] : failures) {
        // The sentence is taken from RepositoryPresentation and not from what(), because that is
        // the step that turns all three failure types into what is shown.
        const std::string sentence = RepositoryPresentation::sentence(failure);
        SCOPED_TRACE(name + ": " + sentence);
        EXPECT_FALSE(std::regex_search(sentence, status));
        EXPECT_FALSE(std::regex_search(sentence, hexName));
        // Each sentence is searched for all the codes, not just its own, so a code fixed into the
        // wording of another case is found as well.
        for (const std::string& code : codes)
            EXPECT_EQ(sentence.find(code), std::string::npos);
        // The search is case-sensitive and also matches inside longer words: "token" would be
        // found in "tokens", while "url" in small letters would pass.
        for (const char* word : {"HTTP", "HEAD", "PROPFIND", "URL", "curl", "Recv", "ETag",
                                 "ListBucketResult", "multistatus", "token"})
            EXPECT_EQ(sentence.find(word), std::string::npos) << word;
    }
    // The details keep what a diagnosis needs.
    EXPECT_EQ(ObjectStorageFailure::http(503, s3Error("SlowDown")).details(),
              "HTTP 503: SlowDown: Message of SlowDown");
}

// What a person can do about a failure decides its sentence's ending: only a failure
// that may pass is worth another try later, and only it is retried.
TEST(ObjectStorageFailure, TellsAFailureThatMayPassFromOneThatLasts) {
    using Trouble = StorageServiceFailure::Trouble;
    // Each case throws from a function instead of holding a finished failure, so the value is
    // caught below through the common base class, as a caller would catch it. The name is printed
    // when a check fails.
    const struct {
        const char* name;
        std::function<void()> thrown;
        Trouble trouble;
    } cases[] = {
        {"500", [] { throw ObjectStorageFailure::http(500, ""); }, Trouble::passing},
        {"429", [] { throw ObjectStorageFailure::http(429, ""); }, Trouble::passing},
        {"404", [] { throw ObjectStorageFailure::http(404, "Not Found"); }, Trouble::missingPlace},
        {"409", [] { throw ObjectStorageFailure::http(409, ""); }, Trouble::missingPlace},
        {"401", [] { throw ObjectStorageFailure::http(401, ""); }, Trouble::refused},
        {"403 with a clock too far out",
         [] {
             // This case and the next share status 403 and differ only in the code in the body.
             // RequestTimeTooSkewed must give clock, where a bare refusal gives refused, so the
             // body has to be read before the status decides.
             throw ObjectStorageFailure::http(
                 403,
                 "<Error><Code>RequestTimeTooSkewed</Code><Message>The difference between "
                 "the request time and the current time is too large.</Message></Error>");
         },
         Trouble::clock},
        {"403 refusing the key",
         [] {
             throw ObjectStorageFailure::http(403,
                                              "<Error><Code>SignatureDoesNotMatch</Code></Error>");
         },
         Trouble::refused},
        {"400", [] { throw ObjectStorageFailure::http(400, ""); }, Trouble::other},
        {"a listing that is not one",
         [] { throw ObjectStorageFailure::malformedResponse("a listing"); }, Trouble::other},
        {"a lost connection",
         [] { throw TransportError(TransportError::Kind::connectionLost, "Recv failure"); },
         Trouble::passing},
        {"a refused certificate",
         [] { throw TransportError(TransportError::Kind::secureConnection, "SSL"); },
         Trouble::certificate},
        {"a name not found",
         [] { throw TransportError(TransportError::Kind::cannotFindHost, "no such host"); },
         Trouble::other},
    };
    for (const auto& item : cases) {
        try {
            item.thrown();
        } catch (const StorageServiceFailure& failure) {
            // Both ObjectStorageFailure and TransportError arrive here through
            // StorageServiceFailure, so trouble() and mayPass() can be asked without knowing which
            // of the two was thrown.
            EXPECT_EQ(failure.trouble(), item.trouble) << item.name;
            // Ties mayPass() to the one value passing. A clock, certificate or missing-place
            // trouble must answer false, and a new Trouble value must do so too unless this line
            // is changed.
            EXPECT_EQ(failure.mayPass(), item.trouble == Trouble::passing) << item.name;
        }
    }
    // The HTTP client's own words stay out of the sentence a person reads.
    const TransportError lost(TransportError::Kind::connectionLost,
                              "Recv failure: Connection reset by peer");
    // The sentence comes from the kind alone. The client's words are kept unchanged, but only in
    // detail().
    EXPECT_STREQ(lost.what(), "The network connection was lost.");
    EXPECT_EQ(lost.detail(), "Recv failure: Connection reset by peer");
}

// The details are one short line whatever the server sent: S3's code and message, the
// first line of plain text, never markup.
TEST(ObjectStorageFailure, DetailsShowAnErrorBodyAsOneShortLine) {
    // In the first case the line break inside the message becomes a space next to the one already
    // there, hence the two spaces in "your  request", and &amp; is decoded to &. The HTML page and
    // the binary body give no usable text, so only the status is left, without a trailing colon.
    // In the plain text the empty first line is skipped and the indentation dropped.
    const struct {
        const char* name;
        int status;
        // A std::string, so that the binary case can state its length of four bytes outright.
        std::string body;
        std::string details;
    } cases[] = {
        {"S3's error document", 503,
         "<?xml version=\"1.0\"?>\n<Error>\n  <Code>SlowDown</Code>\n  <Message>Please reduce "
         "your\n request rate &amp; retry.</Message>\n  <RequestId>1</RequestId></Error>",
         "HTTP 503: SlowDown: Please reduce your  request rate & retry."},
        {"a code without a message", 403, "<Error><Code>AccessDenied</Code></Error>",
         "HTTP 403: AccessDenied"},
        {"nginx's HTML page", 502,
         "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 "
         "Bad Gateway</h1></center>\r\n<hr><center>nginx/1.22.1</center>\r\n</body>\r\n</html>\r\n",
         "HTTP 502"},
        {"plain text on many lines", 500, "\n  Internal error\nat line 12\nof handler.go\n",
         "HTTP 500: Internal error"},
        {"binary", 500, std::string("\x01\x02zz", 4), "HTTP 500"},
    };
    for (const auto& item : cases) {
        const auto failure = ObjectStorageFailure::http(item.status, item.body);
        EXPECT_EQ(failure.details(), item.details) << item.name;
        // Shortening applies to details() only; text() must return the body byte for byte, markup
        // and control characters included.
        EXPECT_EQ(failure.text(), item.body) << item.name;
    }
    EXPECT_STREQ(ObjectStorageFailure::longRead(1024).what(),
                 "asked for 1024 bytes and received more");
}

// Decoding is a single pass whose output is not read again: "&amp;lt;" becomes "&lt;" and stops
// there, and "&#38;amp;" becomes "&amp;". A second pass would turn an object's name into a
// different one.
TEST(XMLText, DecodesEveryCharacterReferenceOnceAndKeepsWhatIsNoReference) {
    // Leading zeros are accepted, but the hexadecimal mark must be a small x, so "&#X27;" stays as
    // written. Unknown names, references without digits and "&#12a;" stay too, as do numbers that
    // are no character: zero, the surrogate D800, 110000, which is one past the last code point,
    // and a number too large for 32 bits.
    const struct {
        const char* written;
        const char* decoded;
    } cases[] = {
        {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
        {"&#39;&#x27;&#X27;&#0039;", "''&#X27;'"},
        {"caf&#233; &#x65E5;&#x672C; &#x1F600;", "caf\u00e9 \u65e5\u672c \U0001F600"},
        {"&amp;lt; stays one step", "&lt; stays one step"},
        {"AT&T &unknown; &#; &#x; &#12a; & ;", "AT&T &unknown; &#; &#x; &#12a; & ;"},
        {"&#0; &#xD800; &#x110000; &#99999999999;", "&#0; &#xD800; &#x110000; &#99999999999;"},
        {"&#38;amp;", "&amp;"},
    };
    for (const auto& item : cases)
        EXPECT_EQ(XMLText::decoded(item.written), item.decoded) << item.written;
}

// The limit counts characters, not bytes. The 1000 characters take 1500 bytes, and the first 300
// take 450. A limit of 300 bytes would stop after 200 characters, and in other text could cut a
// character in half.
TEST(ObjectStorageFailure, ShowsOnlyTheFirst300CharactersOfABodyButKeepsItWhole) {
    std::string body;
    for (int index = 0; index < 1000; ++index)
        body += index % 2 == 0 ? "\u00e9" : "x";  // two-byte and one-byte characters
    const auto failure = ObjectStorageFailure::http(500, body);
    const std::string lead = "HTTP 500: ";
    // Drops the ten bytes of "HTTP 500: " so that only the part taken from the body is compared;
    // those ten do not count towards the 300.
    const std::string shown = failure.details().substr(lead.size());
    std::string expected;
    for (int index = 0; index < 300; ++index)
        expected += index % 2 == 0 ? "\u00e9" : "x";
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(failure.text(), body);
}

// The prefix is removed and only a single remaining step is kept. "backups/keys/a" lies one level
// deeper and is skipped, "other/x" is outside, and the page's own Prefix leaves nothing behind.
// "backups/keys" and the folder "backups/keys/" both become "keys", which is named once.
TEST(S3ListParser, NamesObjectsAndFoldersDirectlyBelowThePrefixOnce) {
    const auto page = S3ListParser::parse(bytes(R"(<?xml version="1.0"?>
<ListBucketResult><Prefix>backups/</Prefix>
<Contents><Key>backups/config</Key><Size>12</Size></Contents>
<Contents><Key>backups/keys/a</Key></Contents>
<Contents><Key>backups/keys</Key></Contents>
<Contents><Key>other/x</Key></Contents>
<Contents><Key>backups/a&amp;b</Key><ETag>"x"</ETag><Size>3</Size></Contents>
<Contents><Key>backups/&amp;lt;</Key><Size>many</Size></Contents>
<CommonPrefixes><Prefix>backups/keys/</Prefix></CommonPrefixes>
<CommonPrefixes><Prefix>backups/data/</Prefix></CommonPrefixes>
<NextContinuationToken>tok/+=</NextContinuationToken>
</ListBucketResult>)"),
                                          "backups/");
    // ElementsAre checks order as well as content: names come back sorted by byte, so "&lt;"
    // precedes the letters. It was written "&amp;lt;" and has been decoded exactly once.
    EXPECT_THAT(page.names, ElementsAre("&lt;", "a&b", "config", "data", "keys"));
    // The sizes a pack's confirmation compares with: only those the page states.
    EXPECT_EQ(page.sizes.at("config"), 12);
    EXPECT_EQ(page.sizes.at("a&b"), 3);
    // This object's Size reads "many". A size that is not a number leaves no entry, not a zero,
    // while the name itself stays in the listing. A folder such as "data" has no size either.
    EXPECT_FALSE(page.sizes.contains("&lt;"));
    EXPECT_FALSE(page.sizes.contains("data"));
    EXPECT_EQ(page.nextToken, "tok/+=");
}

// Pins how the scan treats incomplete or unusual pages. It looks for plain tags and is not a full
// XML reader, so several of these results follow from where the scan stops.
TEST(S3ListParser, EdgesOfThePageScan) {
    struct Case {
        const char* name;
        const char* body;
        const char* prefix;
        std::vector<std::string> names;
        // Holds nullopt when the page has no NextContinuationToken, which is different from an
        // empty token.
        std::optional<std::string> token;
    };
    // With an empty prefix "a" is kept, "b/c" is skipped for its slash, and "d/" loses its slash
    // to become "d". Where a tag is cut off or out of order the scan ends without throwing and
    // keeps the names found so far. In the case with references the key is decoded before it is
    // compared with the prefix: it's "q" & <b>/x begins with the prefix and leaves "x". Comparing
    // the raw text would find no match.
    const Case cases[] = {
        {"empty listing", "<ListBucketResult></ListBucketResult>", "", {}, std::nullopt},
        {"empty prefix keeps top-level keys",
         "<ListBucketResult><Key>a</Key><Key>b/c</Key><Prefix>d/</Prefix></ListBucketResult>",
         "",
         {"a", "d"},
         std::nullopt},
        {"cut mid-element keeps what came before",
         "<ListBucketResult><Key>backups/a</Key><Key>backups/b",
         "backups/",
         {"a"},
         std::nullopt},
        {"an element with attributes is not found, and its closing tag ends the scan",
         "<ListBucketResult><Key id=\"1\">a</Key><Key>b</Key></ListBucketResult>",
         "",
         {},
         std::nullopt},
        {"closing tag before the opening one stops the scan",
         "<ListBucketResult></Key><Key>a</Key></ListBucketResult>",
         "",
         {},
         std::nullopt},
        {"named, decimal and hexadecimal references, as Go's XML writer writes them",
         "<ListBucketResult><Key>it&#39;s &#34;q&#34; &amp; &lt;b&gt;/x</Key>"
         "<Prefix>it&#39;s &#34;q&#34; &amp; &lt;b&gt;/caf&#xE9; &#26085;/</Prefix>"
         "<NextContinuationToken>t&amp;1&#x2B;</NextContinuationToken></ListBucketResult>",
         "it's \"q\" & <b>/",
         {"caf\u00e9 \u65e5", "x"},
         "t&1+"},
        {"first token wins",
         "<ListBucketResult><NextContinuationToken>1</NextContinuationToken>"
         "<NextContinuationToken>2</NextContinuationToken></ListBucketResult>",
         "",
         {},
         "1"},
    };
    for (const Case& item : cases) {
        const auto page = S3ListParser::parse(bytes(item.body), item.prefix);
        EXPECT_EQ(page.names, item.names) << item.name;
        EXPECT_EQ(page.nextToken, item.token) << item.name;
    }
}

// The error document contains a Key on purpose. A parser that merely collected keys would return
// "a" here, and a missing bucket would look like a folder with one object in it.
TEST(S3ListParser, RefusesAnAnswerThatIsNotAListing) {
    try {
        S3ListParser::parse(bytes("<Error><Code>NoSuchBucket</Code><Key>a</Key></Error>"), "");
        FAIL() << "an error document was read as a listing";
    } catch (const ObjectStorageFailure& failure) {
        // The caught value is compared whole, which EXPECT_THROW could not do, so the test also
        // fixes which malformed-response text is given.
        EXPECT_EQ(failure, ObjectStorageFailure::malformedResponse(
                               "a folder listing in a form Tandrel does not know"));
    }
}

// One account is taken through its life: saved without a token, saved again with one, then
// forgotten. The steps share the store, so their order matters.
TEST(S3Credentials, RoundTripThroughTheStoreUnderTheLocationsAccount) {
    InMemorySecretStore store;
    const S3Credentials plain{"AKID", "se/cr+et", std::nullopt};
    plain.save("photos@s3.example.com/mac", store);
    // Fixes the stored form: the account is "app.tandrel.s3." followed by the location, and an
    // absent session token is left out instead of being written as null. Changing the prefix or a
    // field's name would make items already saved impossible to load.
    EXPECT_EQ(store.secret("app.tandrel.s3.photos@s3.example.com/mac"),
              R"({"accessKeyID":"AKID","secretAccessKey":"se/cr+et"})");
    EXPECT_EQ(S3Credentials::load("photos@s3.example.com/mac", store), plain);

    const S3Credentials withToken{"AKID2", "secret2", "token"};
    withToken.save("photos@s3.example.com/mac", store);
    EXPECT_EQ(S3Credentials::load("photos@s3.example.com/mac", store), withToken)
        << "a second save replaces the first";

    S3Credentials::forget("photos@s3.example.com/mac", store);
    // A forgotten item loads as nullopt, the same answer as for one that was never saved, and does
    // not throw.
    EXPECT_EQ(S3Credentials::load("photos@s3.example.com/mac", store), std::nullopt);
}

// Covers text that is not JSON, JSON of the wrong shape, either required field missing, and a
// number where a string belongs. Each must give nullopt; an exception leaving load would fail the
// test.
TEST(S3Credentials, AnItemThatDoesNotDecodeLoadsAsAbsent) {
    InMemorySecretStore store;
    for (const char* item :
         {"not json", "[]", R"({"accessKeyID":"a"})", R"({"secretAccessKey":"s"})",
          R"({"accessKeyID":1,"secretAccessKey":"s"})"}) {
        // The item is written straight to the store, past S3Credentials::save, which would only
        // write valid ones. Going through account() puts it where load looks, and each round
        // replaces the item before it.
        store.save(item, S3Credentials::account("k"));
        EXPECT_EQ(S3Credentials::load("k", store), std::nullopt) << item;
    }
}

// The account key is made of the bucket, the endpoint's host and the prefix. The two
// configurations differ in port, path and the final flag, none of which enters the key, so they
// find the same saved credentials.
TEST(S3DestinationConfiguration, KeysAndLabelsShareAnAccountAcrossPortsAndPaths) {
    const S3Destination::Configuration first{"https://s3.example.com:9000/some/path", "photos",
                                             "eu-west-2", "mac", true};
    const S3Destination::Configuration second{"https://s3.example.com", "photos", "eu-west-2",
                                              "mac", false};
    EXPECT_EQ(first.accountKey(), "photos@s3.example.com/mac");
    EXPECT_EQ(first.accountKey(), second.accountKey());
    EXPECT_EQ(first.label(), "photos/mac at s3.example.com");
    const S3Destination::Configuration noPrefix{"https://s3.example.com", "photos", "r", "", true};
    // With an empty prefix the label drops the slash along with it, giving "photos" and not
    // "photos/".
    EXPECT_EQ(noPrefix.label(), "photos at s3.example.com");

    const JSONEncoding encoding(DateCodingStrategy::secondsSinceReferenceDate);
    const JSON json = first.encode(encoding);
    // Decoding must give back an equal value, including the port and path that accountKey() and
    // label() leave out.
    EXPECT_EQ(S3Destination::Configuration::decode(
                  JSONDecoding(json, DateCodingStrategy::secondsSinceReferenceDate)),
              first);
    // An empty prefix is a valid value, but an absent one is an error: decoding must throw instead
    // of assuming "", which would point the configuration at the top of the bucket.
    JSON missing = json;
    missing.erase("prefix");
    EXPECT_THROW(S3Destination::Configuration::decode(
                     JSONDecoding(missing, DateCodingStrategy::secondsSinceReferenceDate)),
                 DecodingError);
}

// The limits are tested on both sides: 3 and 63 characters pass, 2 and 64 do not. The invalid
// names cover capitals, underscores, a hyphen at either end or right after a dot, doubled dots and
// the form of an IP address. Characters such as / ? # and % are refused too; they have a meaning
// of their own in a URL, where the bucket's name ends up.
TEST(BucketName, FollowsS3NamingRules) {
    for (const std::string& valid :
         std::vector<std::string>{"abc", "photos", "my-bucket.2024", std::string(63, 'a')})
        EXPECT_TRUE(BucketName::isValid(valid)) << valid;
    for (const char* invalid : {"ab", "Photos", "a_b", "-ab", "ab-", "a..b", "a.-b", "192.168.1.1",
                                "a/b", "a b", "a?b", "a#b", "a%2Fb", ""})
        EXPECT_FALSE(BucketName::isValid(invalid)) << invalid;
    EXPECT_FALSE(BucketName::isValid(std::string(64, 'a')));
}

TEST(BucketLocation, MakesPathStyleConfigurations) {
    // isBucket looks at the form of the address only: "x" passes although it is too short for a
    // valid bucket name. The scheme must be in small letters.
    EXPECT_TRUE(BucketLocation::isBucket("s3://x"));
    EXPECT_FALSE(BucketLocation::isBucket("S3://x"));
    const auto plain =
        BucketLocation::configuration("s3://photos", "https://s3.example.com", "eu-west-2");
    // An address without a path gives an empty prefix, and the final flag is set to true.
    EXPECT_EQ(plain, (S3Destination::Configuration{"https://s3.example.com", "photos", "eu-west-2",
                                                   "", true}));
    // The trailing slashes are all removed while the inner one stays. The endpoint's scheme may be
    // in capitals, unlike that of the bucket address. Only the prefix is compared, so this does
    // not fix how the endpoint is stored.
    EXPECT_EQ(BucketLocation::configuration("s3://photos/mac/backups///", "HTTPS://s3.example.com",
                                            "eu-west-2")
                  .prefix,
              "mac/backups");
}

TEST(BucketLocation, ReportsTheFirstProblemInOrder) {
    using Problem = BucketLocation::Problem;
    struct Case {
        const char* address;
        // An endpoint or region that was not given is nullopt, kept apart from an empty string.
        // For the region both lead to the same problem, as the last two cases show.
        std::optional<std::string> endpoint;
        std::optional<std::string> region;
        Problem expected;
    };
    const Case cases[] = {
        {"s3://", std::nullopt, std::nullopt, Problem::noBucketNamed()},
        {"s3:///x", std::nullopt, std::nullopt, Problem::noBucketNamed()},
        {"s3://b", std::nullopt, std::nullopt, Problem::endpointMissing()},
        {"s3://b", "http://s3.example.com", "r",
         Problem::endpointNotAWebAddress("http://s3.example.com")},
        {"s3://b", "not an address", "r", Problem::endpointNotAWebAddress("not an address")},
        {"s3://b", "https://s3.example.com", std::nullopt, Problem::regionMissing()},
        {"s3://b", "https://s3.example.com", "", Problem::regionMissing()},
    };
    for (const Case& item : cases) {
        try {
            BucketLocation::configuration(item.address, item.endpoint, item.region);
            // ADD_FAILURE records the failure and carries on, so one address wrongly accepted does
            // not hide the results of the cases after it.
            ADD_FAILURE() << item.address << " was accepted";
        } catch (const Problem& problem) {
            EXPECT_EQ(problem, item.expected) << item.address;
        }
    }
    // The sentence repeats the endpoint as it was typed, so the person can see which value was
    // refused. Plain http is turned down as well as text that is no address at all.
    EXPECT_STREQ(Problem::endpointNotAWebAddress("http://s3.example.com").what(),
                 "http://s3.example.com is not an https address. An endpoint looks like "
                 "https://s3.eu-west-2.amazonaws.com");
    EXPECT_STREQ(Problem::endpointMissing().what(),
                 "--endpoint is needed for a bucket, such as --endpoint "
                 "https://s3.eu-west-2.amazonaws.com");
    EXPECT_STREQ(Problem::regionMissing().what(),
                 "--region is needed for a bucket, such as --region eu-west-2");
    EXPECT_STREQ(Problem::noBucketNamed().what(), "usage: s3://bucket/optional/prefix");
}

}  // namespace
}  // namespace tandrel::s3ValuesTests
