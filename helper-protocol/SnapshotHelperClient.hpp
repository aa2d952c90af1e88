#pragma once
// The application's side of the snapshot helper: where its registration stands,
// setting it up, and mounting a fresh snapshot of the data volume for a whole-computer
// backup and giving it back afterwards.
//
// Each helper call makes its own connection, accepts the other end only when the
// kernel says it runs as `helperUserID`, sends one request and ends with the first of
// the reply, a connection error or the time limit. Calls block; run them on a worker
// thread. The client keeps no state between calls.

#include "helper-protocol/HelperService.hpp"
#include "helper-protocol/HelperSocket.hpp"
#include "helper-protocol/LocalSnapshotTool.hpp"
#include "helper-protocol/SnapshotHelper.hpp"
#include "helper-protocol/SnapshotHelperProtocol.hpp"
#include "platform/files/FileDescriptor.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tandrel {

class SnapshotHelperClient {
public:
    enum class Standing : std::uint8_t { notInstalled, needsApproval, ready };

    // Why a whole-computer backup reads the live volume instead of a snapshot.
    class Failure : public std::exception {
    public:
        enum class Kind : std::uint8_t {
            snapshotNotTaken,
            helperRefused,
            helperUnreachable,
            helperCouldNotMount
        };

        static Failure snapshotNotTaken(std::string reason) {
            return Failure(Kind::snapshotNotTaken, std::move(reason));
        }
        static Failure helperRefused(std::string reason) {
            return Failure(Kind::helperRefused, std::move(reason));
        }
        static Failure helperUnreachable(std::string reason) {
            return Failure(Kind::helperUnreachable, std::move(reason));
        }
        // The helper took the request and failed to mount the snapshot.
        static Failure helperCouldNotMount(std::string reason) {
            return Failure(Kind::helperCouldNotMount, std::move(reason));
        }

        Kind kind() const { return kind_; }
        const std::string& reason() const { return reason_; }
        // The user-facing sentence: a fixed beginning, then the reason unchanged.
        std::string sentence() const;
        const char* what() const noexcept override { return sentence_.c_str(); }

        friend bool operator==(const Failure& a, const Failure& b) {
            return a.kind_ == b.kind_ && a.reason_ == b.reason_;
        }

    private:
        Failure(Kind kind, std::string reason);
        Kind kind_;
        std::string reason_;
        std::string sentence_;
    };

    // The view a backup was reading went away before the backup ended: the helper that
    // held it stopped, or gave it back. Its nested places may show empty from then on,
    // so nothing read from it is kept as a backup.
    class ViewLost : public std::exception {
    public:
        const char* what() const noexcept override { return sentence_.c_str(); }

    private:
        std::string sentence_ = sentence();
        static std::string sentence();
    };

    // Names the snapshot to ask for, or says why the volume has none.
    using SnapshotTool = std::function<LocalSnapshotTool::Outcome()>;

    // A mounted snapshot: the folder to read and give back, the places below it that
    // the helper mounted as they are rather than from a snapshot and those it could
    // mount neither way (empty folders in the snapshot), each with the count of those
    // too many to be named.
    // The snapshot shows only through `view`, the open folder the helper handed over,
    // and only while it is open; `folder` names the mount to give back. The helper keeps
    // the mount's connection, `holding`, open for as long as it holds the view whole,
    // and it closes when the view is given back or the helper stops.
    struct Mounted {
        std::string folder;
        std::vector<std::string> readLive;
        std::size_t readLiveUnnamed = 0;
        std::vector<std::string> leftOut{};
        std::size_t leftOutUnnamed = 0;
        std::shared_ptr<const FileDescriptor> view{};
        std::shared_ptr<const HelperSocket> holding{};
        // Why each of leftOut is left out (SnapshotHelperProtocol::Reply::whyLeftOut),
        // and those of leftOutUnnamed counted by folder.
        std::vector<SnapshotHelperProtocol::LeftOutWhy> leftOutWhy{};
        std::vector<SnapshotHelperProtocol::Counted> leftOutCounted{};

        // Whether the helper has let the view go since it handed it over; never, for a
        // mount without a connection to tell. Once lost, a view is never whole again.
        bool viewLost() const { return holding && holding->isClosedByPeer(); }
        // Throws ViewLost once the view is lost.
        void checkViewHeld() const {
            if (viewLost()) throw ViewLost();
        }

        // Where a backup reads the snapshot: through the view while it is held open (a
        // path that resolves through the descriptor, in this process alone), or the
        // folder where no view was handed over.
        std::string readFrom() const;
        // Alike by what the helper said; each view and connection is an open descriptor of
        // its own.
        friend bool operator==(const Mounted& a, const Mounted& b) {
            return a.folder == b.folder && a.readLive == b.readLive &&
                   a.readLiveUnnamed == b.readLiveUnnamed && a.leftOut == b.leftOut &&
                   a.leftOutUnnamed == b.leftOutUnnamed && a.leftOutWhy == b.leftOutWhy &&
                   a.leftOutCounted == b.leftOutCounted;
        }
    };

    struct Setup {
        std::string socketPath = std::string(SnapshotHelper::socketPath);
        uid_t helperUserID = SnapshotHelper::helperUserID;
        std::chrono::milliseconds mountTimeLimit = SnapshotHelper::mountTimeLimit;
        std::chrono::milliseconds unmountTimeLimit = SnapshotHelper::unmountTimeLimit;
        SnapshotTool snapshotTool;               // absent: LocalSnapshotTool on "/"
        std::shared_ptr<HelperService> service;  // absent: SystemdHelperService
    };

    SnapshotHelperClient();
    explicit SnapshotHelperClient(Setup setup);

    // Registers the helper and, while it awaits approval, asks for it; then the
    // standing, read afresh. Registration errors show only in the standing.
    Standing install();
    // Where the helper's registration stands; changes nothing.
    Standing standing() const;

    // Has the helper take a snapshot and mount it read-only; the mount folder is given
    // back with `unmount`. Throws Failure.
    Mounted mountFreshSnapshot();
    // Asks the helper to unmount and remove the folder. Never throws: a refusal or an
    // unreachable helper leaves the folder to a later clean-up.
    void unmount(const std::string& folder);

private:
    std::string takeSnapshot() const;
    // The reply, and into `passed` (when given) the descriptor handed over with it, and
    // into `kept` (when given) the connection, left open, once the reply came on it.
    SnapshotHelperProtocol::Reply withHelper(const SnapshotHelperProtocol::Request& request,
                                             std::chrono::milliseconds timeLimit,
                                             FileDescriptor* passed = nullptr,
                                             std::optional<HelperSocket>* kept = nullptr) const;
    // After a request went unanswered: a refusal that says the helper speaks another
    // version of the contract, when it does; nothing otherwise.
    std::optional<Failure> versionMismatch() const;

    Setup setup_;
};

}  // namespace tandrel
