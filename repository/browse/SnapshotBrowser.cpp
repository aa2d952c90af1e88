/*
 * Answers each question in two steps: the snapshot's record, read through the repository, gives
 * the identifier of the root tree, and the walk of the same name in SnapshotBrowsing then starts
 * from that root with blobs fetched from the same repository. A record whose root tree bytes form
 * no identifier gives an empty result, while whatever the repository throws passes on to the
 * caller.
 */
#include "repository/browse/SnapshotBrowser.hpp"

#include "repository/Repository.hpp"
#include "repository/browse/SnapshotBrowsing.hpp"

namespace tandrel {
namespace {

// The root tree of a snapshot, or nothing when its record names none.
std::optional<BlobID> rootTree(Repository& repository, const SnapshotID& snapshot) {
    return BlobID::fromBytes(repository.snapshot(snapshot).rootTree);
}

SnapshotBrowsing::FetchBlob fetchFrom(Repository& repository) {
    // Holds the repository by reference, so the callback must not outlive it; the calls below use
    // it up before they return.
    return [&repository](const BlobID& id) { return repository.blob(id); };
}

}  // namespace

std::vector<SnapshotBrowser::Item> SnapshotBrowser::contents(const std::vector<std::string>& of,
                                                             const SnapshotID& in) const {
    const auto root = rootTree(*repository_, in);
    if (!root) return {};
    return SnapshotBrowsing::contents(fetchFrom(*repository_), *root, of);
}

SnapshotBrowser::Listing SnapshotBrowser::listing(const SnapshotID& of, std::int64_t limit) const {
    const auto root = rootTree(*repository_, of);
    // An empty Listing keeps its default `complete` of true, so this case looks like a snapshot
    // that holds no files.
    if (!root) return {};
    return SnapshotBrowsing::listing(fetchFrom(*repository_), *root, limit);
}

std::vector<SnapshotBrowser::Hit> SnapshotBrowser::search(std::string_view query,
                                                          const SnapshotID& in,
                                                          std::int64_t limit) const {
    const auto root = rootTree(*repository_, in);
    if (!root) return {};
    return SnapshotBrowsing::search(fetchFrom(*repository_), *root, query, limit);
}

std::vector<std::string> SnapshotBrowser::unreadable(const SnapshotID& in, std::size_t limit,
                                                     std::size_t treeBudget) const {
    const auto root = rootTree(*repository_, in);
    if (!root) return {};
    return SnapshotBrowsing::unreadable(fetchFrom(*repository_), *root, limit, treeBudget);
}

std::vector<std::uint8_t> SnapshotBrowser::read(const std::vector<std::string>& path,
                                                const SnapshotID& in, std::uint64_t limit) const {
    const auto root = rootTree(*repository_, in);
    if (!root) return {};
    return SnapshotBrowsing::read(fetchFrom(*repository_), *root, path, limit);
}

}  // namespace tandrel
