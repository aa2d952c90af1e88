#include "helper/Helper.hpp"

#include "core/model/SnapshotMount.hpp"
#include "helper-protocol/SnapshotHelper.hpp"
#include "helper/HelperLog.hpp"
#include "helper/LinuxCommands.hpp"
#include "platform/files/SystemCalls.hpp"
#include "platform/uuid/UUID.hpp"

#include <set>

namespace tandrel {
namespace {

using SnapshotHelperProtocol::Reply;
using SnapshotHelperProtocol::Request;

Reply failed(std::string text) {
    return Reply{std::nullopt, std::move(text), std::nullopt};
}

// Logs why `caller` was turned away and gives the reply that says so.
Reply refused(const PeerCredentials& caller, const std::string& request, std::string_view why,
              std::string_view reply) {
    HelperLog::write("Refused " + HelperLog::who(caller) + " " + request + ": " + std::string(why));
    return failed(std::string(reply));
}

std::string lastComponent(std::string_view path) {
    return std::string(path.substr(path.rfind('/') + 1));
}

// A name the helper gives mount folders and snapshots: an upper-case UUID.
bool isOwnName(std::string_view name) {
    return SnapshotMount::isMountFolder(std::string(SnapshotMount::mountRoot) + "/" +
                                        std::string(name));
}

bool exists(const TrustedFolder& folder, const std::string& name) {
    struct stat status {};
    return SystemCalls::statusAt(folder.fd(), name.c_str(), status);
}

// The folder at `path`; nothing when it does not exist. Throws TrustedFolderError
// when it exists but fails the checks.
std::optional<TrustedFolder> openIfThere(const HelperPlaces& places, const std::string& path) {
    try {
        return TrustedFolder::open(places.trustedTop, path, places.owner, std::nullopt);
    } catch (const TrustedFolderError& error) {
        if (error.missing()) return std::nullopt;
        throw;
    }
}

}  // namespace

Helper::Helper(HelperPlaces places, CommandRunner& runner, SnapshotSystem& system)
    : places_(std::move(places)), runner_(runner), system_(system) {}

Reply Helper::handle(const Request& request, const PeerCredentials& caller) {
    switch (request.method) {
        case Request::Method::mount:
            return mount(request.argument, caller);
        case Request::Method::unmount:
            return unmount(request.argument, caller);
        case Request::Method::version:
            return version();
    }
    return version();
}

TrustedFolder Helper::prepareMountRoot() const {
    return TrustedFolder::open(places_.trustedTop, places_.mountRoot, places_.owner, 0755);
}

std::mutex& Helper::lockFor(uid_t user) {
    const std::lock_guard guard(locksLock_);
    auto& lock = locks_[user];
    if (!lock) lock = std::make_unique<std::mutex>();
    return *lock;
}

Reply Helper::mount(std::string_view snapshot, const PeerCredentials& caller) {
    const std::string request = "to mount " + HelperLog::quoted(snapshot);
    const HelperPlaces mine = places_.forUser(caller.uid);
    const std::string logical = SnapshotMount::mountFolder(UUID::random());
    const auto command = SnapshotMount::mountCommand(snapshot, logical);
    const auto plan = command ? LinuxCommands::plan(*command, mine) : std::nullopt;
    if (!plan) return refused(caller, request, "not a snapshot name", notASnapshotText);
    // Checked before anything is made: a volume of another kind has no snapshot to take.
    if (!system_.keepsSnapshots(places_.dataVolume))
        return refused(caller, request, places_.dataVolume + " is not on btrfs", notASnapshotText);

    const std::string name = lastComponent(logical);
    const std::lock_guard guard(lockFor(caller.uid));
    std::optional<TrustedFolder> store;
    std::optional<TrustedFolder> folder;
    try {
        prepareMountRoot();
        // Snapshots are created in the store by path, so it is checked like the root.
        store.emplace(
            TrustedFolder::open(places_.trustedTop, places_.snapshotStore, places_.owner, 0700));
        folder.emplace(
            TrustedFolder::open(places_.trustedTop, mine.mountRoot, places_.owner, 0700));
        folder->letInOnly(caller.uid);
        if (folder->names().size() >= maximumSnapshotsPerUser)
            return refused(caller, request, "already holds the most snapshots", tooManyText);
        folder->makeFolder(name, 0755);
    } catch (const TrustedFolderError& error) {
        HelperLog::write("Could not mount for " + HelperLog::who(caller) + ": " + error.what());
        return failed(std::string(noFolderText) + error.what());
    }

    for (const auto& step : plan->steps) {
        if (auto text = runner_.run(step.command, step.timeLimit)) {
            // Whichever step failed, a snapshot the first may have taken goes too.
            system_.deleteSnapshot(store->fd(), name);
            folder->removeFolder(name);
            HelperLog::write("Could not mount for " + HelperLog::who(caller) + ": " +
                             HelperLog::quoted(*text));
            return failed(std::move(*text));
        }
    }
    const std::string real = mine.realFolder(logical);
    HelperLog::write("Mounted a snapshot for " + HelperLog::who(caller) + " at " + real);
    return Reply{real, std::nullopt, std::nullopt};
}

Reply Helper::unmount(std::string_view folder, const PeerCredentials& caller) {
    const std::string request = "to unmount " + HelperLog::quoted(folder);
    // Root may give back anyone's snapshot; everyone else only their own.
    const auto owner = caller.uid == 0 ? places_.userOf(folder) : std::optional(caller.uid);
    const HelperPlaces mine = places_.forUser(owner.value_or(caller.uid));
    const auto logical = mine.logicalFolder(folder);
    if (!owner || !logical || !SnapshotMount::unmountCommand(*logical))
        return refused(caller, request, "not a mount folder of theirs", notAFolderText);

    const std::string name = lastComponent(*logical);
    const std::lock_guard guard(lockFor(*owner));
    std::optional<TrustedFolder> folders;
    std::optional<TrustedFolder> store;
    try {
        // Either may be gone, the mount root for instance after a restart of the system.
        folders = openIfThere(places_, mine.mountRoot);
        store = openIfThere(places_, places_.snapshotStore);
    } catch (const TrustedFolderError& error) {
        HelperLog::write("Could not unmount for " + HelperLog::who(caller) + ": " + error.what());
        return failed(error.what());
    }
    if (!(folders && exists(*folders, name)) && !(store && exists(*store, name)))
        return refused(caller, request, "no such mount or snapshot", notAFolderText);

    if (folders) {
        const auto unmounted = system_.unmount(folders->fd(), name);
        if (unmounted.kind == SnapshotSystem::Unmounted::Kind::failed) {
            HelperLog::write("Could not unmount " + std::string(folder) + " for " +
                             HelperLog::who(caller) + ": " + unmounted.text);
            return failed(unmounted.text);
        }
    }
    std::optional<std::string> left;
    if (store) left = system_.deleteSnapshot(store->fd(), name);
    if (folders) folders->removeFolder(name);
    HelperLog::write((left ? "Unmounted, but could not delete the snapshot of, "
                           : "Unmounted and deleted the snapshot of ") +
                     std::string(folder) + " for " + HelperLog::who(caller) +
                     (left ? ": " + *left : std::string()));
    return Reply{std::nullopt, std::move(left), std::nullopt};
}

Reply Helper::version() const {
    return Reply{std::nullopt, std::nullopt, std::string(SnapshotHelper::version)};
}

void Helper::removeLeftovers() {
    std::optional<TrustedFolder> root;
    std::optional<TrustedFolder> store;
    try {
        root = openIfThere(places_, places_.mountRoot);
        store = openIfThere(places_, places_.snapshotStore);
    } catch (const TrustedFolderError& error) {
        HelperLog::write("Left earlier snapshots alone: " + std::string(error.what()));
        return;
    }
    std::set<std::string> held;
    if (root) {
        for (const std::string& user : root->names()) {
            const auto id = places_.userOf(places_.mountRoot + "/" + user);
            if (!id) continue;
            std::optional<TrustedFolder> folders;
            try {
                folders = openIfThere(places_, places_.userFolder(*id));
            } catch (const TrustedFolderError& error) {
                HelperLog::write("Left the mount folders of user " + user +
                                 " alone: " + error.what());
                continue;
            }
            if (!folders) continue;
            for (const std::string& name : folders->names()) {
                if (!isOwnName(name)) continue;
                if (system_.isMountPoint(folders->fd(), name)) {
                    held.insert(name);
                } else if (folders->removeFolder(name)) {
                    HelperLog::write("Removed the mount folder " + folders->path() + "/" + name +
                                     ", where nothing was mounted any more");
                }
            }
        }
    }
    if (!store) return;
    for (const std::string& name : store->names()) {
        if (!isOwnName(name) || held.contains(name)) continue;
        if (const auto left = system_.deleteSnapshot(store->fd(), name)) {
            HelperLog::write("Could not delete the snapshot " + store->path() + "/" + name +
                             ", which no mount holds: " + *left);
        } else {
            HelperLog::write("Deleted the snapshot " + store->path() + "/" + name +
                             ", which no mount held");
        }
    }
}

}  // namespace tandrel
