#pragma once
// What the helper does for an authenticated caller: mount a fresh snapshot of the
// data volume read-only in a new folder, unmount such a folder and remove it, and
// report the contract version. It keeps nothing between requests and makes nothing
// on disk but its mount root, its snapshot store and the folders in them. Every
// failure becomes a reply text; no request ends the process.

#include "helper-protocol/SnapshotHelperProtocol.hpp"
#include "helper/CommandRunner.hpp"
#include "helper/HelperPlaces.hpp"
#include "helper/TrustedFolder.hpp"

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

    // Runs its commands through `runner`, which must outlive it.
    Helper(HelperPlaces places, CommandRunner& runner);

    SnapshotHelperProtocol::Reply handle(const SnapshotHelperProtocol::Request& request);

    // A folder and no error, or no folder and an error.
    SnapshotHelperProtocol::Reply mount(std::string_view snapshot);
    // No error once unmounted; the folder stays when the unmount fails.
    SnapshotHelperProtocol::Reply unmount(std::string_view folder);
    SnapshotHelperProtocol::Reply version() const;

    // The mount root, made (mode 0755) with any missing folders above it when it is
    // missing, and checked with every folder on the way; throws TrustedFolderError.
    TrustedFolder prepareMountRoot() const;

private:
    HelperPlaces places_;
    CommandRunner& runner_;
};

}  // namespace tandrel
