#include "helper/Helper.hpp"

#include "core/model/SnapshotMount.hpp"
#include "helper-protocol/SnapshotHelper.hpp"
#include "helper/LinuxCommands.hpp"
#include "platform/uuid/UUID.hpp"

namespace tandrel {
namespace {

using SnapshotHelperProtocol::Reply;
using SnapshotHelperProtocol::Request;

Reply failed(std::string text) {
    return Reply{std::nullopt, std::move(text), std::nullopt};
}

std::string lastComponent(std::string_view path) {
    return std::string(path.substr(path.rfind('/') + 1));
}

}  // namespace

Helper::Helper(HelperPlaces places, CommandRunner& runner)
    : places_(std::move(places)), runner_(runner) {}

Reply Helper::handle(const Request& request) {
    switch (request.method) {
        case Request::Method::mount:
            return mount(request.argument);
        case Request::Method::unmount:
            return unmount(request.argument);
        case Request::Method::version:
            return version();
    }
    return version();
}

TrustedFolder Helper::prepareMountRoot() const {
    return TrustedFolder::open(places_.trustedTop, places_.mountRoot, places_.owner, 0755);
}

Reply Helper::mount(std::string_view snapshot) {
    const std::string logical = SnapshotMount::mountFolder(UUID::random());
    const auto command = SnapshotMount::mountCommand(snapshot, logical);
    const auto plan = command ? LinuxCommands::plan(*command, places_) : std::nullopt;
    if (!plan) return failed(std::string(notASnapshotText));

    const std::string name = lastComponent(logical);
    std::optional<TrustedFolder> root;
    try {
        root.emplace(prepareMountRoot());
        root->makeFolder(name, 0755);
    } catch (const TrustedFolderError& error) {
        return failed(std::string(noFolderText) + error.what());
    }
    try {
        // Snapshots are created in the store by path, so it is checked like the root.
        TrustedFolder::open(places_.trustedTop, places_.snapshotStore, places_.owner, 0700);
    } catch (const TrustedFolderError& error) {
        root->removeFolder(name);
        return failed(std::string(noFolderText) + error.what());
    }

    for (std::size_t step = 0; step < plan->steps.size(); ++step) {
        const auto& current = plan->steps[step];
        if (auto text = runner_.run(current.command, current.timeLimit)) {
            for (std::size_t done = step; done-- > 0;)
                if (const auto& undo = plan->undo[done])
                    runner_.run(undo->command, undo->timeLimit);
            root->removeFolder(name);
            return failed(std::move(*text));
        }
    }
    return Reply{places_.realFolder(logical), std::nullopt, std::nullopt};
}

Reply Helper::unmount(std::string_view folder) {
    const auto logical = places_.logicalFolder(folder);
    const auto command = logical ? SnapshotMount::unmountCommand(*logical) : std::nullopt;
    const auto plan = command ? LinuxCommands::plan(*command, places_) : std::nullopt;
    if (!plan) return failed(std::string(notAFolderText));

    std::optional<TrustedFolder> root;
    try {
        root.emplace(TrustedFolder::open(places_.trustedTop, places_.mountRoot, places_.owner,
                                         std::nullopt));
        TrustedFolder::open(places_.trustedTop, places_.snapshotStore, places_.owner, std::nullopt);
    } catch (const TrustedFolderError& error) {
        return failed(error.what());
    }

    // The first step unmounts; until it succeeds the folder and its mount stay.
    const auto& unmounting = plan->steps.front();
    if (auto text = runner_.run(unmounting.command, unmounting.timeLimit))
        return failed(std::move(*text));
    std::optional<std::string> later;
    for (std::size_t step = 1; step < plan->steps.size() && !later; ++step)
        later = runner_.run(plan->steps[step].command, plan->steps[step].timeLimit);
    root->removeFolder(lastComponent(*logical));
    return Reply{std::nullopt, std::move(later), std::nullopt};
}

Reply Helper::version() const {
    return Reply{std::nullopt, std::nullopt, std::string(SnapshotHelper::version)};
}

}  // namespace tandrel
