// The signer against the published S3 header-signing examples and the rules where a
// signer has a choice (what is added and signed, trimming, query order, encoding).

#include "object-storage/s3/SignatureV4.hpp"
#include "platform/crypto/SHA256.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace tandrel::signatureV4Tests {
namespace {

using SignatureV4::Credentials;
using SignatureV4::Request;

const Credentials exampleCredentials{"AKIAIOSFODNN7EXAMPLE",
                                     "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", std::nullopt};
// 2013-05-24 00:00:00 UTC.
const Date exampleMoment = Date::fromUnixTime(1'369'353'600);
const std::string emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string signatureOf(const HTTPHeaders& headers) {
    const std::string& authorization = headers.at("Authorization");
    return authorization.substr(authorization.find("Signature=") + 10);
}

std::string signedHeadersOf(const HTTPHeaders& headers) {
    const std::string& authorization = headers.at("Authorization");
    const auto start = authorization.find("SignedHeaders=") + 14;
    return authorization.substr(start, authorization.find(',', start) - start);
}

// A view of literal text, which lives as long as the program.
std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct S3Example {
    const char* name;
    Request request;
    const char* signedHeaders;
    const char* signature;
};

TEST(SignatureV4, ReproducesThePublishedS3HeaderExamples) {
    const S3Example examples[] = {
        {"GET object with a range",
         {"GET", "/test.txt", {}, {{"range", "bytes=0-9"}}, {}},
         "host;range;x-amz-content-sha256;x-amz-date",
         "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
        {"PUT object",
         {"PUT",
          "/test%24file.text",
          {},
          {{"date", "Fri, 24 May 2013 00:00:00 GMT"},
           {"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
          bytes("Welcome to Amazon S3.")},
         "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class",
         "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
        {"GET bucket lifecycle",
         {"GET", "/", {{"lifecycle", ""}}, {}, {}},
         "host;x-amz-content-sha256;x-amz-date",
         "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
        {"GET bucket listing",
         {"GET", "/", {{"prefix", "J"}, {"max-keys", "2"}}, {}, {}},
         "host;x-amz-content-sha256;x-amz-date",
         "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
    };
    for (const S3Example& example : examples) {
        const auto headers =
            SignatureV4::sign(example.request, "examplebucket.s3.amazonaws.com", "us-east-1", "s3",
                              exampleCredentials, exampleMoment);
        EXPECT_EQ(signatureOf(headers), example.signature) << example.name;
        EXPECT_EQ(signedHeadersOf(headers), example.signedHeaders) << example.name;
        EXPECT_EQ(
            headers.at("Authorization")
                .rfind("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/"
                       "aws4_request, SignedHeaders=",
                       0),
            0u)
            << example.name;
        EXPECT_EQ(headers.at("x-amz-date"), "20130524T000000Z");
        EXPECT_EQ(headers.at("host"), "examplebucket.s3.amazonaws.com");
    }
}

TEST(SignatureV4, AddsExactlyTheNamedHeadersAndSignsAllButAuthorization) {
    Request request{"GET", "/k", {}, {{"range", "bytes=1-2"}}, {}};
    auto headers = SignatureV4::sign(request, "h", "r", "s3", exampleCredentials, exampleMoment);
    EXPECT_EQ(headers.size(), 5u);
    EXPECT_EQ(headers.at("x-amz-content-sha256"), emptyDigest);
    EXPECT_EQ(headers.count("x-amz-security-token"), 0u);
    EXPECT_EQ(signedHeadersOf(headers), "host;range;x-amz-content-sha256;x-amz-date");

    Credentials withToken = exampleCredentials;
    withToken.sessionToken = "";
    headers = SignatureV4::sign(request, "h", "r", "s3", withToken, exampleMoment);
    EXPECT_EQ(headers.at("x-amz-security-token"), "");
    EXPECT_EQ(signedHeadersOf(headers),
              "host;range;x-amz-content-sha256;x-amz-date;x-amz-security-token");
}

TEST(SignatureV4, SignsHeaderValuesWithoutSurroundingBlanksButSendsThemUnchanged) {
    Request plain{"GET", "/k", {}, {{"x-note", "a  b"}}, {}};
    Request padded{"GET", "/k", {}, {{"X-Note", " \t\u00a0a  b\u3000 "}}, {}};
    const auto plainHeaders =
        SignatureV4::sign(plain, "h", "r", "s3", exampleCredentials, exampleMoment);
    const auto paddedHeaders =
        SignatureV4::sign(padded, "h", "r", "s3", exampleCredentials, exampleMoment);
    EXPECT_EQ(signatureOf(plainHeaders), signatureOf(paddedHeaders));
    EXPECT_EQ(paddedHeaders.at("X-Note"), " \t\u00a0a  b\u3000 ");

    Request collapsed{"GET", "/k", {}, {{"x-note", "a b"}}, {}};
    EXPECT_NE(signatureOf(plainHeaders),
              signatureOf(
                  SignatureV4::sign(collapsed, "h", "r", "s3", exampleCredentials, exampleMoment)))
        << "blanks inside a value are signed as they stand";
}

TEST(SignatureV4, CanonicalRequestLinesForQueriesPathsAndEmptyBodies) {
    struct Case {
        const char* name;
        Request request;
        const char* path;
        const char* query;
    };
    const Case cases[] = {
        {"no query", {"GET", "/", {}, {}, {}}, "/", ""},
        {"empty value", {"GET", "/b", {{"object-lock", ""}}, {}, {}}, "/b", "object-lock="},
        {"encoded and sorted",
         {"GET", "/b", {{"prefix", "a b"}, {"list-type", "2"}}, {}, {}},
         "/b",
         "list-type=2&prefix=a%20b"},
        {"equal names by value", {"GET", "/", {{"n", "b"}, {"n", "a"}}, {}, {}}, "/", "n=a&n=b"},
        {"token characters",
         {"GET", "/", {{"continuation-token", "a/b+c="}}, {}, {}},
         "/",
         "continuation-token=a%2Fb%2Bc%3D"},
        {"path as given", {"GET", "/a%20b/%C3%A9", {}, {}, {}}, "/a%20b/%C3%A9", ""},
    };
    for (const Case& item : cases) {
        const std::string canonical =
            SignatureV4::canonicalRequestForTesting(item.request, "h", exampleMoment);
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end; (end = canonical.find('\n', start)) != std::string::npos;
             start = end + 1)
            lines.push_back(canonical.substr(start, end - start));
        lines.push_back(canonical.substr(start));
        ASSERT_EQ(lines.size(), 8u) << item.name;
        EXPECT_EQ(lines[0], "GET") << item.name;
        EXPECT_EQ(lines[1], item.path) << item.name;
        EXPECT_EQ(lines[2], item.query) << item.name;
        EXPECT_EQ(lines[3], "host:h") << item.name;
        EXPECT_EQ(lines[4], "x-amz-date:20130524T000000Z") << item.name;
        EXPECT_EQ(lines[5], "") << item.name;
        EXPECT_EQ(lines[6], "host;x-amz-date") << item.name;
        EXPECT_EQ(lines[7], emptyDigest) << item.name;
    }
}

TEST(SignatureV4, SignsQueriesSortedByNameBeforeValue) {
    // "Param" sorts before "Param-3" by name, although "Param-3=" sorts before "Param=".
    const Request request{"GET", "/", {{"Param-3", "c"}, {"Param", "b"}}, {}, {}};
    const auto headers =
        SignatureV4::sign(request, "h", "us-east-1", "s3", exampleCredentials, exampleMoment);
    const std::string canonical =
        "GET\n/\nParam=b&Param-3=c\nhost:h\nx-amz-content-sha256:" + emptyDigest +
        "\nx-amz-date:20130524T000000Z\n\n" + "host;x-amz-content-sha256;x-amz-date\n" +
        emptyDigest;
    const std::string toSign = SignatureV4::stringToSign(canonical, "20130524T000000Z",
                                                         "20130524/us-east-1/s3/aws4_request");
    EXPECT_EQ(signatureOf(headers),
              SignatureV4::signature(toSign, exampleCredentials.secretAccessKey, "20130524",
                                     "us-east-1", "s3"));
}

TEST(SignatureV4, EncodesByteByByteKeepingSlashesOnlyWhenAsked) {
    struct Case {
        const char* text;
        bool keepingSlashes;
        const char* encoded;
    };
    const Case cases[] = {
        {"a b/c", true, "a%20b/c"},          {"a b/c", false, "a%20b%2Fc"},
        {"\u00e9", false, "%C3%A9"},         {"+=&?%#", true, "%2B%3D%26%3F%25%23"},
        {"AZaz09-._~", false, "AZaz09-._~"}, {"", false, ""},
    };
    for (const Case& item : cases)
        EXPECT_EQ(SignatureV4::encode(item.text, item.keepingSlashes), item.encoded) << item.text;
}

TEST(SignatureV4, TheSignatureFollowsTheWholeSecondOnly) {
    const Request request{"PUT", "/k", {}, {}, bytes("data")};
    const auto sign = [&](Date at) {
        return SignatureV4::sign(request, "h", "eu-west-2", "s3", exampleCredentials, at);
    };
    const auto first = sign(exampleMoment);
    EXPECT_EQ(first, sign(exampleMoment)) << "signing is deterministic";
    EXPECT_EQ(first, sign(exampleMoment.addingTimeInterval(0.999)));
    const auto later = sign(exampleMoment.addingTimeInterval(1));
    EXPECT_EQ(later.at("x-amz-date"), "20130524T000001Z");
    EXPECT_NE(signatureOf(later), signatureOf(first));
}

// A body whose SHA-256 the caller gives is not hashed again: the digest given is the one
// sent and signed, whatever the bytes, so the server checks the body against it.
TEST(SignatureV4, SignsTheGivenPayloadDigestWithoutHashingTheBody) {
    const auto sign = [](std::span<const std::uint8_t> body,
                         const std::optional<std::array<std::uint8_t, 32>>& digest) {
        return SignatureV4::sign({"PUT", "/k", {}, {}, body}, "h", "r", "s3", exampleCredentials,
                                 exampleMoment, digest);
    };
    EXPECT_EQ(sign(bytes("data"), SHA256::hash(bytes("data"))), sign(bytes("data"), std::nullopt));
    const auto given = sign(bytes("data"), SHA256::hash({}));
    EXPECT_EQ(given.at("x-amz-content-sha256"), emptyDigest);
    EXPECT_EQ(given, sign({}, std::nullopt));
}

TEST(SignatureV4, TimeStampsDropFractionsAcrossDayAndYearBoundaries) {
    EXPECT_EQ(SignatureV4::timestamp(Date::fromUnixTime(1'369'353'599.999)), "20130523T235959Z");
    EXPECT_EQ(SignatureV4::timestamp(Date::fromUnixTime(1'704'067'199.5)), "20231231T235959Z");
    EXPECT_EQ(SignatureV4::timestamp(Date(0)), "20010101T000000Z");
}

}  // namespace
}  // namespace tandrel::signatureV4Tests
