#include "object-storage/transport/CurlTransport.hpp"

#include "object-storage/ObjectStorageFailure.hpp"
#include "object-storage/transport/ContentLength.hpp"
#include "object-storage/transport/HeaderNames.hpp"
#include "object-storage/transport/TransportError.hpp"
#include "object-storage/transport/WebAddress.hpp"
#include "storage/WorkDeadline.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace tandrel {

namespace {

void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// What one exchange collects while curl runs it.
struct Exchange {
    std::span<const std::uint8_t> upload;
    std::size_t uploaded = 0;
    std::vector<std::uint8_t> body;
    std::size_t bodyLimit = 0;
    // The status of the answer being read; 0 until its status line arrives.
    int status = 0;
    bool cut = false;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds idleLimit{};
    // The deadline of the work the request is part of, if any.
    std::optional<WorkDeadline> deadline;
    curl_off_t lastDownloaded = -1;
    curl_off_t lastUploaded = -1;
    std::chrono::steady_clock::time_point lastMovement = std::chrono::steady_clock::now();
    bool wentIdle = false;
    bool expectsBody = true;  // false for HEAD, whose content-length describes no body here
};

std::size_t readBody(char* buffer, std::size_t size, std::size_t count, void* context) {
    auto* exchange = static_cast<Exchange*>(context);
    const std::size_t length = std::min(size * count, exchange->upload.size() - exchange->uploaded);
    std::memcpy(buffer, exchange->upload.data() + exchange->uploaded, length);
    exchange->uploaded += length;
    return length;
}

// curl sends an upload again from its start when the kept connection it went out on
// turns out to have been closed by the server.
int seekBody(void* context, curl_off_t offset, int origin) {
    auto* exchange = static_cast<Exchange*>(context);
    if (origin != SEEK_SET || offset < 0 ||
        static_cast<std::size_t>(offset) > exchange->upload.size())
        return CURL_SEEKFUNC_CANTSEEK;
    exchange->uploaded = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

std::size_t limitOf(const Exchange& exchange) {
    const bool success = exchange.status >= 200 && exchange.status < 300;
    return success ? exchange.bodyLimit : S3Transport::errorBodyLimit;
}

std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* context) {
    auto* exchange = static_cast<Exchange*>(context);
    const std::size_t length = size * count;
    const std::size_t limit = limitOf(*exchange);
    std::vector<std::uint8_t>& body = exchange->body;
    const std::size_t room = limit - std::min(limit, body.size());
    const std::size_t taken = std::min(length, room);
    // Growth never passes the limit, so the buffer stays within it whatever arrives.
    if (body.size() + taken > body.capacity())
        body.reserve(std::min(limit, std::max(body.size() + taken, body.capacity() * 2)));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    body.insert(body.end(), bytes, bytes + taken);
    if (taken < length) {
        // Stops the transfer: the rest of the body is never read.
        exchange->cut = true;
        return 0;
    }
    return length;
}

// The status code of a status line "HTTP/1.1 200 OK"; 0 when there is none.
int statusOf(std::string_view line) {
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return 0;
    int status = 0;
    for (std::size_t index = space + 1; index < line.size() && index < space + 4; ++index) {
        if (line[index] < '0' || line[index] > '9') return 0;
        status = status * 10 + (line[index] - '0');
    }
    return status;
}

std::size_t collectHeader(char* data, std::size_t size, std::size_t count, void* context) {
    auto* exchange = static_cast<Exchange*>(context);
    std::string_view line(data, size * count);
    // A new status line starts a new response (after an interim one); its headers replace.
    if (line.starts_with("HTTP/")) {
        exchange->headers.clear();
        exchange->status = statusOf(line);
        return size * count;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return size * count;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    std::string name(line.substr(0, colon));
    // Room for the announced body at once, within the request's limit: a server's
    // claim alone never makes us reserve more.
    if (exchange->expectsBody && HeaderNames::lowercased(name) == "content-length") {
        const auto length = ContentLength::parse(value);
        // A success announced longer than the request takes would be cut at the limit
        // and refused all the same: it is cut now, before a server that announced a
        // terabyte and then went quiet keeps the request waiting out the idle limit.
        // An error's first bytes are still read, for what they say.
        const bool success = exchange->status >= 200 && exchange->status < 300;
        if (success && length && *length > 0 &&
            static_cast<std::uint64_t>(*length) > exchange->bodyLimit) {
            exchange->cut = true;
            return 0;
        }
        if (length && *length > 0)
            exchange->body.reserve(std::min(static_cast<std::size_t>(*length), limitOf(*exchange)));
    }
    exchange->headers.emplace_back(std::move(name), std::string(value));
    return size * count;
}

int watchForIdleness(void* context, curl_off_t, curl_off_t downloaded, curl_off_t,
                     curl_off_t uploaded) {
    auto* exchange = static_cast<Exchange*>(context);
    const auto now = std::chrono::steady_clock::now();
    if (downloaded != exchange->lastDownloaded || uploaded != exchange->lastUploaded) {
        exchange->lastDownloaded = downloaded;
        exchange->lastUploaded = uploaded;
        exchange->lastMovement = now;
        return 0;
    }
    // Past its work's deadline a quiet request waits only a short while.
    const bool late = exchange->deadline && exchange->deadline->passed(now) &&
                      now - exchange->lastMovement >= exchange->deadline->idleAfter;
    if (late || now - exchange->lastMovement >= exchange->idleLimit) {
        exchange->wentIdle = true;
        return 1;
    }
    return 0;
}

bool holdsLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

[[noreturn]] void throwFor(CURLcode code, const char* detail, const Exchange& exchange) {
    const std::string text = detail[0] != '\0' ? detail : curl_easy_strerror(code);
    switch (code) {
        case CURLE_ABORTED_BY_CALLBACK:
            if (exchange.wentIdle) throw TransportError(TransportError::Kind::timedOut, text);
            break;
        case CURLE_OPERATION_TIMEDOUT:
            throw TransportError(TransportError::Kind::timedOut, text);
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            throw TransportError(TransportError::Kind::cannotFindHost, text);
        case CURLE_COULDNT_CONNECT:
            throw TransportError(TransportError::Kind::cannotConnect, text);
        case CURLE_SSL_CONNECT_ERROR:
            // What OpenSSL says when the first bytes back are "HTTP/1.1 ..." and not a
            // TLS record: a plain HTTP server on an https address.
            if (text.find("wrong version number") != std::string::npos)
                throw TransportError(TransportError::Kind::plainHTTP, text);
            throw TransportError(TransportError::Kind::secureConnection, text);
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
            throw TransportError(TransportError::Kind::secureConnection, text);
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_SEND_FAIL_REWIND:
        case CURLE_UPLOAD_FAILED:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            throw TransportError(TransportError::Kind::connectionLost, text);
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_URL_MALFORMAT:
            throw ObjectStorageFailure::malformedResponse("an answer that was not a web server's");
        default:
            break;
    }
    throw TransportError(TransportError::Kind::other, text);
}

}  // namespace

// Idle easy handles by origin; a handle keeps its connections and TLS sessions across
// curl_easy_reset.
class CurlTransport::HandlePool {
public:
    explicit HandlePool(std::size_t perHost) : perHost_(perHost) {}
    ~HandlePool() {
        for (auto& [origin, handles] : idle_)
            for (CURL* handle : handles)
                curl_easy_cleanup(handle);
    }

    CURL* take(const std::string& origin) {
        {
            const std::lock_guard lock(mutex_);
            auto& handles = idle_[origin];
            if (!handles.empty()) {
                CURL* handle = handles.back();
                handles.pop_back();
                curl_easy_reset(handle);
                return handle;
            }
        }
        return curl_easy_init();
    }

    void give(const std::string& origin, CURL* handle) {
        {
            const std::lock_guard lock(mutex_);
            auto& handles = idle_[origin];
            if (handles.size() < perHost_) {
                handles.push_back(handle);
                return;
            }
        }
        curl_easy_cleanup(handle);
    }

private:
    std::size_t perHost_;
    std::mutex mutex_;
    std::map<std::string, std::vector<CURL*>> idle_;
};

CurlTransport::CurlTransport() : CurlTransport(Options()) {}

CurlTransport::CurlTransport(Options options)
    : options_(std::move(options)), pool_(std::make_unique<HandlePool>(options_.handlesPerHost)) {
    initialiseOnce();
}

CurlTransport::~CurlTransport() = default;

S3Response CurlTransport::send(const std::string& method, const std::string& url,
                               const HTTPHeaders& headers, std::span<const std::uint8_t> body,
                               std::size_t bodyLimit) {
    const auto address = WebAddress::parse(url);
    if (!address || (address->scheme != "http" && address->scheme != "https"))
        throw ObjectStorageFailure::malformedResponse("an answer that was not a web server's");

    HeaderList list;
    const auto append = [&](const std::string& line) {
        curl_slist* extended = curl_slist_append(list.get(), line.c_str());
        if (extended == nullptr) throw std::bad_alloc();
        (void)list.release();
        list.reset(extended);
    };
    for (const auto& [name, value] : headers) {
        // A line break would let a value start a header or request of its own.
        if (holdsLineBreak(name) || holdsLineBreak(value) || name.empty() ||
            name.find(':') != std::string::npos)
            throw TransportError(TransportError::Kind::other, "a header that cannot be sent");
        // "Name;" is curl's way to send a header with an empty value.
        append(value.empty() ? name + ";" : name + ": " + value);
    }
    append("Expect:");

    const std::string origin = address->origin();
    CURL* handle = pool_->take(origin);
    if (handle == nullptr) throw std::bad_alloc();
    struct Return {
        HandlePool& pool;
        const std::string& origin;
        CURL* handle;
        ~Return() { pool.give(origin, handle); }
    } giveBack{*pool_, origin, handle};

    Exchange exchange;
    exchange.upload = body;
    exchange.idleLimit = options_.idleLimit;
    exchange.deadline = WorkDeadline::current();
    exchange.bodyLimit = bodyLimit;
    exchange.expectsBody = method != "HEAD";
    char detail[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (options_.certificateAuthorities)
        curl_easy_setopt(handle, CURLOPT_CAINFO, options_.certificateAuthorities->c_str());
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options_.connectLimit.count()));
    // A server that keeps a request alive with a byte now and then is as stuck as a
    // silent one: the idle limit alone would wait for it forever.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, options_.lowSpeedLimit);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(options_.lowSpeedTime.count()));
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, watchForIdleness);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list.get());

    if (method == "HEAD") {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else if (method == "GET" && body.empty()) {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else if (!body.empty() || method == "PUT") {
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, readBody);
        curl_easy_setopt(handle, CURLOPT_READDATA, &exchange);
        curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, seekBody);
        curl_easy_setopt(handle, CURLOPT_SEEKDATA, &exchange);
        if (method != "PUT") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    const CURLcode result = curl_easy_perform(handle);
    const bool cut = result == CURLE_WRITE_ERROR && exchange.cut;
    if (result != CURLE_OK && !cut) throwFor(result, detail, exchange);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status <= 0 && cut) status = exchange.status;
    if (status <= 0)
        throw ObjectStorageFailure::malformedResponse("an answer that was not a web server's");
    S3Response response(static_cast<int>(status), exchange.headers, std::move(exchange.body));
    response.cut = cut;
    return response;
}

}  // namespace tandrel
