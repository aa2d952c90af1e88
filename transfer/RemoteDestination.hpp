#pragma once
// A storage destination whose storage is another computer: every operation is one
// request over a link to that computer's transfer server (DestinationWire.hpp). The
// link is normally the sealed link a pairing or connection returned; the destination
// owns it for its whole life and never reconnects.
//
// Exchanges are serialised: a request and its answer (with every part of a large
// body) pass before the next request is sent, so concurrent callers never receive
// each other's answers. Thread-safe.

#include "storage/Destination.hpp"
#include "transfer/DestinationWire.hpp"
#include "transfer/FrameLink.hpp"

#include <exception>
#include <memory>
#include <mutex>
#include <string>

namespace tandrel {

class RemoteDestination final : public Destination,
                                public std::enable_shared_from_this<RemoteDestination> {
public:
    class Error : public std::exception {
    public:
        enum class Kind {
            refused,          // the other computer answered with a problem
            unexpectedReply,  // its answer lacked what the operation needs
            tooLargeToSend,   // the request would not fit a frame; nothing was sent
        };
        // The other computer's problem text; "The computer refused, without saying why."
        // when it gave none.
        static Error refused(std::optional<std::string> problem);
        static Error unexpectedReply();
        static Error tooLargeToSend();

        Kind kind() const { return kind_; }
        const std::string& problem() const { return problem_; }
        std::string description() const;
        const char* what() const noexcept override { return sentence_.c_str(); }
        friend bool operator==(const Error& a, const Error& b) {
            return a.kind_ == b.kind_ && a.problem_ == b.problem_;
        }

    private:
        Error(Kind kind, std::string problem);
        Kind kind_;
        std::string problem_;
        std::string sentence_;
    };

    // `partBytes`: the largest body part in one frame; larger objects cross in parts.
    RemoteDestination(DestinationID id, std::shared_ptr<FrameLink> link,
                      std::size_t partBytes = Frame::maximumPayloadBytes);

    DestinationID id() const override { return id_; }
    DestinationKind kind() const override { return DestinationKind::networkShare(); }
    DestinationCapabilities capabilities() override { return DestinationCapabilities::localAPFS; }
    // "freeSpace" answered: available; any failure: unreachable, "The computer is not answering."
    Availability availability() noexcept override;
    bool exists(const RepoPath& path) override;
    std::optional<std::int64_t> size(const RepoPath& of) override;
    void readInto(const RepoPath& path, std::optional<ByteRange> range,
                  std::vector<std::uint8_t>& into) override;
    // A writer that holds the whole object and sends it on commit.
    std::unique_ptr<DurableWriter> openWrite(const RepoPath& path) override;
    // One "write" sent straight from `bytes`, with their digest for the other computer
    // to check where it stores them; notChecked when it does not say.
    StoredCheck writeChecked(const RepoPath& path, std::span<const std::uint8_t> bytes,
                             std::span<const std::uint8_t, 32> sha256) override;
    // Entries that do not form a valid path are dropped.
    std::vector<RepoPath> list(const RepoPath& path) override;
    void remove(const RepoPath& path) override;
    std::optional<std::int64_t> freeSpace() override;

    // One exchange: sends the request with its body (in parts when it is larger than
    // one part) and returns the answer with its whole body. A refusal throws
    // Error::refused; failures of the link and of decoding pass unchanged.
    DestinationWire::Answer ask(const DestinationWire::Request& request,
                                std::span<const std::uint8_t> body);

private:
    void askInto(const DestinationWire::Request& request, std::span<const std::uint8_t> body,
                 DestinationWire::Response& response, std::vector<std::uint8_t>& answerBody);

    const DestinationID id_;
    const std::shared_ptr<FrameLink> link_;
    const std::size_t partBytes_;
    std::mutex exchange_;
};

}  // namespace tandrel
