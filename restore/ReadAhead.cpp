#include "restore/ReadAhead.hpp"

#include "core/util/UTF8.hpp"
#include "platform/system/ProcessInfo.hpp"
#include "restore/SafeName.hpp"

#include <algorithm>

namespace tandrel::restore_detail {

namespace {

using Type = TreeObject::EntryType;

// Blobs fetched ahead of the writes: at most this many are held at once, so memory
// stays bounded by the largest blobs whatever the snapshot's size. Each one held is
// up to a maximum chunk; fewer than this leave the writes waiting on large files.
constexpr std::size_t fetchWindow = 20;
// Blobs asked of the source together, so that it can read neighbours in one go.
constexpr std::size_t fetchBatch = 8;
// The plan stops when this many blobs or trees lie announced ahead of the walk.
constexpr std::size_t blobsAhead = 2 * fetchWindow;
constexpr std::size_t treesAhead = 64;
// As deep as the restore root lets a path go.
constexpr std::size_t deepestPlan = 512;

// Opening blobs is quick beside writing them; every fetching thread also keeps memory
// of its own that plaintexts passed to the writer leave behind.
std::size_t fetchingThreads() {
    return std::clamp<std::size_t>(ProcessInfo::activeProcessorCount() * 3 / 8, 2, 4);
}

}  // namespace

ReadAhead::ReadAhead(RestoreSource& source, const RestoreSelection& selection)
    : source_(source),
      selection_(selection),
      prefetch_(source, fetchingThreads(), fetchWindow, fetchBatch) {}

ReadAhead::Entries ReadAhead::tree(const BlobID& id, const RestoreSelection::Path& stringPath) {
    advance();
    const auto planned = std::find_if(trees_.begin(), trees_.end(),
                                      [&](const auto& tree) { return tree.first == id; });
    if (planned != trees_.end()) {
        Entries entries = std::move(planned->second);
        trees_.erase(trees_.begin(), planned + 1);  // those before it the walk passed over
        advance();
        return entries;
    }
    auto entries = std::make_shared<const std::vector<TreeObject::Entry>>(
        TreeObject::decode(prefetch_.take(id)));
    if (!started_) {
        started_ = true;
        plan_.push_back({entries, 0, stringPath});
        advance();
    }
    return entries;
}

std::vector<std::uint8_t> ReadAhead::blob(const BlobID& id) {
    auto plaintext = prefetch_.take(id);
    advance();
    return plaintext;
}

// Mirrors the walk's choices; a wrong guess only costs a fetch, as the prefetch drops
// what is passed over and fetches what was not announced. A tree the plan cannot
// read is left for the walk to meet and report.
void ReadAhead::advance() {
    while (!plan_.empty() && prefetch_.pending() < blobsAhead && trees_.size() < treesAhead) {
        Frame& frame = plan_.back();
        if (frame.next == frame.entries->size()) {
            plan_.pop_back();
            continue;
        }
        const TreeObject::Entry& entry = (*frame.entries)[frame.next++];
        if (!SafeName::isValid(entry.name) || entry.status == TreeObject::Status::unreadable)
            continue;
        RestoreSelection::Path childString = frame.stringPath;
        childString.push_back(UTF8::repairing(entry.name));
        if (!selection_.includes(childString)) continue;
        if (entry.entryType == Type::file && selection_.wants(childString)) expectFile(entry);
        if (entry.entryType != Type::directory || !entry.childTree || plan_.size() >= deepestPlan)
            continue;
        Entries entries;
        try {
            entries = std::make_shared<const std::vector<TreeObject::Entry>>(
                TreeObject::decode(source_.blob(*entry.childTree)));
        } catch (const std::exception&) {
            continue;
        }
        trees_.emplace_back(*entry.childTree, entries);
        plan_.push_back({std::move(entries), 0, std::move(childString)});
    }
    prefetch_.start();
}

// The first member of a hard-link group carries the content; the others become links.
void ReadAhead::expectFile(const TreeObject::Entry& entry) {
    if (!entry.contentBlobs) return;
    if (entry.hardlinkGroup && !plannedGroups_.insert(*entry.hardlinkGroup).second) return;
    for (const auto& blob : *entry.contentBlobs)
        prefetch_.expect(blob);
}

}  // namespace tandrel::restore_detail
