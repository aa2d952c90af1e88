#pragma once
// Reading one regular file's content for a backup run (internal to the engine): its
// data regions in slices, cut into chunks that go to the repository in batches while
// the next slice is read, and read again while the file keeps changing.

#include "engine/BackupCoordinator.hpp"
#include "engine/SliceBuffers.hpp"
#include "engine/fs/FileMetadata.hpp"
#include "platform/files/FileDescriptor.hpp"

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

    // A file as the walk found it: by its name in the folder the walk held open, never
    // by a path the system walks again. A folder above it renamed or moved then changes
    // nothing, and no path in front of it is too long.
    struct File {
        std::shared_ptr<const FileDescriptor> folder;  // none: `name` is a whole path
        std::string name;
        // The file at `path`, its folder opened by that path now.
        static File at(const std::string& path);
    };

    // The content of a file as handed over: identifiers that may still be named.
    struct Content {
        std::vector<BackupRepository::Named> named;
        bool unstable = false;
        std::shared_ptr<const StoringCost> cost;  // of the read whose chunks are used
        std::optional<int> unreadable;            // why it was not read whole; then no chunks
        // No longer a regular file at its name (removed, moved away, or something else in
        // its place): nothing of it was read, and nothing is handed over.
        bool gone = false;
        // The metadata of what was read, where that is not the file as scanned: another
        // file saved at its name, or the same file changed since. Its size and holes are
        // those of the content read.
        std::optional<FileMetadata> metadata;
        // How many bytes the chunks named hold: every data region of what was read.
        std::uint64_t bytes = 0;
    };

    // `total`, when given, hears the cost of every read, also of reads not used.
    // Slices are read into buffers from `slices` when given, else into fresh ones.
    // `readAt`, when given, reads in place of SpreadReading::readAt.
    ContentReading(const Chunker& chunker, BackupRepository& into, std::stop_token stop,
                   std::shared_ptr<StoringCost> total, BeforeHandOver beforeHandOver = {},
                   std::shared_ptr<SliceBuffers> slices = nullptr,
                   BackupCoordinator::ReadAt readAt = {});

    // Reads the file's data regions and hands their chunks over, reading again while it
    // changes, at most BackupCoordinator::maximumReads times; each read is of the file
    // then at its name, with that file's own metadata when it is not the scanned one
    // as scanned. A file that cannot be opened or read whole comes back `unreadable`
    // (what it handed over stays unnamed); one no longer at its name, `gone`. Throws
    // CancellationError when the run stops, and what the repository throws.
    Content store(const File& file, const FileMetadata& scanned);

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
    // The content as stored, waiting until each batch is named.
    static BackupCoordinator::StoredContent stored(const Content& content);

private:
    // One read of an open file.
    struct Read {
        std::vector<BackupRepository::Named> named;
        std::shared_ptr<StoringCost> cost;
        std::optional<int> unreadable;  // the error that kept it from being read whole
        std::uint64_t bytes = 0;        // handed over
        // Where the file ended before the end its metadata gave it (it shrank meanwhile);
        // nothing was read past it.
        std::optional<std::uint64_t> endedAt;
    };
    // Reads the data regions `metadata` gives the open file.
    Read read(int fd, const FileMetadata& metadata);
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
