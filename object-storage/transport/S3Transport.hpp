#pragma once
// The one seam through which the object-storage and WebDAV destinations exchange
// HTTP messages: one request out, one complete response back. The transport does not
// interpret the status; a 404 or 500 is an ordinary response. Destinations receive
// it when they are built, so tests can hand in a recording fake.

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

    S3Response() = default;
    // Lower-cases every header name; where two names become equal, the first stays.
    S3Response(int status, const std::vector<std::pair<std::string, std::string>>& headers,
               std::vector<std::uint8_t> body);
};

class S3Transport {
public:
    virtual ~S3Transport() = default;
    // Sends one request and waits for the whole response. An empty body sends none.
    // Throws TransportError when no HTTP answer arrives, and ObjectStorageFailure
    // (malformedResponse) when the answer is not HTTP. Safe to call from any thread.
    virtual S3Response send(const std::string& method, const std::string& url,
                            const HTTPHeaders& headers, std::span<const std::uint8_t> body) = 0;
};

}  // namespace tandrel
