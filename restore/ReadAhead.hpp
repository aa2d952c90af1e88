#pragma once
// What a restore reads, fetched ahead of the walk (internal to the restore module).
// A plan walks the snapshot's trees in the walk's own order a little ahead of it and
// announces every content blob the walk will write, across folder boundaries, so
// the prefetch never runs dry between folders. The trees it will enter are read in
// batches, a folder level at a time, so that a snapshot of many small folders is not
// read one tree per request. The plan holds a bounded number of trees and blobs
// ahead, whatever the snapshot's size.

#include "core/model/RestoreSelection.hpp"
#include "repository/format/TreeObject.hpp"
#include "restore/BlobPrefetch.hpp"

#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tandrel::restore_detail {

class ReadAhead {
public:
    using Entries = std::shared_ptr<const std::vector<TreeObject::Entry>>;

    // How blobs are fetched ahead: on this many threads, at most `window` held at once,
    // asked of the source `batch` at a time.
    struct Fetching {
        std::size_t threads;
        FetchBound window;
        FetchBound batch;
    };
    // As the source's reads are worth overlapping.
    static Fetching fetchingFrom(const RestoreSource& source);

    ReadAhead(RestoreSource& source, const RestoreSelection& selection);
    ReadAhead(RestoreSource& source, const RestoreSelection& selection, const Fetching& fetching);

    // The tree's entries; throws what fetching or decoding it threw. The first call
    // starts the plan at this tree, whose names lie at `stringPath`.
    Entries tree(const BlobID& id, const RestoreSelection::Path& stringPath);
    // A content blob's plaintext; throws what fetching it threw.
    std::vector<std::uint8_t> blob(const BlobID& id);
    // Gives a written blob's memory back for the next blobs.
    void recycle(std::vector<std::uint8_t> plaintext) { source_.recycle(std::move(plaintext)); }

private:
    // Tests wait through it until no fetch runs (restore/tests/FetchWaiting.hpp).
    friend struct ReadAheadTesting;

    // Plans until enough lies ahead.
    void advance();
    void expectFile(const TreeObject::Entry& entry);
    // The path of an entry the walk takes in (a valid name, readable, within the
    // selection); nothing when the walk passes it over.
    std::optional<RestoreSelection::Path> included(const TreeObject::Entry& entry,
                                                   const RestoreSelection::Path& at) const;
    // The names' path of a folder the plan enters, or nothing when it passes over it.
    std::optional<RestoreSelection::Path> descent(const TreeObject::Entry& entry,
                                                  const RestoreSelection::Path& at) const;
    // The planned tree of the folder entry just passed, read with its siblings and
    // their descendants when not read already; null when it cannot be read.
    Entries plannedTree(const BlobID& id);
    void readTrees();

    struct Frame {
        Entries entries;
        std::size_t next = 0;
        RestoreSelection::Path stringPath;
    };

    RestoreSource& source_;
    const RestoreSelection& selection_;
    Fetching fetching_;
    BlobPrefetch prefetch_;
    bool started_ = false;
    std::vector<Frame> plan_;                       // the plan's path, outermost first
    std::deque<std::pair<BlobID, Entries>> trees_;  // planned trees the walk has not reached
    std::size_t entriesAhead_ = 0;                  // the entries those trees hold
    // Trees read ahead of the plan; null for one that could not be read or decoded.
    std::unordered_map<BlobID, Entries> readTrees_;
    std::size_t readBytes_ = 0;  // their stored size
    std::unordered_set<std::uint64_t>
        plannedGroups_;  // hard-link groups whose content is announced
};

}  // namespace tandrel::restore_detail
