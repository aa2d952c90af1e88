/*
 * Turns storage calls into request and answer pairs on one link. The operations build a request,
 * and askInto() frames it, sends it with its body, collects the whole answer and turns a refusal
 * into an exception. Writers from openWrite() gather their bytes in memory and join that path at
 * commit, while writeChecked() and readInto() hand it the caller's memory directly.
 */
#include "transfer/RemoteDestination.hpp"

#include "core/util/Hex.hpp"
#include "core/wording/LocalizedText.hpp"
#include "platform/system/LargeBuffers.hpp"

#include <algorithm>

namespace tandrel {
namespace {

using DestinationWire::Request;
using DestinationWire::Response;

Request requestFor(std::string kind) {
    Request request;
    request.kind = std::move(kind);
    return request;
}

Request requestFor(std::string kind, const RepoPath& path) {
    Request request = requestFor(std::move(kind));
    request.path = path.components();
    return request;
}

// Gathers the whole object and sends it in one request on commit. A commit that
// failed cannot be retried: the writer is finished either way.
class RemoteWriter final : public DurableWriter {
public:
    RemoteWriter(RemoteDestination& destination, std::shared_ptr<RemoteDestination> keeper,
                 RepoPath path)
        : destination_(destination), keeper_(std::move(keeper)), path_(std::move(path)) {}

    void write(std::span<const std::uint8_t> bytes) override {
        std::lock_guard lock(mutex_);
        if (finished_) throw DestinationError::writeFailed(path_, "write after commit");
        // A pack arrives in one write: its memory is taken in huge pages where it can
        // be. Later writes grow the buffer as usual.
        if (buffer_.empty()) LargeBuffers::reserve(buffer_, bytes.size());
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    }

    void commit() override {
        std::lock_guard lock(mutex_);
        if (finished_) throw DestinationError::writeFailed(path_, "commit called twice");
        finished_ = true;
        // Taken out of the writer, so the memory goes when commit() ends, by return or by
        // exception. A writer that got no bytes still sends its request, with an empty body.
        const std::vector<std::uint8_t> content = std::move(buffer_);
        buffer_ = {};
        destination_.ask(requestFor("write", path_), content);
    }

    // Nothing crosses before commit(), so there is nothing to undo on the other computer. While a
    // commit waits for its answer this blocks on mutex_, and afterwards it cannot take the write
    // back.
    void cancel() noexcept override {
        std::lock_guard lock(mutex_);
        finished_ = true;
        buffer_ = {};
    }

private:
    RemoteDestination& destination_;
    std::shared_ptr<RemoteDestination> keeper_;  // keeps a shared destination alive
    RepoPath path_;
    std::mutex mutex_;
    std::vector<std::uint8_t> buffer_;
    bool finished_ = false;
};

}  // namespace

// description() reads kind_ and problem_, so both must stay declared before sentence_. Keeping the
// sentence as a member lets what() return a pointer that lives as long as the error.
RemoteDestination::Error::Error(Kind kind, std::string problem)
    : kind_(kind), problem_(std::move(problem)), sentence_(description()) {}

RemoteDestination::Error RemoteDestination::Error::refused(std::optional<std::string> problem) {
    return {Kind::refused,
            problem ? std::move(*problem) : localized("The computer refused, without saying why.")};
}

RemoteDestination::Error RemoteDestination::Error::unexpectedReply() {
    return {Kind::unexpectedReply, {}};
}

RemoteDestination::Error RemoteDestination::Error::tooLargeToSend() {
    return {Kind::tooLargeToSend, {}};
}

std::string RemoteDestination::Error::description() const {
    switch (kind_) {
        case Kind::refused:
            return problem_;
        case Kind::unexpectedReply:
            return localized("The computer replied with something this version did not expect.");
        case Kind::tooLargeToSend:
            return localized(
                "That request is too large to send to the other computer, so nothing was "
                "sent.");
    }
    return {};
}

// A partBytes of 0 is raised to 1, so that no body is cut into parts of no length.
RemoteDestination::RemoteDestination(DestinationID id, std::shared_ptr<FrameLink> link,
                                     std::size_t partBytes)
    : id_(id), link_(std::move(link)), partBytes_(std::max<std::size_t>(partBytes, 1)) {}

void RemoteDestination::askInto(const Request& given, std::span<const std::uint8_t> body,
                                Response& response, std::vector<std::uint8_t>& answerBody) {
    Request request = given;
    // With partBytes_ at 4, a body of 10 bytes goes as "writeInParts" with length 10, while one of
    // exactly 4 stays a plain "write". The copied request keeps its path and digest either way.
    if (request.kind == "write" && body.size() > partBytes_) {
        request.kind = "writeInParts";
        request.length = static_cast<std::int64_t>(body.size());
    }
    Frame message = DestinationWire::frame(request, {});
    // Refused before the link is touched: a frame the link cannot send would still
    // spend its nonce and leave the link unusable.
    if (message.header.size() > Frame::maximumHeaderBytes) throw Error::tooLargeToSend();
    // Held until the function ends, also when it throws: the remaining parts of a large answer
    // must be read by the caller that asked.
    std::lock_guard lock(exchange_);
    DestinationWire::sendBody(*link_, std::move(message), body, partBytes_);
    // A caller's buffer from an earlier read is reused for the answer.
    Frame answer = link_->receiveReusing(std::move(answerBody));
    response = DestinationWire::response(answer);
    answerBody = std::move(answer.payload);
    // A length means the body may go on beyond this first frame. It is followed on success alone;
    // a refusal is taken as complete in its one frame.
    if (response.ok && response.length) {
        DestinationWire::receiveRest(*link_, answerBody, *response.length);
    }
    if (!response.ok) throw Error::refused(response.problem);
}

DestinationWire::Answer RemoteDestination::ask(const Request& request,
                                               std::span<const std::uint8_t> body) {
    DestinationWire::Answer answer;
    askInto(request, body, answer.response, answer.payload);
    return answer;
}

Availability RemoteDestination::availability() noexcept {
    try {
        // The figure itself is ignored; an answer that is not a refusal is enough. The probe takes
        // its turn like other exchanges, so it can wait behind a long transfer.
        ask(requestFor("freeSpace"), {});
        return Availability::available();
    } catch (...) {
        return Availability::unreachable(localized("The computer is not answering."));
    }
}

bool RemoteDestination::exists(const RepoPath& path) {
    const auto answer = ask(requestFor("exists", path), {});
    // A missing field is not read as "no": a false result must be the other computer's own
    // statement.
    if (!answer.response.exists) throw Error::unexpectedReply();
    return *answer.response.exists;
}

std::optional<std::int64_t> RemoteDestination::size(const RepoPath& of) {
    return ask(requestFor("size", of), {}).response.size;
}

void RemoteDestination::readInto(const RepoPath& path, std::optional<ByteRange> range,
                                 std::vector<std::uint8_t>& into) {
    Request request = requestFor("read", path);
    if (range) {
        request.lower = range->lowerBound;
        request.upper = range->upperBound;
    }
    request.inParts = true;
    Response response;
    // On a failure `into` may already have been given up to the receive, so its old bytes must not
    // be relied on.
    askInto(request, {}, response, into);
}

std::unique_ptr<DurableWriter> RemoteDestination::openWrite(const RepoPath& path) {
    // lock() gives null when no shared_ptr owns this destination, where shared_from_this() would
    // throw. The writer then has a bare reference and must not outlive the destination.
    return std::make_unique<RemoteWriter>(*this, weak_from_this().lock(), path);
}

StoredCheck RemoteDestination::writeChecked(const RepoPath& path,
                                            std::span<const std::uint8_t> bytes,
                                            std::span<const std::uint8_t, 32> sha256) {
    Request request = requestFor("write", path);
    request.digest = Hex::encode(sha256);
    Response response;
    std::vector<std::uint8_t> answerBody;
    askInto(request, bytes, response, answerBody);
    // A digest that differs is a return value, not an exception, so the caller must look at it.
    if (!response.digestMatches) return StoredCheck::notChecked;
    return *response.digestMatches ? StoredCheck::matches : StoredCheck::differs;
}

std::vector<RepoPath> RemoteDestination::list(const RepoPath& path) {
    Request request = requestFor("list", path);
    // A listing too long for a message comes in the body.
    request.inParts = true;
    auto answer = ask(request, {});
    // Paths in the response itself win; the body is decoded when the response has none. With
    // neither, the result is an empty list.
    if (!answer.response.paths && !answer.payload.empty())
        answer.response.paths = DestinationWire::listingFromBody(answer.payload);
    std::vector<RepoPath> entries;
    for (const auto& components :
         answer.response.paths.value_or(std::vector<std::vector<std::string>>{})) {
        if (auto entry = RepoPath::make(components)) entries.push_back(std::move(*entry));
    }
    return entries;
}

void RemoteDestination::remove(const RepoPath& path) {
    ask(requestFor("remove", path), {});
}

std::optional<std::int64_t> RemoteDestination::freeSpace() {
    return ask(requestFor("freeSpace"), {}).response.size;
}

}  // namespace tandrel
