#pragma once
// The requests and answers through which one computer uses a storage destination that
// lives on another. Every operation that moves data or asks a question is one request
// frame and one response frame: the header is the message as compact JSON, the payload
// the object's bytes ("write" requests, successful "read" responses) or nothing.
//
// Bodies larger than one frame. A pack may be larger than one frame's payload, so a
// body can also travel in parts: the message carries the whole body's `length`, its
// first part is the message frame's payload, and the rest follows in continuation
// frames (an empty header, a payload of one part) until `length` bytes have come.
//   - An object too large for one frame is written with the kind "writeInParts"; a
//     server that does not know that kind refuses it instead of storing a cut object.
//   - A "read" whose request says `inParts` may be answered in parts when the body
//     does not fit one frame; without it such a read is refused before anything is
//     read, so an asker that cannot collect parts never gets a cut object.
//   - A "list" answer carries its `paths` in the message while they fit a header. A
//     longer listing goes in the body instead, as the JSON object {"paths": [...]},
//     in parts when it needs them; only to an asker whose request says `inParts`,
//     any other asker is refused rather than left with a cut listing.
//
// Checking a write where it is kept. A "write" or "writeInParts" may carry the
// object's SHA-256 as `digest` (lower-case hexadecimal). A server that knows the field
// reads the committed object back from its own storage and answers `digestMatches`;
// one that cannot read it back, or an older one that ignores the field, leaves the
// answer out, and the asker reads the object back across the link as before.
//
// There is no request identifier: a response answers the one request outstanding on
// the link, and each side keeps to one exchange at a time.

#include "storage/Destination.hpp"
#include "transfer/Frame.hpp"
#include "transfer/FrameLink.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tandrel::DestinationWire {

struct Request {
    std::string kind;  // "exists", "size", "read", "write", "list", "remove", "freeSpace",
                       // "writeInParts"
    std::optional<std::vector<std::string>> path;
    std::optional<std::int64_t> lower;
    std::optional<std::int64_t> upper;
    // "writeInParts": the whole object's byte count.
    std::optional<std::int64_t> length;
    // "read", "list": the asker collects an answer that comes in the body, in parts.
    std::optional<bool> inParts;
    // "write", "writeInParts": the object's SHA-256, to be checked where it is stored.
    std::optional<std::string> digest;

    friend bool operator==(const Request&, const Request&) = default;
};

struct Response {
    bool ok = false;
    std::optional<std::string> problem;
    std::optional<bool> exists;
    std::optional<std::int64_t> size;
    std::optional<std::vector<std::vector<std::string>>> paths;
    // A "read" answered in parts: the whole body's byte count.
    std::optional<std::int64_t> length;
    // A write that asked for it: whether the stored object, read back, has the digest.
    std::optional<bool> digestMatches;

    Response() = default;
    explicit Response(bool ok) : ok(ok) {}
    friend bool operator==(const Response&, const Response&) = default;
};

// The answer of one request: the response and its body (empty but for a read).
struct Answer {
    Response response;
    std::vector<std::uint8_t> payload;
};

// The frame carrying a message and its payload; EncodingError only when the message
// cannot be encoded.
Frame frame(const Request& request, std::vector<std::uint8_t> payload);
Frame frame(const Response& response, std::vector<std::uint8_t> payload);
// The message in a frame's header (the payload is not looked at); DecodingError when
// the header is not such a message.
Request request(const Frame& frame);
Response response(const Frame& frame);

// Answers one request that came in a single frame against `destination`. Never
// fails: every refusal and every error of the destination becomes `ok` false with a
// problem text. A read longer than `partBytes` is refused here before the destination
// is asked (an asker collecting parts goes through `serve(frame, link, ...)`).
Answer serve(const Request& request, std::span<const std::uint8_t> payload,
             Destination& destination, std::size_t partBytes = Frame::maximumPayloadBytes);

// Serves one request frame received on `link` and sends its answer there, receiving
// the continuation frames of a "writeInParts" and sending a large read in parts of at
// most `partBytes`. Throws what the link throws, and Frame::Error::malformed when the
// parts of a body do not add up; the link is out of step afterwards. Returns a payload
// buffer it is done with, for the next receive to reuse.
std::vector<std::uint8_t> serve(Frame requestFrame, FrameLink& link, Destination& destination,
                                std::size_t partBytes = Frame::maximumPayloadBytes);

// Sends a body of any size: the message frame with the first part of at most
// `partBytes`, then continuation frames. The message's `length` must already be set
// when the body is longer than one part.
void sendBody(FrameLink& link, Frame message, std::span<const std::uint8_t> body,
              std::size_t partBytes);
// Receives continuation frames until `into` holds `length` bytes; malformed when a
// frame has a header, is empty or goes past `length`.
void receiveRest(FrameLink& link, std::vector<std::uint8_t>& into, std::int64_t length);

// The paths of a "list" answer that came in the body; DecodingError when the body is
// not such a listing.
std::vector<std::vector<std::string>> listingFromBody(std::span<const std::uint8_t> body);

}  // namespace tandrel::DestinationWire

namespace tandrel::RepositoryProblem {
// The problem text of an error: a DestinationError's plain textual form, any other
// error's own description.
std::string sentence(const std::exception& error);
}  // namespace tandrel::RepositoryProblem
