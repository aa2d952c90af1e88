#pragma once
// How the object-storage and WebDAV destinations read the answers they share: only
// 2xx is success, a 404 is absence where the contract says so, a content length is
// a size, and a ranged read must bring exactly the bytes asked for.

#include "object-storage/transport/S3Transport.hpp"
#include "storage/Destination.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace tandrel::ObjectAnswers {

// The most a whole read takes: the largest file the repository writes (an index file
// that lists every blob) is 1 GiB.
inline constexpr std::size_t wholeObjectLimit = std::size_t{1} << 30;
// The body limit of a read: a range's length, or the whole-object limit.
std::size_t bodyLimit(const std::optional<ByteRange>& range);

// Throws ObjectStorageFailure::http with the body unless the status is 2xx.
void check(const S3Response& response);

// An answer to HEAD: false for 404, true for 2xx, else check's failure.
bool exists(const S3Response& response);
// An answer to HEAD: nothing for 404, else its content length (malformedResponse
// when there is no size to read).
std::optional<std::int64_t> size(const S3Response& response);

// The "range" header value for a ranged read; nothing for an empty range, which needs
// no request. Throws DestinationError::ioFailed for a negative or reversed range.
std::optional<std::string> rangeHeader(const RepoPath& path, const ByteRange& range);
// The body of an answer to GET: DestinationError::notFound for 404,
// DestinationError::shortRead when the range starts past the end (416: the server's
// own word, Holder::server) or a ranged answer is shorter than the range (the answer's
// word alone, Holder::answer), check's failure, longRead when it is longer (or was cut
// there), and malformedResponse for a whole object cut at the limit.
std::vector<std::uint8_t> body(S3Response&& response, const RepoPath& path,
                               const std::optional<ByteRange>& range);

// A whole read: asks `send` for the GET with the given headers (a "range" for a
// range) and body limit, and reads its answer as `body` does; an empty range sends
// nothing.
std::vector<std::uint8_t> read(const RepoPath& path, const std::optional<ByteRange>& range,
                               const std::function<S3Response(HTTPHeaders, std::size_t)>& send);
// The size the server itself states for a file (its listing), asked only after an
// answer came back short; nothing when it cannot tell.
using StoredSize = std::function<std::optional<std::int64_t>()>;
// As read, but a ranged answer that came back short is held against the stored size:
// a file the server lists shorter than the range's end is cut on the server
// (Holder::server); otherwise only the answer was short (Holder::answer).
std::vector<std::uint8_t> readJudged(
    const RepoPath& path, const std::optional<ByteRange>& range,
    const std::function<S3Response(HTTPHeaders, std::size_t)>& send, const StoredSize& stored);
// A whole read known to hold at most `most` bytes: the body limit is `most` (never past
// the whole-object limit), and an answer longer than that fails as longRead.
std::vector<std::uint8_t> readAtMost(
    const RepoPath& path, std::int64_t most,
    const std::function<S3Response(HTTPHeaders, std::size_t)>& send);

}  // namespace tandrel::ObjectAnswers
