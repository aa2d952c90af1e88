#pragma once
// AWS Signature Version 4 in its header form ("AWS4-HMAC-SHA256" in an Authorization
// header; no pre-signed queries, no chunked signing). Pure functions: the caller
// passes the present time, and the payload's SHA-256 is always signed.

#include "core/util/Date.hpp"
#include "object-storage/transport/S3Transport.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tandrel::SignatureV4 {

struct Credentials {
    std::string accessKeyID;
    // Derives the signing key; never sent.
    std::string secretAccessKey;
    // Temporary credentials' token; sent and signed when present, even empty.
    std::optional<std::string> sessionToken;

    friend bool operator==(const Credentials&, const Credentials&) = default;
};

struct Request {
    std::string method;
    // The absolute path exactly as sent, already percent-encoded; not encoded again.
    std::string path;
    // Names and values not yet encoded; a value may be empty.
    std::vector<std::pair<std::string, std::string>> query;
    // Extra headers that are sent and signed.
    HTTPHeaders headers;
    // The body, viewed: it must outlive the signing.
    std::span<const std::uint8_t> payload;
};

// The headers to send: the request's, plus "host", "x-amz-date",
// "x-amz-content-sha256", "x-amz-security-token" (with a token) and "Authorization".
// Given the body's SHA-256 (`payloadSHA256`), it signs that instead of hashing the body:
// a pack of tens of megabytes is not hashed again, and the server still checks the
// bytes it receives against it.
HTTPHeaders sign(const Request& request, const std::string& host, const std::string& region,
                 const std::string& service, const Credentials& credentials, Date now,
                 const std::optional<std::array<std::uint8_t, 32>>& payloadSHA256 = std::nullopt);

// Percent-encoding of object keys and query items: unreserved ASCII stays, "/" stays
// when asked, every other byte becomes %XX in upper case.
std::string encode(std::string_view text, bool keepingSlashes);

// "YYYYMMDDTHHMMSSZ" in UTC; fractions of a second are dropped.
std::string timestamp(Date date);

// The canonical request in the generic form (only "host" and "x-amz-date" added),
// for checking against published signing examples.
std::string canonicalRequestForTesting(const Request& request, const std::string& host, Date now);

// The steps after the canonical request, exposed for those same checks.
std::string stringToSign(std::string_view canonicalRequest, std::string_view timestamp,
                         std::string_view scope);
std::string signature(std::string_view stringToSign, std::string_view secretAccessKey,
                      std::string_view dateStamp, std::string_view region,
                      std::string_view service);

}  // namespace tandrel::SignatureV4
