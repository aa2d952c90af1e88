/*
 * Computes the headers that authenticate an S3 request. sign() adds the date, host and payload
 * digest to the request's headers, reduces the whole request to one canonical text, hashes that
 * into a string to sign, and signs it with a key derived from the secret, day, region and service.
 * The server rebuilds the same text from what it receives, so a single differing byte in order,
 * case, encoding or line ends makes it refuse the request. No state is kept between calls.
 */
#include "object-storage/s3/SignatureV4.hpp"

#include "core/util/CivilDate.hpp"
#include "core/util/Hex.hpp"
#include "object-storage/transport/HeaderNames.hpp"
#include "platform/crypto/HMACSHA256.hpp"
#include "platform/crypto/SHA256.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>

namespace tandrel::SignatureV4 {

namespace {

// Stands both in the string to sign and in the Authorization header, which must agree.
constexpr std::string_view algorithm = "AWS4-HMAC-SHA256";

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string hexDigest(std::span<const std::uint8_t> bytes) {
    return Hex::encode(SHA256::hash(bytes));
}

// The length of the blank (space, tab or Unicode space separator) that starts at
// `at`, or 0 when none does.
std::size_t blankAt(std::string_view text, std::size_t at) {
    // Offsets past the end read as 0, which belongs to no blank, so a sequence cut short at the
    // end counts as text.
    const auto byte = [&](std::size_t offset) {
        return at + offset < text.size() ? static_cast<unsigned char>(text[at + offset]) : 0u;
    };
    if (byte(0) == ' ' || byte(0) == '\t') return 1;
    if (byte(0) == 0xC2 && byte(1) == 0xA0) return 2;                     // U+00A0
    if (byte(0) == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;  // U+1680
    // The condition also lets in third bytes below 0x80, including the 0 read past the end; the
    // return turns those into "no blank".
    if (byte(0) == 0xE2 && byte(1) == 0x80 && (byte(2) <= 0x8A || byte(2) == 0xAF))
        return byte(2) >= 0x80 ? 3 : 0;                                   // U+2000...U+200A, U+202F
    if (byte(0) == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;  // U+205F
    if (byte(0) == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
    return 0;
}

// The start of a blank that ends exactly at `end`, or `end` when none does.
std::size_t blankEndingAt(std::string_view text, std::size_t end) {
    // Blanks are one to three bytes long, so each length is tried, and a match must fill the gap
    // up to `end` exactly. For "x" followed by C2 A0 and `end` 3, length 1 sees only A0 and fails;
    // length 2 matches and gives 1.
    for (std::size_t length = 1; length <= 3 && length <= end; ++length) {
        if (blankAt(text, end - length) == length) return end - length;
    }
    return end;
}

// Blanks inside the value stay. When the value is all blanks, `start` reaches the end, the second
// loop does not run and the result is empty.
std::string trimmingBlanks(std::string_view value) {
    std::size_t start = 0;
    while (std::size_t length = blankAt(value, start))
        start += length;
    std::size_t end = value.size();
    while (end > start) {
        const std::size_t blank = blankEndingAt(value, end);
        if (blank == end) break;
        end = blank;
    }
    return std::string(value.substr(start, end - start));
}

// Two forms of one sorted header list: "name:value" lines, each ended by a newline, and the names
// joined by ";". Both must hold the same names in the same order.
struct Canonical {
    std::string headerLines;
    std::string signedHeaders;
};

Canonical canonicalHeaders(const HTTPHeaders& headers) {
    std::vector<std::pair<std::string, std::string>> entries;
    entries.reserve(headers.size());
    for (const auto& [name, value] : headers)
        entries.emplace_back(HeaderNames::lowercased(name), trimmingBlanks(value));
    // Names are lowercased before sorting, as upper-case letters would otherwise come first:
    // "Range" would land before "host". Entries with equal names keep their order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& left, const auto& right) { return left.first < right.first; });
    Canonical canonical;
    for (const auto& [name, value] : entries) {
        canonical.headerLines += name + ":" + value + "\n";
        if (!canonical.signedHeaders.empty()) canonical.signedHeaders += ';';
        canonical.signedHeaders += name;
    }
    return canonical;
}

// Items are encoded first and sorted afterwards, so the order is that of the encoded text.
// ("prefix", "a/b") and ("list-type", "2") become "list-type=2&prefix=a%2Fb"; an empty value still
// leaves its "=".
std::string canonicalQuery(const std::vector<std::pair<std::string, std::string>>& query) {
    std::vector<std::pair<std::string, std::string>> encoded;
    encoded.reserve(query.size());
    for (const auto& [name, value] : query)
        encoded.emplace_back(encode(name, false), encode(value, false));
    std::sort(encoded.begin(), encoded.end());
    std::string text;
    for (const auto& [name, value] : encoded) {
        if (!text.empty()) text += '&';
        text += name + "=" + value;
    }
    return text;
}

// The header lines already end in a newline, so the one added after them makes the empty line that
// separates them from the list of names.
std::string canonicalRequest(const Request& request, const std::string& query,
                             const Canonical& headers, const std::string& payloadDigest) {
    return request.method + "\n" + request.path + "\n" + query + "\n" + headers.headerLines + "\n" +
           headers.signedHeaders + "\n" + payloadDigest;
}

// Takes the key first, whereas authenticationCode takes the message first. The key is a template
// parameter because the chain starts from a byte view and goes on with the codes it produces.
template <class Key>
HMACSHA256::Code hmac(const Key& key, std::string_view message) {
    return HMACSHA256::authenticationCode(bytesOf(message), key);
}

}  // namespace

std::string encode(std::string_view text, bool keepingSlashes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size());
    for (const char character : text) {
        // A plain char may be negative, which would spoil the range tests and the index into
        // `digits`. Byte 0xC3 gives 12 and 3, so "%C3".
        const auto byte = static_cast<unsigned char>(character);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved || (keepingSlashes && byte == '/')) {
            result += character;
        } else {
            result += '%';
            result += digits[byte >> 4];
            result += digits[byte & 0x0F];
        }
    }
    return result;
}

std::string timestamp(Date date) {
    // Rounds down rather than towards zero, so half a second before 1970 becomes -1 and not 0.
    const auto seconds = static_cast<std::int64_t>(std::floor(date.unixTime()));
    std::int64_t days = seconds / 86400;
    std::int64_t secondOfDay = seconds % 86400;
    // Division truncates towards zero, so earlier times need a borrowed day: -1 gives day 0 and
    // second -1, corrected to day -1 and second 86399, which is 19691231T235959Z.
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    const CivilDate civil = civilFromDays(days);
    char text[32];
    std::snprintf(
        text, sizeof text, "%04lld%02u%02uT%02lld%02lld%02lldZ", static_cast<long long>(civil.year),
        civil.month, civil.day, static_cast<long long>(secondOfDay / 3600),
        static_cast<long long>(secondOfDay / 60 % 60), static_cast<long long>(secondOfDay % 60));
    return text;
}

// The canonical request enters only as its SHA-256 in hexadecimal, so this text stays four lines
// long whatever the request holds.
std::string stringToSign(std::string_view canonicalRequest, std::string_view timestamp,
                         std::string_view scope) {
    return std::string(algorithm) + "\n" + std::string(timestamp) + "\n" + std::string(scope) +
           "\n" + hexDigest(bytesOf(canonicalRequest));
}

// Each code is the key for the next step, which ties the final key to one day, region and service.
// These three must be the values in the scope of the string to sign, or the server derives another
// key.
std::string signature(std::string_view stringToSign, std::string_view secretAccessKey,
                      std::string_view dateStamp, std::string_view region,
                      std::string_view service) {
    const std::string secret = "AWS4" + std::string(secretAccessKey);
    const auto dateKey = hmac(bytesOf(secret), dateStamp);
    const auto regionKey = hmac(dateKey, region);
    const auto serviceKey = hmac(regionKey, service);
    const auto signingKey = hmac(serviceKey, "aws4_request");
    return Hex::encode(hmac(signingKey, stringToSign));
}

HTTPHeaders sign(const Request& request, const std::string& host, const std::string& region,
                 const std::string& service, const Credentials& credentials, Date now,
                 const std::optional<std::array<std::uint8_t, 32>>& payloadSHA256) {
    // The clock value is formatted once and the day cut from it, so the scope and "x-amz-date"
    // cannot fall on different days around midnight: 20250309T235959Z gives 20250309.
    const std::string stamp = timestamp(now);
    const std::string dateStamp = stamp.substr(0, 8);
    const std::string payloadDigest =
        payloadSHA256 ? Hex::encode(*payloadSHA256) : hexDigest(request.payload);

    HTTPHeaders headers = request.headers;
    // These assignments replace entries of the same name in the request's headers, and they come
    // before canonicalHeaders so that they are signed too.
    headers["host"] = host;
    headers["x-amz-date"] = stamp;
    headers["x-amz-content-sha256"] = payloadDigest;
    if (credentials.sessionToken) headers["x-amz-security-token"] = *credentials.sessionToken;

    const Canonical canonical = canonicalHeaders(headers);
    const std::string canonicalText =
        canonicalRequest(request, canonicalQuery(request.query), canonical, payloadDigest);
    const std::string scope = dateStamp + "/" + region + "/" + service + "/aws4_request";
    const std::string signed_ = signature(stringToSign(canonicalText, stamp, scope),
                                          credentials.secretAccessKey, dateStamp, region, service);
    // Added last because it holds the signature and so cannot be part of what is signed.
    headers["Authorization"] = std::string(algorithm) + " Credential=" + credentials.accessKeyID +
                               "/" + scope + ", SignedHeaders=" + canonical.signedHeaders +
                               ", Signature=" + signed_;
    return headers;
}

// Does not go through sign(), so a change to the headers added there does not show here;
// canonicalHeaders and canonicalRequest are shared.
std::string canonicalRequestForTesting(const Request& request, const std::string& host, Date now) {
    HTTPHeaders headers = request.headers;
    headers["host"] = host;
    headers["x-amz-date"] = timestamp(now);
    std::vector<std::string> pairs;
    for (const auto& [name, value] : request.query)
        pairs.push_back(encode(name, false) + "=" + encode(value, false));
    std::sort(pairs.begin(), pairs.end());
    std::string query;
    for (const std::string& pair : pairs) {
        if (!query.empty()) query += '&';
        query += pair;
    }
    return canonicalRequest(request, query, canonicalHeaders(headers), hexDigest(request.payload));
}

}  // namespace tandrel::SignatureV4
