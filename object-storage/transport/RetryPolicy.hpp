#pragma once
// Sending a request again when the failure was the server's or the network's moment,
// not the request's: one 500 or a 503 SlowDown must not end a whole backup.
//
// Only requests that may be repeated are sent again (GET, HEAD, DELETE, PROPFIND,
// MKCOL, a PUT of a file no other writer ever writes: one named by its content's hash
// or by an identity made for it alone, so a repeat can only store the same bytes
// again, and a PUT whose writer was told a repeat is harmless); only on a lost or refused
// connection or a time-out, and on 500, 502, 503, 504 and 429. A request that may not be repeated
// is still sent again after a 429, or a 503 with a Retry-After or S3's SlowDown: the server refused
// it untried, as it says. Waits grow exponentially with jitter; a Retry-After is honoured up to
// `longestWait` (a longer one ends the retries); the tries and the total time are bounded. Any
// other answer, every other 4xx among them, comes back at once.

#include "object-storage/transport/S3Transport.hpp"
#include "storage/RepoPath.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

namespace tandrel {

struct RetryPolicy {
    using Wait = std::function<void(std::chrono::milliseconds)>;

    // Tries in all, the first one included.
    int attempts = 5;
    std::chrono::milliseconds firstWait{500};
    // The longest single wait, of the back-off and of a Retry-After alike.
    std::chrono::milliseconds longestWait{std::chrono::seconds(30)};
    // No wait starts that would end later than this after the first try began.
    std::chrono::milliseconds budget{std::chrono::minutes(3)};
    // How a wait is spent; tests hand in one that records instead of sleeping.
    Wait wait;
    // Where the budget's time is read; tests hand in one that counts only their waits.
    std::function<std::chrono::steady_clock::time_point()> now;

    // A policy that sends each request once.
    static RetryPolicy never();

    // Sends through `attempt` until an answer is final, as the rules above say, and
    // returns the last answer or throws the last failure.
    S3Response send(bool repeatable, const std::function<S3Response()>& attempt) const;

    // Whether a PUT of this path may be repeated: its last component is 64 hex digits
    // (the hash of what it holds) or 32 (a fresh identity: an index file, a snapshot
    // record), then nothing or a "." and a suffix. A file that several writers replace,
    // as the head, is written once per try; its writer checks what is stored instead.
    static bool writesOnlyOnce(const RepoPath& path);
    // The wait a Retry-After value asks for: whole seconds or an HTTP date (measured
    // from `now`); nothing when the value is neither.
    static std::optional<std::chrono::milliseconds> retryAfter(
        std::string_view value, std::chrono::system_clock::time_point now);
};

}  // namespace tandrel
