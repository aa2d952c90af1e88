/*
 * Turns raw responses into values or typed failures, keeping no state between calls. For a GET,
 * read() derives the range header and body limit, calls the caller's send and passes the answer to
 * body(). readJudged() wraps read() and asks for the stored size only after a short answer, while
 * readAtMost() sets its own limit and checks for overlength before body() sees the answer.
 * Statuses with a meaning of their own must be tested before check(), which throws for anything
 * outside 2xx.
 */
#include "object-storage/transport/ObjectAnswers.hpp"

#include "core/util/UTF8.hpp"
#include "object-storage/ObjectStorageFailure.hpp"
#include "object-storage/transport/ContentLength.hpp"

#include <algorithm>

namespace tandrel::ObjectAnswers {

void check(const S3Response& response) {
    if (response.status >= 200 && response.status < 300) return;
    throw ObjectStorageFailure::http(response.status, UTF8::repairing(response.body));
}

bool exists(const S3Response& response) {
    if (response.status == 404) return false;
    check(response);
    return true;
}

std::optional<std::int64_t> size(const S3Response& response) {
    if (response.status == 404) return std::nullopt;
    check(response);
    const auto header = response.headers.find("content-length");
    const auto length =
        header == response.headers.end() ? std::nullopt : ContentLength::parse(header->second);
    if (!length)
        throw ObjectStorageFailure::malformedResponse(
            "an answer that did not give the file's size");
    return length;
}

std::optional<std::string> rangeHeader(const RepoPath& path, const ByteRange& range) {
    if (range.lowerBound < 0 || range.upperBound < range.lowerBound)
        throw DestinationError::ioFailed(path, "an invalid range " +
                                                   std::to_string(range.lowerBound) + "..<" +
                                                   std::to_string(range.upperBound));
    // "bytes=a-b" cannot name zero bytes.
    if (range.upperBound == range.lowerBound) return std::nullopt;
    // The header's end is inclusive: 0..<100 becomes "bytes=0-99".
    return "bytes=" + std::to_string(range.lowerBound) + "-" + std::to_string(range.upperBound - 1);
}

std::size_t bodyLimit(const std::optional<ByteRange>& range) {
    if (!range) return wholeObjectLimit;
    // For 10..<30 this is 20, so a server that ignores the range and sends the whole object is cut
    // after 20 bytes.
    return static_cast<std::size_t>(
        std::max<std::int64_t>(0, range->upperBound - range->lowerBound));
}

std::vector<std::uint8_t> body(S3Response&& response, const RepoPath& path,
                               const std::optional<ByteRange>& range) {
    if (response.status == 404) throw DestinationError::notFound(path);
    // A range that starts past the object's end: the object is shorter than whoever
    // asked knows it to be, which is damage, not a server's passing trouble.
    if (range && response.status == 416)
        throw DestinationError::shortRead(path, range->upperBound - range->lowerBound, 0,
                                          DestinationError::Holder::server);
    check(response);
    const auto got = static_cast<std::int64_t>(response.body.size());
    if (range) {
        // With the limit equal to the range's length, a longer answer is cut at exactly `wanted`
        // bytes. Its size alone would look right, so the cut flag has to be tested too.
        const std::int64_t wanted = range->upperBound - range->lowerBound;
        if (response.cut || got > wanted) throw ObjectStorageFailure::longRead(wanted);
        // A whole answer that ends early says only that the answer was short: a proxy
        // that sends a smaller length cuts it the same way. A connection that ends
        // early fails in the transport instead.
        if (got != wanted)
            throw DestinationError::shortRead(path, wanted, got, DestinationError::Holder::answer);
    } else if (response.cut || got > static_cast<std::int64_t>(wholeObjectLimit)) {
        throw ObjectStorageFailure::malformedResponse(
            "an object larger than any this program writes");
    }
    // The move is needed: returning a member of a named reference would copy the whole body.
    return std::move(response.body);
}

std::vector<std::uint8_t> read(const RepoPath& path, const std::optional<ByteRange>& range,
                               const std::function<S3Response(HTTPHeaders, std::size_t)>& send) {
    HTTPHeaders headers;
    if (range) {
        const auto header = rangeHeader(path, *range);
        // Returns before anything is sent, so an empty range of a missing file gives no bytes
        // rather than notFound.
        if (!header) return {};
        headers["range"] = *header;
    }
    return body(send(std::move(headers), bodyLimit(range)), path, range);
}

std::vector<std::uint8_t> readJudged(
    const RepoPath& path, const std::optional<ByteRange>& range,
    const std::function<S3Response(HTTPHeaders, std::size_t)>& send, const StoredSize& stored) {
    try {
        return read(path, range, send);
    } catch (const DestinationError& error) {
        // Only a short ranged answer is in doubt. A 416 already carries Holder::server and passes
        // through unchanged, as do all other failures.
        if (!range || error.kind() != DestinationError::Kind::shortRead ||
            error.holder() != DestinationError::Holder::answer)
            throw;
        std::optional<std::int64_t> size;
        try {
            size = stored();
        } catch (const std::bad_alloc&) {
            // Running out of memory is no failed listing; bad_alloc derives from std::exception,
            // so it must be caught first.
            throw;
        } catch (const std::exception&) {
            // A listing that fails now tells nothing: the answer alone was short.
        }
        // If 0..<100 brought 60 bytes, a stored size of 60 puts the damage on the server, while a
        // stored size of 100 leaves the original error standing.
        if (size && *size < range->upperBound)
            throw DestinationError::shortRead(path, error.expected(), error.got(),
                                              DestinationError::Holder::server);
        throw;
    }
}

std::vector<std::uint8_t> readAtMost(
    const RepoPath& path, std::int64_t most,
    const std::function<S3Response(HTTPHeaders, std::size_t)>& send) {
    // A negative `most` becomes 0, and then a success with any body at all fails as longRead.
    const auto limit = static_cast<std::size_t>(
        std::clamp<std::int64_t>(most, 0, static_cast<std::int64_t>(wholeObjectLimit)));
    S3Response response = send({}, limit);
    // Tested before body(), which would report a cut whole read as malformedResponse. Other
    // statuses skip this, so a 404 still becomes notFound however long its error text is.
    if (response.status >= 200 && response.status < 300 &&
        (response.cut || response.body.size() > limit))
        throw ObjectStorageFailure::longRead(static_cast<std::int64_t>(limit));
    return body(std::move(response), path, std::nullopt);
}

}  // namespace tandrel::ObjectAnswers
