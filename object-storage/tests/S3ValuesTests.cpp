// The small values of object storage: failure sentences, the listing parser,
// credentials in the secret store and bucket addresses.

#include "object-storage/ObjectStorageFailure.hpp"
#include "object-storage/s3/BucketLocation.hpp"
#include "object-storage/s3/BucketName.hpp"
#include "object-storage/s3/S3Credentials.hpp"
#include "object-storage/s3/S3ListParser.hpp"
#include "storage/testing/InMemorySecretStore.hpp"

#include "object-storage/tests/TestValues.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tandrel::s3ValuesTests {
namespace {

using testing::bytes;
using testing::path;
using testing::write;

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ObjectStorageFailure, ReadsAsOneSentencePerCase) {
    EXPECT_STREQ(ObjectStorageFailure::http(403, "").what(), "the storage provider answered 403");
    EXPECT_STREQ(ObjectStorageFailure::http(500, "busy").what(),
                 "the storage provider answered 500: busy");
    EXPECT_STREQ(ObjectStorageFailure::malformedResponse("a HEAD with no content-length").what(),
                 "the storage provider sent something unreadable: a HEAD with no content-length");
    EXPECT_STREQ(ObjectStorageFailure::shortRead(100, 7).what(),
                 "asked for 100 bytes and received 7");
    EXPECT_STREQ(ObjectStorageFailure::heldByObjectLock("a").what(),
                 ObjectStorageFailure::heldByObjectLock("b").what());
    EXPECT_STREQ(ObjectStorageFailure::heldByObjectLock("a").what(),
                 "the bucket is holding this until its retention expires");
}

TEST(ObjectStorageFailure, ShowsOnlyTheFirst300CharactersOfABodyButKeepsItWhole) {
    std::string body;
    for (int index = 0; index < 1000; ++index)
        body += index % 2 == 0 ? "\u00e9" : "x";  // two-byte and one-byte characters
    const auto failure = ObjectStorageFailure::http(500, body);
    const std::string lead = "the storage provider answered 500: ";
    const std::string shown = std::string(failure.what()).substr(lead.size());
    std::string expected;
    for (int index = 0; index < 300; ++index)
        expected += index % 2 == 0 ? "\u00e9" : "x";
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(failure.text(), body);
}

TEST(S3ListParser, NamesObjectsAndFoldersDirectlyBelowThePrefixOnce) {
    const auto page = S3ListParser::parse(bytes(R"(<?xml version="1.0"?>
<ListBucketResult><Prefix>backups/</Prefix>
<Contents><Key>backups/config</Key></Contents>
<Contents><Key>backups/keys/a</Key></Contents>
<Contents><Key>backups/keys</Key></Contents>
<Contents><Key>other/x</Key></Contents>
<Contents><Key>backups/a&amp;b</Key></Contents>
<Contents><Key>backups/&amp;lt;</Key></Contents>
<CommonPrefixes><Prefix>backups/keys/</Prefix></CommonPrefixes>
<CommonPrefixes><Prefix>backups/data/</Prefix></CommonPrefixes>
<NextContinuationToken>tok/+=</NextContinuationToken>
</ListBucketResult>)"),
                                          "backups/");
    EXPECT_THAT(page.names, ElementsAre("&lt;", "a&b", "config", "data", "keys"));
    EXPECT_EQ(page.nextToken, "tok/+=");
}

TEST(S3ListParser, EdgesOfThePageScan) {
    struct Case {
        const char* name;
        const char* body;
        const char* prefix;
        std::vector<std::string> names;
        std::optional<std::string> token;
    };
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

TEST(S3ListParser, RefusesAnAnswerThatIsNotAListing) {
    try {
        S3ListParser::parse(bytes("<Error><Code>NoSuchBucket</Code><Key>a</Key></Error>"), "");
        FAIL() << "an error document was read as a listing";
    } catch (const ObjectStorageFailure& failure) {
        EXPECT_EQ(failure, ObjectStorageFailure::malformedResponse(
                               "a listing that is not a ListBucketResult"));
    }
}

TEST(S3Credentials, RoundTripThroughTheStoreUnderTheLocationsAccount) {
    InMemorySecretStore store;
    const S3Credentials plain{"AKID", "se/cr+et", std::nullopt};
    plain.save("photos@s3.example.com/mac", store);
    EXPECT_EQ(store.secret("app.tandrel.s3.photos@s3.example.com/mac"),
              R"({"accessKeyID":"AKID","secretAccessKey":"se/cr+et"})");
    EXPECT_EQ(S3Credentials::load("photos@s3.example.com/mac", store), plain);

    const S3Credentials withToken{"AKID2", "secret2", "token"};
    withToken.save("photos@s3.example.com/mac", store);
    EXPECT_EQ(S3Credentials::load("photos@s3.example.com/mac", store), withToken)
        << "a second save replaces the first";

    S3Credentials::forget("photos@s3.example.com/mac", store);
    EXPECT_EQ(S3Credentials::load("photos@s3.example.com/mac", store), std::nullopt);
}

TEST(S3Credentials, AnItemThatDoesNotDecodeLoadsAsAbsent) {
    InMemorySecretStore store;
    for (const char* item :
         {"not json", "[]", R"({"accessKeyID":"a"})", R"({"secretAccessKey":"s"})",
          R"({"accessKeyID":1,"secretAccessKey":"s"})"}) {
        store.save(item, S3Credentials::account("k"));
        EXPECT_EQ(S3Credentials::load("k", store), std::nullopt) << item;
    }
}

TEST(S3DestinationConfiguration, KeysAndLabelsShareAnAccountAcrossPortsAndPaths) {
    const S3Destination::Configuration first{"https://s3.example.com:9000/some/path", "photos",
                                             "eu-west-2", "mac", true};
    const S3Destination::Configuration second{"https://s3.example.com", "photos", "eu-west-2",
                                              "mac", false};
    EXPECT_EQ(first.accountKey(), "photos@s3.example.com/mac");
    EXPECT_EQ(first.accountKey(), second.accountKey());
    EXPECT_EQ(first.label(), "photos/mac at s3.example.com");
    const S3Destination::Configuration noPrefix{"https://s3.example.com", "photos", "r", "", true};
    EXPECT_EQ(noPrefix.label(), "photos at s3.example.com");

    const JSONEncoding encoding(DateCodingStrategy::secondsSinceReferenceDate);
    const JSON json = first.encode(encoding);
    EXPECT_EQ(S3Destination::Configuration::decode(
                  JSONDecoding(json, DateCodingStrategy::secondsSinceReferenceDate)),
              first);
    JSON missing = json;
    missing.erase("prefix");
    EXPECT_THROW(S3Destination::Configuration::decode(
                     JSONDecoding(missing, DateCodingStrategy::secondsSinceReferenceDate)),
                 DecodingError);
}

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
    EXPECT_TRUE(BucketLocation::isBucket("s3://x"));
    EXPECT_FALSE(BucketLocation::isBucket("S3://x"));
    const auto plain =
        BucketLocation::configuration("s3://photos", "https://s3.example.com", "eu-west-2");
    EXPECT_EQ(plain, (S3Destination::Configuration{"https://s3.example.com", "photos", "eu-west-2",
                                                   "", true}));
    EXPECT_EQ(BucketLocation::configuration("s3://photos/mac/backups///", "HTTPS://s3.example.com",
                                            "eu-west-2")
                  .prefix,
              "mac/backups");
}

TEST(BucketLocation, ReportsTheFirstProblemInOrder) {
    using Problem = BucketLocation::Problem;
    struct Case {
        const char* address;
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
            ADD_FAILURE() << item.address << " was accepted";
        } catch (const Problem& problem) {
            EXPECT_EQ(problem, item.expected) << item.address;
        }
    }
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
