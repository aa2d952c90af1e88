#pragma once
// What the helper does for an authenticated caller: mount a fresh snapshot of the
// data volume read-only in a new folder, unmount such a folder and remove it, and
// report the contract version. It makes nothing on disk but its mount root, one
// folder per user in it (open to that user alone), the mount folders in those, and
// its snapshot store. A snapshot belongs to the user who asked for it: only that user
// or root may give it back, and each user holds a few at most. Every failure becomes
// a reply text, and every refusal a line in the log; no request ends the process.

#include "helper-protocol/HelperSocket.hpp"
#include "helper-protocol/SnapshotHelperProtocol.hpp"
#include "helper/CommandRunner.hpp"
#include "helper/HelperPlaces.hpp"
#include "helper/SnapshotSystem.hpp"
#include "helper/TrustedFolder.hpp"

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

namespace tandrel {

class Helper {
public:
    static constexpr std::string_view notRootText =
        "TandrelHelper runs only as the installed helper.\n";
    static constexpr std::string_view notASnapshotText =
        "That is not a snapshot this helper mounts.";
    static constexpr std::string_view noFolderText =
        "The helper could not make a folder to mount into: ";
    static constexpr std::string_view notAFolderText = "That is not a folder this helper mounted.";
    // Snapshots one user may hold mounted at once.
    static constexpr std::size_t maximumSnapshotsPerUser = 2;
    static constexpr std::string_view tooManyText =
        "This user already holds 2 mounted snapshots, as many as the helper mounts for one "
        "user at a time; the next is mounted once one of them is given back.";

    // Runs its tools through `runner` and its kernel calls through `system`, which
    // must outlive it.
    Helper(HelperPlaces places, CommandRunner& runner, SnapshotSystem& system);

    SnapshotHelperProtocol::Reply handle(const SnapshotHelperProtocol::Request& request,
                                         const PeerCredentials& caller);

    // A folder and no error, or no folder and an error.
    SnapshotHelperProtocol::Reply mount(std::string_view snapshot, const PeerCredentials& caller);
    // No error once unmounted and deleted; the folder stays when the unmount fails. A
    // snapshot whose mount has gone already is deleted all the same.
    SnapshotHelperProtocol::Reply unmount(std::string_view folder, const PeerCredentials& caller);
    SnapshotHelperProtocol::Reply version() const;

    // At start: removes mount folders where nothing is mounted any more, and deletes the
    // snapshots in the store that no mount holds (left by a restart or a lost mount).
    void removeLeftovers();

    // The mount root, made (mode 0755) with any missing folders above it when it is
    // missing, and checked with every folder on the way; throws TrustedFolderError.
    TrustedFolder prepareMountRoot() const;

private:
    // Serialises the work on one user's folder, so the count of their snapshots holds.
    std::mutex& lockFor(uid_t user);

    HelperPlaces places_;
    CommandRunner& runner_;
    SnapshotSystem& system_;
    std::mutex locksLock_;
    std::map<uid_t, std::unique_ptr<std::mutex>> locks_;
};

}  // namespace tandrel
