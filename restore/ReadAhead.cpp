#include "restore/ReadAhead.hpp"

#include "core/util/UTF8.hpp"
#include "crypto/BlobCompression.hpp"
#include "platform/system/ProcessInfo.hpp"
#include "restore/SafeName.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <span>

namespace tandrel::restore_detail {

namespace {

using Type = TreeObject::EntryType;

// Blobs fetched ahead of the writes: at most this many are held at once, so memory
// stays bounded by the largest blobs whatever the snapshot's size. Each one held is
// up to a maximum chunk; fewer than this leave the writes waiting on large files.
constexpr std::size_t fetchWindow = 12;
// Blobs asked of the source together, so that it can read neighbours in one go; few
// enough that the window holds a batch for every fetching thread.
constexpr std::size_t fetchBatch = 3;
// Where every read costs a round trip, and small answers cost far more than their
// size, a batch is as large as one range read of the repository's, in bytes: small
// files then come hundreds to a request. The window holds two batches for every
// thread, so that reads go on while the writes take what came; it is bounded by bytes,
// so that memory stays bounded whatever the blobs' sizes, and its count only keeps the
// bookkeeping of many tiny blobs in check.
constexpr std::uint64_t remoteBatchBytes = 8 * 1024 * 1024;
constexpr std::size_t remoteBatchBlobs = 1024;
// Planned trees are bounded by their count and by the entries they hold, so that many
// small folders lie ahead in numbers while a few large trees are held alone.
constexpr std::size_t treesAhead = 1024;
constexpr std::size_t entriesAhead = 4096;
// Trees are read this many to a request, a folder level at a time, and a reading of
// the levels below stops after this many trees or bytes.
constexpr std::size_t treesPerRead = 256;
constexpr std::size_t treesPerReading = 512;
constexpr std::size_t bytesPerReading = 4 * 1024 * 1024;
// A level is read in parts of at least this many trees.
constexpr std::size_t treesPerPart = 16;
// Trees read ahead and not yet entered are let go beyond this; a tree the plan later
// needs is then read again.
constexpr std::size_t treesKept = 2048;
constexpr std::size_t bytesKept = 16 * 1024 * 1024;
// As deep as the restore root lets a path go.
constexpr std::size_t deepestPlan = 512;

// Opening a blob (its keyed hash above all) costs about what writing it does, and
// the writers write several files side by side: as many fetching threads as writing
// ones. Every fetching thread also keeps memory of its own that plaintexts passed to
// the writers leave behind.
std::size_t fetchingThreads() {
    return std::clamp<std::size_t>(ProcessInfo::activeProcessorCount() / 2, 2, 4);
}

}  // namespace

// A source whose reads wait a round trip keeps as many going as it finds worth it, each
// thread with two whole batches in the window. Memory stays bounded: locally the window's
// blobs of at most a maximum chunk each; remotely the window's bytes, and a read of
// each thread's batch.
ReadAhead::Fetching ReadAhead::fetchingFrom(const RestoreSource& source) {
    const std::size_t reads = source.readsWorthOverlapping();
    if (reads <= 1) return {fetchingThreads(), {fetchWindow}, {fetchBatch}};
    const std::size_t threads = std::max(fetchingThreads(), reads);
    return {threads,
            {threads * remoteBatchBlobs, 2 * threads * remoteBatchBytes},
            {remoteBatchBlobs, remoteBatchBytes}};
}

ReadAhead::ReadAhead(RestoreSource& source, const RestoreSelection& selection)
    : ReadAhead(source, selection, fetchingFrom(source)) {}

ReadAhead::ReadAhead(RestoreSource& source, const RestoreSelection& selection,
                     const Fetching& fetching)
    : source_(source),
      selection_(selection),
      fetching_(fetching),
      prefetch_(source, fetching.threads, fetching.window, fetching.batch) {}

ReadAhead::Entries ReadAhead::tree(const BlobID& id, const RestoreSelection::Path& stringPath) {
    advance();
    const auto planned = std::find_if(trees_.begin(), trees_.end(),
                                      [&](const auto& tree) { return tree.first == id; });
    if (planned != trees_.end()) {
        Entries entries = std::move(planned->second);
        for (auto passed = trees_.begin(); passed != planned; ++passed)
            entriesAhead_ -= passed->second->size();
        entriesAhead_ -= entries->size();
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
    // The plan stops when twice the window lies announced ahead of the walk.
    while (!plan_.empty() && prefetch_.pending() < 2 * fetching_.window.blobs &&
           prefetch_.pendingBytes() < 2 * fetching_.window.bytes && trees_.size() < treesAhead &&
           entriesAhead_ < entriesAhead) {
        Frame& frame = plan_.back();
        if (frame.next == frame.entries->size()) {
            plan_.pop_back();
            continue;
        }
        const TreeObject::Entry& entry = (*frame.entries)[frame.next++];
        std::optional<RestoreSelection::Path> childString = included(entry, frame.stringPath);
        if (!childString) continue;
        if (entry.entryType == Type::file && selection_.wants(*childString)) expectFile(entry);
        if (entry.entryType != Type::directory || !entry.childTree || plan_.size() >= deepestPlan)
            continue;
        Entries entries = plannedTree(*entry.childTree);
        if (!entries) continue;
        trees_.emplace_back(*entry.childTree, entries);
        entriesAhead_ += entries->size();
        plan_.push_back({std::move(entries), 0, std::move(*childString)});
    }
    prefetch_.start();
}

std::optional<RestoreSelection::Path> ReadAhead::included(const TreeObject::Entry& entry,
                                                          const RestoreSelection::Path& at) const {
    if (!SafeName::isValid(entry.name) || entry.status == TreeObject::Status::unreadable)
        return std::nullopt;
    RestoreSelection::Path path = at;
    path.push_back(UTF8::repairing(entry.name));
    if (!selection_.includes(path)) return std::nullopt;
    return path;
}

std::optional<RestoreSelection::Path> ReadAhead::descent(const TreeObject::Entry& entry,
                                                         const RestoreSelection::Path& at) const {
    if (entry.entryType != Type::directory || !entry.childTree) return std::nullopt;
    return included(entry, at);
}

ReadAhead::Entries ReadAhead::plannedTree(const BlobID& id) {
    auto found = readTrees_.find(id);
    if (found == readTrees_.end()) {
        readTrees();
        found = readTrees_.find(id);
    }
    // Kept, not taken: folders with the same content (empty ones, say) share a tree.
    if (found != readTrees_.end()) return found->second;
    try {
        return std::make_shared<const std::vector<TreeObject::Entry>>(
            TreeObject::decode(source_.blob(id)));
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Reads the folders of the innermost planned tree from the entry just passed on, and
// then the folders within those, one request per level, so that their neighbours in
// a pack come with one read.
void ReadAhead::readTrees() {
    if (readTrees_.size() > treesKept || readBytes_ > bytesKept) {
        readTrees_.clear();
        readBytes_ = 0;
    }
    struct Wanted {
        BlobID id;
        RestoreSelection::Path path;
        std::size_t depth;
    };
    std::vector<Wanted> level;
    std::unordered_set<BlobID> asked;
    const auto want = [&](std::vector<Wanted>& into, const TreeObject::Entry& entry,
                          const RestoreSelection::Path& at, std::size_t depth) {
        if (into.size() >= treesPerRead || depth >= deepestPlan) return;
        auto path = descent(entry, at);
        if (!path || readTrees_.contains(*entry.childTree) ||
            !asked.insert(*entry.childTree).second)
            return;
        into.push_back({*entry.childTree, std::move(*path), depth});
    };
    const Frame& frame = plan_.back();
    for (std::size_t i = frame.next - 1; i < frame.entries->size(); ++i)
        want(level, (*frame.entries)[i], frame.stringPath, plan_.size());
    std::size_t read = 0, bytes = 0;
    while (!level.empty() && read < treesPerReading && bytes < bytesPerReading) {
        std::vector<BlobID> ids;
        for (const auto& wanted : level)
            ids.push_back(wanted.id);
        std::vector<Entries> decoded(ids.size());
        // A whole element per tree (not bits), as the parts answer side by side.
        std::vector<char> answered(ids.size(), 0);
        std::vector<std::size_t> sizes(ids.size(), 0);
        // A level of many trees is read in parts on the fetching threads, so that
        // opening and decoding them does not hold up the walk; each part keeps
        // neighbours together, as the source reads them in pack order. Where every
        // read waits a round trip, even a few trees are spread over all the threads:
        // the trees of different folders seldom lie close enough to come with one read.
        const std::size_t perPart = source_.readsWorthOverlapping() > 1 ? 1 : treesPerPart;
        const std::size_t parts =
            std::clamp<std::size_t>(ids.size() / perPart, 1, fetching_.threads);
        const std::size_t share = (ids.size() + parts - 1) / parts;
        const auto readPart = [&](std::size_t from) {
            const std::size_t count = std::min(share, ids.size() - from);
            try {
                source_.blobs(std::span(ids).subspan(from, count),
                              [&](std::size_t index, std::vector<std::uint8_t> plaintext,
                                  std::exception_ptr error) {
                                  if (index >= count) return;
                                  index += from;
                                  answered[index] = 1;
                                  if (error) return;
                                  sizes[index] = plaintext.size();
                                  try {
                                      decoded[index] =
                                          std::make_shared<const std::vector<TreeObject::Entry>>(
                                              TreeObject::decode(plaintext));
                                  } catch (const std::exception&) {
                                  }
                                  source_.recycle(std::move(plaintext));
                              });
            } catch (const std::exception&) {
                // Those not answered are read alone when the plan reaches them.
            }
        };
        if (parts == 1) {
            readPart(0);
        } else {
            std::vector<std::function<void()>> jobs;
            for (std::size_t from = 0; from < ids.size(); from += share)
                jobs.emplace_back([&readPart, from] { readPart(from); });
            prefetch_.runAll(std::move(jobs));
        }
        for (const std::size_t size : sizes) {
            bytes += size;
            readBytes_ += size;
        }
        read += ids.size();
        std::vector<Wanted> next;
        for (std::size_t i = 0; i < level.size(); ++i) {
            if (!answered[i]) continue;
            readTrees_[level[i].id] = decoded[i];
            if (decoded[i])
                for (const auto& entry : *decoded[i])
                    want(next, entry, level[i].path, level[i].depth + 1);
        }
        level = std::move(next);
    }
}

// The first member of a hard-link group carries the content; the others become links.
void ReadAhead::expectFile(const TreeObject::Entry& entry) {
    if (!entry.contentBlobs) return;
    if (entry.hardlinkGroup && !plannedGroups_.insert(*entry.hardlinkGroup).second) return;
    const std::size_t blobs = entry.contentBlobs->size();
    if (blobs == 0) return;
    // A blob holds its stored bytes while it is read and its plaintext once opened. The
    // plaintexts add up to the file's size; a blob of data that compresses well (zeros
    // above all) stores far less than it opens to, so each counts as its share of the
    // file where that is more (a blob never opens to more than the largest blob).
    const std::uint64_t share =
        std::min(entry.size.value_or(0) / blobs, BlobCompression::maximumBlobBytes);
    // A window that counts blobs alone (a local source's) needs no sizes: no index
    // lookup per blob then.
    const bool sized = fetching_.window.boundsBytes();
    for (const auto& blob : *entry.contentBlobs)
        prefetch_.expect(blob, sized ? std::max(share, source_.storedSize(blob).value_or(0)) : 0);
}

}  // namespace tandrel::restore_detail
