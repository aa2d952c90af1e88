#pragma once
// The transport over libcurl. It stands where the platform's URL session would:
// one request, the whole response in memory, the status uninterpreted.
//
// - Redirects are never followed (keys must not travel to another host); only http
//   and https are spoken; TLS peers and host names are always verified.
// - The time limit is an idle limit: a request fails when no byte has moved for
//   `idleLimit`, however long a steadily moving upload takes; beside it a low-speed
//   limit fails a request that moves fewer than `lowSpeedLimit` bytes a second for
//   `lowSpeedTime`, so a byte now and then cannot keep one alive for ever.
// - A body is read only up to the request's limit; the rest is never taken.
// - Bodies go with a known length and without "Expect: 100-continue"; a PUT with an
//   empty body sends "Content-Length: 0".
// - A few easy handles are kept per host, so connections and TLS sessions are reused.
// - Nothing is logged: headers carry keys and passwords.
// Thread-safe: each call uses a handle of its own.

#include "object-storage/transport/S3Transport.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace tandrel {

class CurlTransport final : public S3Transport {
public:
    struct Options {
        // A file of certificate authorities to trust instead of the system's; tests
        // hand in their own authority here. Verification itself is never switched off.
        std::optional<std::string> certificateAuthorities;
        std::chrono::milliseconds idleLimit{std::chrono::seconds(60)};
        std::chrono::milliseconds connectLimit{std::chrono::seconds(60)};
        long lowSpeedLimit = 1024;
        std::chrono::seconds lowSpeedTime{60};
        // Idle handles kept per host. A request finding none takes a fresh one, so this
        // never limits how many requests run at once; it stays above the uploads and
        // the reads worth overlapping (a restore's fetching threads and its walk's own
        // read), so that each of them reuses its connection.
        std::size_t handlesPerHost =
            S3Transport::uploadsWorthOverlapping + S3Transport::downloadsWorthOverlapping + 1;
    };

    CurlTransport();
    explicit CurlTransport(Options options);
    ~CurlTransport() override;

    S3Response send(const std::string& method, const std::string& url, const HTTPHeaders& headers,
                    std::span<const std::uint8_t> body, std::size_t bodyLimit) override;

private:
    class HandlePool;
    Options options_;
    std::unique_ptr<HandlePool> pool_;
};

}  // namespace tandrel
