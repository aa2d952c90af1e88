// What an S3 server's answer to a PUT confirms about the bytes it stored: only a plain
// MD5 ETag of an object not encrypted under another key, equal to the bytes sent.

#include "object-storage/s3/StoredDigest.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tandrel::storedDigestTests {
namespace {

// The digest below belongs to exactly these 43 bytes: the string's end marker is not among them,
// and changing the text means computing the digest again.
std::vector<std::uint8_t> sent() {
    const std::string text = "The quick brown fox jumps over the lazy dog";
    return {text.begin(), text.end()};
}
// MD5 of the text above.
const std::string digestOfSent = "9e107d9d372bb6826bd81d3542a419d6";

struct Case {
    const char* name;
    int status;
    // Without a value the answer carries no ETag header at all, rather than an empty one.
    std::optional<std::string> etag;
    std::vector<std::pair<std::string, std::string>> otherHeaders;
    bool confirms;
};

TEST(StoredDigest, ConfirmsOnlyAPlainDigestOfTheBytesSent) {
    // The refused rows isolate one reason each: "too short" has 31 digits, "not hexadecimal" has
    // the full 32 characters but ends in "zz", and "managed key", "customer key" and "refused"
    // carry the right digest, so only the header or the status can turn them down.
    const Case cases[] = {
        {"quoted digest", 200, "\"" + digestOfSent + "\"", {}, true},
        {"bare digest", 200, digestOfSent, {}, true},
        {"capital digits", 200, "\"9E107D9D372BB6826BD81D3542A419D6\"", {}, true},
        {"provider's own keys",
         200,
         digestOfSent,
         {{"x-amz-server-side-encryption", "AES256"}},
         true},
        {"another object's digest", 200, "\"d41d8cd98f00b204e9800998ecf8427e\"", {}, false},
        {"multipart tag", 200, "\"" + digestOfSent + "-2\"", {}, false},
        {"too short", 200, "\"9e107d9d372bb6826bd81d3542a419d\"", {}, false},
        {"not hexadecimal", 200, "\"9e107d9d372bb6826bd81d3542a419zz\"", {}, false},
        {"no tag", 200, std::nullopt, {}, false},
        {"managed key", 200, digestOfSent, {{"x-amz-server-side-encryption", "aws:kms"}}, false},
        {"customer key",
         200,
         digestOfSent,
         {{"x-amz-server-side-encryption-customer-algorithm", "AES256"}},
         false},
        {"refused", 403, digestOfSent, {}, false},
    };
    for (const Case& c : cases) {
        // All rows share one expectation, so a failure needs the row's name to be traced.
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> headers = c.otherHeaders;
        if (c.etag) headers.emplace_back("ETag", *c.etag);
        const S3Response answer(c.status, headers, {});
        // The bytes sent are the same for every row; only the status and headers decide the
        // outcome.
        EXPECT_EQ(StoredDigest::confirms(answer, sent()), c.confirms);
    }
}

}  // namespace
}  // namespace tandrel::storedDigestTests
