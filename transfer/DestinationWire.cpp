/*
 * Carries operations on a Destination across a FrameLink, as frames with a JSON header and a raw
 * payload. The serve() that takes a link parses a request and either streams a long body itself or
 * calls the other serve(), which performs one operation and returns an Answer. A body longer than
 * one part continues in frames with empty headers, its total announced as `length`. Failures of
 * the destination are mostly answered as a `problem`, but a body that does not add up throws. The
 * link's serve() returns a payload buffer so that its memory can be used again.
 */
#include "transfer/DestinationWire.hpp"

#include "core/model/SettingsJSON.hpp"
#include "core/util/Hex.hpp"
#include "platform/crypto/SHA256.hpp"
#include "transfer/FlatJSON.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <variant>

namespace tandrel::DestinationWire {
namespace {

// The deepest message here, a listing, nests three levels: the object, the list of paths and the
// components of one path.
constexpr int maximumDepth = 8;

// Messages are flat: a list of paths is the deepest they go.
JSON parseMessage(const Frame& frame) {
    return FlatJSON::parse(frame.headerText(), maximumDepth,
                           "The given data nests deeper than a request may.");
}

// An absent value leaves its key out instead of writing null, which matches the decodeIfPresent
// calls on the reading side.
template <class T>
void put(JSON& json, const char* key, const std::optional<T>& value) {
    if (value) json[key] = *value;
}

Frame messageFrame(const JSON& json, std::vector<std::uint8_t> payload) {
    return Frame::withHeader(
        JSONEncoder(DateCodingStrategy::secondsSinceReferenceDate, false).dump(json),
        std::move(payload));
}

// The gate that serve() checks first. A kind added here also needs a branch there, or it would be
// answered as a success with nothing done.
const std::array<std::string_view, 8> kinds = {"exists", "size",   "read",      "write",
                                               "list",   "remove", "freeSpace", "writeInParts"};

Answer refusal(std::string problem) {
    Answer answer;
    answer.response.problem = std::move(problem);
    return answer;
}

Answer failure(const std::exception& error) {
    return refusal(RepositoryProblem::sentence(error));
}

// The bytes a read asks for: the whole object, or the range when both ends are given.
struct Span {
    std::optional<ByteRange> range;
};

// Returns a refusal, or nothing with `span` filled in. When either end is missing the range stays
// unset and the whole object is meant. Equal ends pass as an empty range. Once both checks hold, 0
// <= lower <= upper, so later subtractions cannot overflow.
std::optional<Answer> rangeRefusal(const Request& request, Span& span) {
    if (!request.lower || !request.upper) return std::nullopt;
    if (*request.lower < 0 || *request.upper < *request.lower)
        return refusal("a range that ends before it starts");
    span.range = ByteRange{*request.lower, *request.upper};
    return std::nullopt;
}

// What a read would send, checked against the object before any byte is read, so the
// serving side never allocates more than the object holds.
struct ReadPlan {
    // `lower` and `length` are in bytes of the object. `whole` records that no range was asked
    // for, which lets readPart() read without one.
    RepoPath path;
    std::int64_t lower = 0;
    std::int64_t length = 0;
    bool whole = true;
};

// Decides what a read will send, or why not. With `mayUseParts` false the result has to fit into
// one frame.
std::variant<ReadPlan, Answer> planRead(const Request& request, const RepoPath& path,
                                        Destination& destination, std::size_t partBytes,
                                        bool mayUseParts) {
    Span span;
    if (auto refused = rangeRefusal(request, span)) return std::move(*refused);
    const auto limit = static_cast<std::int64_t>(partBytes);
    // Tested before the destination is asked for the size, as the range alone is enough to refuse.
    if (span.range && !mayUseParts && span.range->upperBound - span.range->lowerBound > limit)
        return refusal("a range longer than one frame");
    const auto size = destination.size(path);
    if (!size) return failure(DestinationError::notFound(path));
    ReadPlan plan{path, 0, *size, true};
    if (span.range) {
        plan.whole = false;
        plan.lower = span.range->lowerBound;
        plan.length = span.range->upperBound - span.range->lowerBound;
        // Reports how much of the range exists. For an object of 100 bytes, 80 to 120 wants 40 and
        // has 20; a range starting at 150 has max(0, -50), so 0.
        if (span.range->upperBound > *size)
            return failure(DestinationError::shortRead(
                path, plan.length, std::max<std::int64_t>(0, *size - plan.lower)));
    }
    // A whole object's length is known only now, so the frame limit is checked again here.
    if (!mayUseParts && plan.length > limit) return refusal("an object longer than one frame");
    return plan;
}

// Reads into `into`, whose memory is reused.
void readPart(Destination& destination, const ReadPlan& plan, std::int64_t offset,
              std::int64_t count, std::vector<std::uint8_t>& into) {
    // The size was taken earlier and the object may have changed since, so the bytes actually read
    // are compared with the plan before they are used.
    if (plan.whole && count == plan.length && offset == 0) {
        destination.readInto(plan.path, std::nullopt, into);
        if (static_cast<std::int64_t>(into.size()) != plan.length)
            throw DestinationError::shortRead(plan.path, plan.length,
                                              static_cast<std::int64_t>(into.size()));
        return;
    }
    // `offset` counts from the start of the plan, not of the object: with `lower` 1000, offset 64
    // and count 64 read bytes 1064 to 1128.
    destination.readInto(plan.path, ByteRange{plan.lower + offset, plan.lower + offset + count},
                         into);
}

std::vector<std::uint8_t> readPart(Destination& destination, const ReadPlan& plan,
                                   std::int64_t offset, std::int64_t count) {
    std::vector<std::uint8_t> bytes;
    readPart(destination, plan, offset, count, bytes);
    return bytes;
}

// Gives nothing when the request names no path; callers answer that with a refusal instead of
// dereferencing it.
std::optional<RepoPath> checkedPath(const Request& request) {
    if (!request.path) return std::nullopt;
    return RepoPath::make(*request.path);
}

// Writes a whole object; a writer left unfinished leaves nothing at the path.
Answer write(Destination& destination, const RepoPath& path,
             std::span<const std::uint8_t> payload) {
    try {
        auto writer = destination.openWrite(path);
        writer->write(payload);
        writer->commit();
        return Answer{Response(true), {}};
    } catch (const std::exception& error) {
        return failure(error);
    }
}

// After a committed write that asked for it: the object read back from where it is
// kept, into `room`, and its SHA-256 compared with the asker's. Nothing when there is
// no readable digest or the object cannot be read back; the asker then checks itself.
std::optional<bool> storedMatches(const Request& request, const RepoPath& path,
                                  Destination& destination, std::vector<std::uint8_t>& room) {
    if (!request.digest) return std::nullopt;
    const auto expected = Hex::decode(*request.digest);
    // The comparison below takes its length from `actual`, so a shorter digest would be read past
    // its end. Exactly 32 bytes, or 64 hex digits, are needed.
    if (!expected || expected->size() != std::tuple_size_v<SHA256::Digest>) return std::nullopt;
    try {
        destination.readInto(path, std::nullopt, room);
        const SHA256::Digest actual = SHA256::hash(room);
        return std::equal(actual.begin(), actual.end(), expected->begin());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Sends a "list" answer, whose paths may be too many for a header: then they go in
// the body (in parts when longer than one), if the asker can collect it.
void sendListing(const Request& message, Answer answer, FrameLink& link, std::size_t partBytes) {
    Frame reply = frame(answer.response, {});
    // Measures the encoded header, since escaping and punctuation count too. A refusal has no
    // paths to move into a body and is sent as it is.
    if (reply.header.size() <= Frame::maximumHeaderBytes || !answer.response.paths) {
        link.send(reply);
        return;
    }
    // An asker that did not announce support for parts gets a refusal it can read.
    if (!message.inParts.value_or(false)) {
        link.send(frame(refusal("a listing longer than one message").response, {}));
        return;
    }
    JSON body = JSON::object();
    // The same key that listingFromBody() looks up.
    body["paths"] = std::move(*answer.response.paths);
    const std::string text =
        JSONEncoder(DateCodingStrategy::secondsSinceReferenceDate, false).dump(body);
    Response response(true);
    // `length` is set only when more frames follow. With parts of 1000 bytes, a text of 2500
    // announces 2500 and travels as 1000, 1000 and 500.
    if (text.size() > partBytes) response.length = static_cast<std::int64_t>(text.size());
    sendBody(link, frame(response, {}),
             std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), partBytes);
}

// A write whose object comes in parts. The parts follow whatever the answer will be,
// so all of them are taken off the link; each goes to the writer as it comes, so this
// side holds one part at a time, and only a whole object is committed.
std::vector<std::uint8_t> receiveWrite(const Request& message, std::vector<std::uint8_t> first,
                                       FrameLink& link, Destination& destination) {
    // Without a valid total there is no telling where the body ends and the next message begins,
    // so this throws instead of answering.
    if (!message.length || *message.length < 0 ||
        static_cast<std::int64_t>(first.size()) > *message.length)
        throw Frame::Error::malformed("a body whose parts do not add up");
    const auto whole = static_cast<std::uint64_t>(*message.length);
    // Holds the problem until the whole body is off the link; answering earlier would leave parts
    // to be taken for requests.
    std::optional<Answer> refused;
    std::unique_ptr<DurableWriter> writer;
    // After a failed write the writer is dropped, uncommitted, and later parts are received but
    // discarded.
    const auto hand = [&](std::span<const std::uint8_t> part) {
        if (!writer) return;
        try {
            writer->write(part);
        } catch (const std::exception& error) {
            refused = failure(error);
            writer.reset();
        }
    };
    if (const auto path = checkedPath(message)) {
        try {
            writer = destination.openWrite(*path);
        } catch (const std::exception& error) {
            refused = failure(error);
        }
    } else {
        refused = refusal("a path this end will not accept");
    }
    hand(first);
    std::uint64_t received = first.size();
    Frame part;
    // The first part's memory is handed to the receiver for the next one, which is why it had to
    // reach the writer before this move.
    part.payload = std::move(first);
    while (received < whole) {
        part = link.receiveReusing(std::move(part.payload));
        // An empty part would make no progress and a header would mean a new message. Since
        // received < whole inside the loop, the subtraction cannot wrap: with 10 announced and 4
        // received, a part of 7 exceeds the remaining 6.
        if (!part.header.empty() || part.payload.empty() || part.payload.size() > whole - received)
            throw Frame::Error::malformed("a body whose parts do not add up");
        received += part.payload.size();
        hand(part.payload);
    }
    Response answer(true);
    // A writer still present here has accepted all the bytes. If the loop threw, it was destroyed
    // without a commit.
    if (writer) {
        try {
            writer->commit();
            // The path can be dereferenced because a writer was opened for it. The last part's
            // memory takes the object read back.
            answer.digestMatches =
                storedMatches(message, *checkedPath(message), destination, part.payload);
        } catch (const std::exception& error) {
            refused = failure(error);
        }
    }
    link.send(frame(refused ? refused->response : answer, {}));
    return std::move(part.payload);
}

}  // namespace

// The key names must match those in request() below; a new field needs a line in both.
Frame frame(const Request& request, std::vector<std::uint8_t> payload) {
    JSON json = JSON::object();
    json["kind"] = request.kind;
    put(json, "path", request.path);
    put(json, "lower", request.lower);
    put(json, "upper", request.upper);
    put(json, "length", request.length);
    put(json, "inParts", request.inParts);
    put(json, "digest", request.digest);
    return messageFrame(json, std::move(payload));
}

// The counterpart of response() below, with the same need to keep the keys in step.
Frame frame(const Response& response, std::vector<std::uint8_t> payload) {
    JSON json = JSON::object();
    json["ok"] = response.ok;
    put(json, "problem", response.problem);
    put(json, "exists", response.exists);
    put(json, "size", response.size);
    put(json, "paths", response.paths);
    put(json, "length", response.length);
    put(json, "digestMatches", response.digestMatches);
    return messageFrame(json, std::move(payload));
}

// `kind` is the one required field. What else a kind needs is checked when it is served, so a
// missing path ends in a refusal and not in a parse error.
Request request(const Frame& frame) {
    const JSON json = parseMessage(frame);
    const JSONDecoding decoding = SettingsJSON::decoding(json);
    decoding.expect(JSON::value_t::object, "a dictionary");
    Request request;
    request.kind = decoding.decode<std::string>("kind");
    request.path = decoding.decodeIfPresent<std::vector<std::string>>("path");
    request.lower = decoding.decodeIfPresent<std::int64_t>("lower");
    request.upper = decoding.decodeIfPresent<std::int64_t>("upper");
    request.length = decoding.decodeIfPresent<std::int64_t>("length");
    request.inParts = decoding.decodeIfPresent<bool>("inParts");
    request.digest = decoding.decodeIfPresent<std::string>("digest");
    return request;
}

Response response(const Frame& frame) {
    const JSON json = parseMessage(frame);
    const JSONDecoding decoding = SettingsJSON::decoding(json);
    decoding.expect(JSON::value_t::object, "a dictionary");
    Response response(decoding.decode<bool>("ok"));
    response.problem = decoding.decodeIfPresent<std::string>("problem");
    response.exists = decoding.decodeIfPresent<bool>("exists");
    response.size = decoding.decodeIfPresent<std::int64_t>("size");
    response.paths = decoding.decodeIfPresent<std::vector<std::vector<std::string>>>("paths");
    response.length = decoding.decodeIfPresent<std::int64_t>("length");
    response.digestMatches = decoding.decodeIfPresent<bool>("digestMatches");
    return response;
}

// Performs one request and returns its answer without touching a link. Exceptions from the
// destination become a `problem`, so the caller can send whatever comes back. For a write,
// `payload` has to be the whole object.
Answer serve(const Request& request, std::span<const std::uint8_t> payload,
             Destination& destination, std::size_t partBytes) {
    if (std::find(kinds.begin(), kinds.end(), request.kind) == kinds.end())
        return refusal("a request this computer does not understand: " + request.kind);
    try {
        // Handled before the path check because it concerns the whole destination and needs no
        // path.
        if (request.kind == "freeSpace") {
            Answer answer{Response(true), {}};
            answer.response.size = destination.freeSpace();
            return answer;
        }
        const auto path = checkedPath(request);
        if (!path) return refusal("a path this end will not accept");
        Answer answer{Response(true), {}};
        if (request.kind == "exists") {
            answer.response.exists = destination.exists(*path);
        } else if (request.kind == "size") {
            // A missing object is still a success: the size stays unset and its key is left out of
            // the reply.
            answer.response.size = destination.size(*path);
        } else if (request.kind == "read") {
            auto plan = planRead(request, *path, destination, partBytes, false);
            if (auto* refused = std::get_if<Answer>(&plan)) return std::move(*refused);
            const auto& read = std::get<ReadPlan>(plan);
            answer.payload = readPart(destination, read, 0, read.length);
        } else if (request.kind == "write" || request.kind == "writeInParts") {
            answer = write(destination, *path, payload);
            // Checked after a successful write only. A mismatch sets digestMatches to false but
            // leaves `ok` true, so the asker has to look at both.
            if (answer.response.ok) {
                std::vector<std::uint8_t> room;
                answer.response.digestMatches = storedMatches(request, *path, destination, room);
            }
        } else if (request.kind == "list") {
            std::vector<std::vector<std::string>> paths;
            for (const auto& entry : destination.list(*path))
                paths.push_back(entry.components());
            answer.response.paths = std::move(paths);
        } else if (request.kind == "remove") {
            destination.remove(*path);
        }
        return answer;
    } catch (const std::exception& error) {
        return failure(error);
    }
}

// Sends the header of `message` with the first part, then the rest under empty headers; a payload
// inside `message` itself is not sent. An empty body still produces the first frame. `partBytes`
// must be above zero, or the loop would not advance.
void sendBody(FrameLink& link, Frame message, std::span<const std::uint8_t> body,
              std::size_t partBytes) {
    // Each part goes out as a slice of the body, never copied into a frame of its own.
    const std::size_t first = std::min(body.size(), partBytes);
    link.sendPieces(message.header, body.first(first));
    for (std::size_t offset = first; offset < body.size(); offset += partBytes)
        link.sendPieces({}, body.subspan(offset, std::min(partBytes, body.size() - offset)));
}

// `into` arrives holding the payload of the first frame, and parts are appended until it has
// `length` bytes. If it already has them, nothing is received.
void receiveRest(FrameLink& link, std::vector<std::uint8_t>& into, std::int64_t length) {
    if (length < 0 || static_cast<std::int64_t>(into.size()) > length)
        throw Frame::Error::malformed("a body whose parts do not add up");
    const auto whole = static_cast<std::size_t>(length);
    while (into.size() < whole) {
        Frame part = link.receive();
        // The same rule as in receiveWrite(): no header, not empty, and no longer than what is
        // still due.
        if (!part.header.empty() || part.payload.empty() ||
            part.payload.size() > whole - into.size())
            throw Frame::Error::malformed("a body whose parts do not add up");
        // With nothing to append to, the part's own memory is taken over, which saves a copy.
        if (into.empty()) {
            into = std::move(part.payload);
            into.reserve(whole);
        } else {
            into.insert(into.end(), part.payload.begin(), part.payload.end());
        }
    }
}

std::vector<std::vector<std::string>> listingFromBody(std::span<const std::uint8_t> body) {
    const JSON json =
        FlatJSON::parse(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()),
                        maximumDepth, "The given data nests deeper than a listing may.");
    const JSONDecoding decoding = SettingsJSON::decoding(json);
    decoding.expect(JSON::value_t::object, "a dictionary");
    return decoding.decode<std::vector<std::vector<std::string>>>("paths");
}

// Serves one parsed frame and sends its reply. Header errors, broken bodies and failures after the
// first part of a read leave as exceptions; the other outcomes are answered on the link.
std::vector<std::uint8_t> serve(Frame requestFrame, FrameLink& link, Destination& destination,
                                std::size_t partBytes) {
    const Request message = request(requestFrame);
    if (message.kind == "writeInParts") {
        return receiveWrite(message, std::move(requestFrame.payload), link, destination);
    }
    if (message.kind == "list") {
        sendListing(message, serve(message, {}, destination, partBytes), link, partBytes);
        return std::move(requestFrame.payload);
    }
    if (message.kind == "write" && message.digest) {
        Request storing = message;
        // Without its digest the inner serve() skips the read-back, which would need a fresh
        // buffer. The comparison is made here instead, in the memory of the payload that has just
        // been stored.
        storing.digest.reset();
        Answer answer = serve(storing, requestFrame.payload, destination, partBytes);
        // Once stored, the request's payload memory takes the object read back.
        if (answer.response.ok)
            answer.response.digestMatches =
                storedMatches(message, *checkedPath(message), destination, requestFrame.payload);
        link.send(frame(answer.response, {}));
        return std::move(requestFrame.payload);
    }
    // Other kinds, and reads whose asker cannot collect parts, get a single frame.
    if (message.kind != "read" || !message.inParts.value_or(false)) {
        Answer answer = serve(message, requestFrame.payload, destination, partBytes);
        link.send(frame(answer.response, std::move(answer.payload)));
        return std::move(requestFrame.payload);
    }
    std::variant<ReadPlan, Answer> plan = Answer{};
    // Nothing has been sent yet, so a failure while planning can still be answered.
    try {
        const auto path = checkedPath(message);
        plan = path ? planRead(message, *path, destination, partBytes, true)
                    : refusal("a path this end will not accept");
    } catch (const std::exception& error) {
        plan = failure(error);
    }
    if (auto* refused = std::get_if<Answer>(&plan)) {
        link.send(frame(refused->response, std::move(refused->payload)));
        return std::move(requestFrame.payload);
    }
    const auto& read = std::get<ReadPlan>(plan);
    const auto part = static_cast<std::int64_t>(partBytes);
    Response response(true);
    // Announced only when more than one part follows; otherwise the first payload is the whole
    // answer.
    if (read.length > part) response.length = read.length;
    // The request's payload memory, from an earlier frame, holds each part in turn.
    Frame reply = frame(response, std::move(requestFrame.payload));
    // The first part is read before the success header goes out, so a failure here can still
    // replace it.
    try {
        readPart(destination, read, 0, std::min(read.length, part), reply.payload);
    } catch (const std::exception& error) {
        link.send(frame(failure(error).response, {}));
        return std::move(reply.payload);
    }
    link.send(reply);
    // Later parts are read one at a time, so the serving side holds one part at most.
    // A failure after the first part cannot be answered any more; the link is then out
    // of step and the caller ends the session.
    for (std::int64_t offset = part; offset < read.length; offset += part) {
        const auto count = std::min(part, read.length - offset);
        readPart(destination, read, offset, count, reply.payload);
        link.sendPieces({}, reply.payload);
    }
    return std::move(reply.payload);
}

}  // namespace tandrel::DestinationWire

namespace tandrel::RepositoryProblem {

// A DestinationError carries its own description, which is preferred to the general what() text.
// The cast needs the exception passed by reference, as the handlers here do.
std::string sentence(const std::exception& error) {
    if (const auto* destination = dynamic_cast<const DestinationError*>(&error))
        return destination->description();
    return error.what();
}

}  // namespace tandrel::RepositoryProblem
