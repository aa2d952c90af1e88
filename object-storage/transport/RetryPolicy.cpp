#include "object-storage/transport/RetryPolicy.hpp"

#include "object-storage/ObjectStorageFailure.hpp"
#include "object-storage/transport/TransportError.hpp"
#include "storage/WorkDeadline.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <random>
#include <string>
#include <thread>

namespace tandrel {

namespace {

using std::chrono::milliseconds;

// Between half and all of the exponential wait, so clients that failed together do
// not come back together.
milliseconds backOff(const RetryPolicy& policy, int failedTries) {
    thread_local std::minstd_rand random{std::random_device{}()};
    const int doublings = std::min(failedTries - 1, 20);
    const auto full =
        std::min(policy.longestWait, policy.firstWait * (std::int64_t{1} << doublings));
    std::uniform_int_distribution<std::int64_t> share(full.count() / 2, full.count());
    return milliseconds(share(random));
}

// A server that asks to be asked later (429, or 503 with a Retry-After or S3's
// SlowDown) refused the request before doing anything with it: even a request that
// may not be repeated once it took effect may be sent again.
bool refusedUntried(const S3Response& answer) {
    if (answer.status == 429) return true;
    if (answer.status != 503) return false;
    if (answer.headers.contains("retry-after")) return true;
    const std::string_view body(reinterpret_cast<const char*>(answer.body.data()),
                                answer.body.size());
    return body.find("<Code>SlowDown</Code>") != std::string_view::npos;
}

bool isHexDigit(char character) {
    return (character >= '0' && character <= '9') || (character >= 'a' && character <= 'f') ||
           (character >= 'A' && character <= 'F');
}

}  // namespace

RetryPolicy RetryPolicy::never() {
    RetryPolicy policy;
    policy.attempts = 1;
    return policy;
}

S3Response RetryPolicy::send(bool repeatable, const std::function<S3Response()>& attempt) const {
    const auto clock = [this] { return now ? now() : std::chrono::steady_clock::now(); };
    const auto started = clock();
    for (int tries = 1;; ++tries) {
        const bool last = !repeatable || tries >= attempts;
        milliseconds pause{};
        std::exception_ptr failure;
        std::optional<S3Response> answer;
        try {
            answer = attempt();
            const bool mayRepeat = !last || (tries < attempts && refusedUntried(*answer));
            if (!mayRepeat || !ObjectStorageFailure::statusMayPass(answer->status))
                return std::move(*answer);
            pause = backOff(*this, tries);
            if (const auto header = answer->headers.find("retry-after");
                header != answer->headers.end()) {
                const auto asked = retryAfter(header->second, std::chrono::system_clock::now());
                // A server that asks for longer than we wait gets its answer shown.
                if (asked && *asked > longestWait) return std::move(*answer);
                if (asked) pause = std::max(*asked, milliseconds(0));
            }
        } catch (const TransportError& error) {
            if (last || !error.mayPass()) throw;
            failure = std::current_exception();
            pause = backOff(*this, tries);
        }
        const auto spent = std::chrono::duration_cast<milliseconds>(clock() - started);
        // Nor does one start that would end past the deadline of the work it is part of.
        const auto deadline = WorkDeadline::current();
        if (spent + pause > budget ||
            (deadline && deadline->passed(std::chrono::steady_clock::now() + pause))) {
            if (failure) std::rethrow_exception(failure);
            return std::move(*answer);
        }
        if (wait) {
            wait(pause);
        } else {
            std::this_thread::sleep_for(pause);
        }
    }
}

bool RetryPolicy::writesOnlyOnce(const RepoPath& path) {
    if (path.isRoot()) return false;
    const std::string& name = path.components().back();
    const auto digits = static_cast<std::size_t>(
        std::find_if_not(name.begin(), name.end(), isHexDigit) - name.begin());
    if (digits != 32 && digits != 64) return false;
    return name.size() == digits || name[digits] == '.';
}

std::optional<milliseconds> RetryPolicy::retryAfter(std::string_view value,
                                                    std::chrono::system_clock::time_point now) {
    while (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ')
        value.remove_suffix(1);
    if (value.empty()) return std::nullopt;
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Anything past a day is as good as a day: the caller gives up on it anyway.
        if (value.size() > 6) return milliseconds(std::chrono::hours(24));
        return milliseconds(std::stol(std::string(value)) * 1000);
    }
    const std::string text(value);
    const time_t when = curl_getdate(text.c_str(), nullptr);
    if (when < 0) return std::nullopt;
    const auto until = std::chrono::system_clock::from_time_t(when) - now;
    return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(until));
}

}  // namespace tandrel
