#pragma once
// Reading one regular file's content for a backup run (internal to the engine): its
// data regions in slices, cut into chunks that go to the repository in batches while
// the next slice is read, and read again while the file keeps changing.

#include "engine/BackupCoordinator.hpp"
#include "engine/SliceBuffers.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tandrel {

// What storing the chunks of one read cost, added up as the repository places them:
// complete once the repository's hand-overs are finished.
struct BackupCoordinator::StoringCost {
    std::atomic<std::uint64_t> bytesNew{0};
    std::atomic<std::uint64_t> bytesDeduplicated{0};
    std::shared_ptr<StoringCost> total;  // told the same, when present

    StoringCost() = default;
    explicit StoringCost(std::shared_ptr<StoringCost> total) : total(std::move(total)) {}
    void add(bool isNew, std::uint64_t bytes);
};

class ContentReading {
public:
    using StoringCost = BackupCoordinator::StoringCost;
    // Called before each hand-over; a run reading several files at once waits there
    // for the file's turn, so that chunks reach the repository in walk order.
    using BeforeHandOver = std::function<void()>;

    // The content of a file as handed over: identifiers that may still be named.
    struct Content {
        std::vector<BackupRepository::Named> named;
        bool unstable = false;
        std::shared_ptr<const StoringCost> cost;  // of the read whose chunks are used
        std::optional<int> unreadable;            // why it was not read whole; then no chunks
    };

    // `total`, when given, hears the cost of every read, also of reads not used.
    // Slices are read into buffers from `slices` when given, else into fresh ones.
    // `readAt`, when given, reads in place of SpreadReading::readAt.
    ContentReading(const Chunker& chunker, BackupRepository& into, std::stop_token stop,
                   std::shared_ptr<StoringCost> total, BeforeHandOver beforeHandOver = {},
                   std::shared_ptr<SliceBuffers> slices = nullptr,
                   BackupCoordinator::ReadAt readAt = {});

    // Reads the file's data regions and hands their chunks over, reading again while it
    // changes, at most BackupCoordinator::maximumReads times. A file that cannot be
    // opened or read whole comes back `unreadable` (what it handed over stays unnamed);
    // one that is gone, unstable and empty. Throws CancellationError when the run
    // stops, and what the repository throws.
    Content store(const std::string& path, const FileMetadata& metadata);

    // Keeps every batch in `kept` rather than handing it over: the caller hands them
    // over, in order, and their identifiers arrive through `Content::named`.
    // `afterEachRead`, called after each read of the file and before the file is
    // looked at again, may hand over what is kept so far.
    void keepBatchesIn(std::vector<BackupRepository::HandedBatch>* kept,
                       std::function<void()> afterEachRead) {
        kept_ = kept;
        afterEachRead_ = std::move(afterEachRead);
    }

    // The identifiers, in order, waiting until each batch is named.
    static std::vector<BlobID> identifiers(const std::vector<BackupRepository::Named>& named);

private:
    // One read of the file.
    struct Read {
        std::vector<BackupRepository::Named> named;
        std::shared_ptr<StoringCost> cost;
        bool changed = false;  // the path no longer named the scanned file; nothing was read
        std::optional<int> unreadable;  // the error that kept it from being read whole
    };
    Read read(const std::string& path, const FileMetadata& metadata);
    // A read of a path that no longer names the scanned file: nothing was read.
    static Read changedRead();
    // Cuts chunks from the pending bytes past `consumed` and hands them to the
    // repository in one batch: all of them at a region's end, else every chunk whose
    // cut the bytes at hand already decide.
    void emitReady(std::shared_ptr<SliceBuffers::Slice>& from, std::size_t& consumed,
                   bool regionGoesOn, Read& read);

    const Chunker& chunker_;
    BackupRepository& into_;
    std::stop_token stop_;
    std::shared_ptr<StoringCost> total_;
    BeforeHandOver beforeHandOver_;
    std::shared_ptr<SliceBuffers> slices_;
    std::vector<BackupRepository::HandedBatch>* kept_ = nullptr;
    std::function<void()> afterEachRead_;
    BackupCoordinator::ReadAt readAt_;
    // A buffer for a slice of about `bytes` bytes.
    std::shared_ptr<SliceBuffers::Slice> freshSlice(std::size_t bytes) const;
};

}  // namespace tandrel
