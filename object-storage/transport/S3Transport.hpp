#pragma once
// The one seam through which the object-storage and WebDAV destinations exchange
// HTTP messages: one request out, one complete response back. The transport does not
// interpret the status; a 404 or 500 is an ordinary response. Destinations receive
// it when they are built, so tests can hand in a recording fake.
//
// Every request names the most body bytes it will take: a server can never make us
// hold more than that (an error answer's body is cut shorter still), however much it
// sends or announces.

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace tandrel {

// Header names to values, sent exactly as given.
using HTTPHeaders = std::map<std::string, std::string>;

struct S3Response {
    int status = 0;
    // Every name in lower case.
    HTTPHeaders headers;
    std::vector<std::uint8_t> body;
    // The server sent more than the request's limit: `body` holds only the first bytes
    // and the rest was never read.
    bool cut = false;

    S3Response() = default;
    // Lower-cases every header name; where two names become equal, the first stays.
    S3Response(int status, const std::vector<std::pair<std::string, std::string>>& headers,
               std::vector<std::uint8_t> body);
};

class S3Transport {
public:
    // Ranged downloads worth keeping going at once to one server: each waits a round
    // trip before its first byte, and a few together keep the link busy meanwhile;
    // more only hold more memory. Requests never wait for a connection.
    static constexpr std::size_t downloadsWorthOverlapping = 8;
    // The most of an error answer's body kept: enough for S3's error document and a
    // line of any other server's text.
    static constexpr std::size_t errorBodyLimit = 8 << 10;
    // For answers whose body means nothing to us (writes, removals, HEAD, probes).
    static constexpr std::size_t smallBodyLimit = 64 << 10;
    // Large uploads worth keeping going at once to one server: each waits a round
    // trip or more for its answer, and a few together keep the link busy meanwhile;
    // more only hold more memory. A transport keeps at least this many connections.
    static constexpr std::size_t uploadsWorthOverlapping = 5;

    virtual ~S3Transport() = default;
    // Sends one request and waits for the whole response. An empty body sends none.
    // A 2xx body longer than `bodyLimit`, or any other body longer than errorBodyLimit,
    // stops being read there and comes back `cut` (a 2xx announced longer is cut before
    // any of its body is read). Throws TransportError when no HTTP
    // answer arrives, and ObjectStorageFailure (malformedResponse) when the answer is
    // not HTTP. Safe to call from any thread.
    virtual S3Response send(const std::string& method, const std::string& url,
                            const HTTPHeaders& headers, std::span<const std::uint8_t> body,
                            std::size_t bodyLimit) = 0;
};

}  // namespace tandrel
