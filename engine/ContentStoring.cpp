#include "engine/ContentReading.hpp"

#include "core/model/SparseLayout.hpp"
#include "engine/SpreadReading.hpp"
#include "engine/fs/Cancellation.hpp"
#include "engine/fs/RawPOSIX.hpp"
#include "platform/system/LargeBuffers.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace tandrel {

namespace {

// The fields whose change means the content may have changed meanwhile. Only these
// are compared, so the status alone is asked for, not the whole metadata.
struct ContentStamp {
    std::uint64_t size = 0;
    FileMetadata::Timestamp modificationTime;
    FileMetadata::Timestamp changeTime;
    friend bool operator==(const ContentStamp&, const ContentStamp&) = default;
};

FileMetadata::Timestamp timestamp(const timespec& time) {
    return {static_cast<std::int64_t>(time.tv_sec), static_cast<std::uint32_t>(time.tv_nsec)};
}

ContentStamp stampOf(const FileMetadata& metadata) {
    return {metadata.size, metadata.modificationTime, metadata.changeTime};
}

std::optional<ContentStamp> captured(const std::string& path) {
    try {
        const RawPOSIX::Status status = RawPOSIX::lstat(path);
        if (!FileMetadata::fileTypeFrom(status.mode)) return std::nullopt;
        return ContentStamp{static_cast<std::uint64_t>(status.size),
                            timestamp(status.modificationTime), timestamp(status.changeTime)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

ContentReading::Read ContentReading::changedRead() {
    ContentReading::Read read;
    read.changed = true;
    return read;
}

void BackupCoordinator::StoringCost::add(bool isNew, std::uint64_t bytes) {
    (isNew ? bytesNew : bytesDeduplicated) += bytes;
    if (total) total->add(isNew, bytes);
}

std::uint64_t BackupCoordinator::StoredContent::bytesNew() const {
    return cost ? cost->bytesNew.load() : 0;
}

std::uint64_t BackupCoordinator::StoredContent::bytesDeduplicated() const {
    return cost ? cost->bytesDeduplicated.load() : 0;
}

BackupCoordinator::StoredContent BackupCoordinator::storeContent(
    const std::string& of, const FileMetadata& metadata, BackupRepository& into,
    std::stop_token stop, const std::shared_ptr<StoringCost>& total) const {
    ContentReading::Content content =
        ContentReading(chunker_, into, stop, total, {}, nullptr, readAt_).store(of, metadata);
    return StoredContent{ContentReading::identifiers(content.named), content.unstable,
                         std::move(content.cost), content.unreadable};
}

ContentReading::ContentReading(const Chunker& chunker, BackupRepository& into, std::stop_token stop,
                               std::shared_ptr<StoringCost> total, BeforeHandOver beforeHandOver,
                               std::shared_ptr<SliceBuffers> slices,
                               BackupCoordinator::ReadAt readAt)
    : chunker_(chunker),
      into_(into),
      stop_(std::move(stop)),
      total_(std::move(total)),
      beforeHandOver_(std::move(beforeHandOver)),
      slices_(std::move(slices)),
      readAt_(std::move(readAt)) {}

std::shared_ptr<SliceBuffers::Slice> ContentReading::freshSlice(std::size_t bytes) const {
    // A small file's bytes fit the allocator's own small blocks; only long reads take
    // one of the run's large buffers. Without them a fresh buffer gets the same room,
    // so slices are cut alike either way.
    if (slices_ && bytes >= LargeBuffers::hugePageBytes) return slices_->take();
    auto buffer = std::make_shared<SliceBuffers::Slice>();
    LargeBuffers::reserve(*buffer, bytes);
    return buffer;
}

std::vector<BlobID> ContentReading::identifiers(const std::vector<BackupRepository::Named>& named) {
    std::vector<BlobID> ids;
    for (const auto& batch : named) {
        const std::vector<BlobID>& some = batch.get();
        ids.insert(ids.end(), some.begin(), some.end());
    }
    return ids;
}

ContentReading::Content ContentReading::store(const std::string& path,
                                              const FileMetadata& metadata) {
    constexpr int maximumReads = BackupCoordinator::maximumReads;
    int attempt = 0;
    std::optional<ContentStamp> before = captured(path);
    // The scan happened before the first read: a file changed since then is read again.
    bool changedSinceScan = before && *before != stampOf(metadata);
    while (true) {
        Read first = read(path, metadata);
        if (afterEachRead_) afterEachRead_();
        // What a read that broke off handed over is never named: no part of a file
        // is recorded as the whole of it.
        if (first.unreadable) return Content{{}, false, nullptr, first.unreadable};
        auto result = [&](bool unstable) {
            return Content{std::move(first.named), unstable, std::move(first.cost), {}};
        };
        const std::optional<ContentStamp> after = captured(path);
        if (!before || !after) return result(true);
        if (!first.changed && !changedSinceScan && *before == *after) return result(false);
        if (attempt == maximumReads - 2) {
            Read last = read(path, metadata);
            if (afterEachRead_) afterEachRead_();
            if (last.unreadable) return Content{{}, false, nullptr, last.unreadable};
            return Content{std::move(last.named), true, std::move(last.cost), {}};
        }
        ++attempt;
        changedSinceScan = false;
        before = captured(path);
    }
}

ContentReading::Read ContentReading::read(const std::string& path, const FileMetadata& metadata) {
    Read unreadable;
    // A path the system cannot be handed names no file it could open.
    if (path.find('\0') != std::string::npos) {
        unreadable.unreadable = EINVAL;
        return unreadable;
    }
    // Never blocks on a pipe swapped in after the scan, and opens only a regular file.
    RawPOSIX::Identity opened;
    const std::optional<RawPOSIX::FileDescriptor> file =
        RawPOSIX::openReadNoFollow(RawPOSIX::Place::of(path), &opened);
    if (!file) {
        const int openError = errno;
        // A path that now names something else (a link, a pipe, another file) or
        // nothing at all is a change, not a failure: the file is judged again. EINVAL:
        // it opened, but as something other than a regular file.
        if (openError == EINVAL) return changedRead();
        try {
            const RawPOSIX::Status now = RawPOSIX::lstat(path);
            if (!S_ISREG(now.mode) || now.device != metadata.identity.device ||
                now.inode != metadata.identity.inode) {
                return changedRead();
            }
        } catch (const RawPOSIX::POSIXError& error) {
            if (error.errorNumber() == ENOENT || error.errorNumber() == ENOTDIR)
                return changedRead();
        }
        unreadable.unreadable = openError;
        return unreadable;
    }
    if (opened.device != metadata.identity.device || opened.inode != metadata.identity.inode)
        return changedRead();

    std::vector<SparseLayout::Region> holes;
    if (metadata.sparseRanges) {
        for (const auto& hole : *metadata.sparseRanges)
            holes.push_back({hole.offset, hole.length});
    }
    const auto regions = SparseLayout::dataRegions(metadata.size, holes);
    Read result;
    if (regions.empty()) return result;
    RawPOSIX::adviseSequential(file->get());

    // Slices are read straight behind the pending bytes, and chunks leave as views
    // into the very memory they were read into: nothing is copied but the few bytes
    // left uncut at the end of a slice.
    std::shared_ptr<SliceBuffers::Slice> pending;
    result.cost = std::make_shared<StoringCost>(total_);
    bool firstSlice = true;
    for (const auto& region : regions) {
        // Chunks never span two regions: each starts afresh.
        pending = freshSlice(static_cast<std::size_t>(
            std::min<std::uint64_t>(BackupCoordinator::sliceRoom, region.length)));
        std::size_t consumed = 0;
        std::uint64_t offset = region.offset;
        std::uint64_t remaining = region.length;
        while (remaining > 0) {
            // A long file is the one place a stop would otherwise wait for.
            if (!firstSlice && stop_.stop_requested()) throw CancellationError();
            firstSlice = false;
            // As much as the buffer has room for behind the bytes left uncut.
            const std::size_t start = pending->size();
            const std::size_t room = std::max(BackupCoordinator::readSlice,
                                              std::max(pending->capacity(), start) - start);
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(room, remaining));
            LargeBuffers::reserve(*pending, start + want);
            pending->resize(start + want);
            const ssize_t count =
                readAt_ ? readAt_(file->get(), pending->data() + start, want, offset)
                        : SpreadReading::readAt(file->get(), pending->data() + start, want, offset);
            if (count < 0) {
                result.unreadable = errno;
                return result;
            }
            pending->resize(start + static_cast<std::size_t>(count));
            if (count == 0) break;  // the file ended early; the captures will tell
            offset += static_cast<std::uint64_t>(count);
            remaining -= static_cast<std::uint64_t>(count);
            emitReady(pending, consumed, true, result);
        }
        emitReady(pending, consumed, false, result);
    }
    return result;
}

void ContentReading::emitReady(std::shared_ptr<SliceBuffers::Slice>& from, std::size_t& consumed,
                               bool regionGoesOn, Read& read) {
    std::vector<std::span<const std::uint8_t>> chunks;
    std::vector<std::size_t> lengths;
    while (from->size() > consumed) {
        const std::span<const std::uint8_t> rest(from->data() + consumed, from->size() - consumed);
        const auto length = static_cast<std::size_t>(chunker_.nextBoundary(rest));
        // A cut before the end of the bytes at hand depends on nothing after it, and so
        // does one at a maximum chunk; a cut at their very end may move once more bytes
        // arrive, so those bytes wait for the next slice while the region goes on.
        if (regionGoesOn && length == rest.size() &&
            static_cast<std::int64_t>(rest.size()) < chunker_.maxSize())
            break;
        chunks.push_back(rest.first(length));
        lengths.push_back(length);
        consumed += length;
    }
    if (chunks.empty()) return;
    // The repository goes on naming and storing while the next bytes are read; what it
    // cost arrives when the chunks are placed.
    BackupRepository::Placed placed = [cost = read.cost, lengths = std::move(lengths)](
                                          const std::vector<BackupRepository::Stored>& answers) {
        for (std::size_t i = 0; i < answers.size() && i < lengths.size(); ++i)
            cost->add(answers[i].isNew, lengths[i]);
    };
    if (kept_) {
        kept_->push_back({from, std::move(chunks), std::move(placed), {}});
        read.named.push_back(kept_->back().named.get_future().share());
    } else {
        if (beforeHandOver_) beforeHandOver_();
        read.named.push_back(
            into_.handOver(from, std::move(chunks), BlobType::data, std::move(placed)));
    }
    // The handed-over bytes are the repository's until stored: what is left uncut
    // moves to a buffer of its own, with room for the next slice behind it.
    const std::size_t left = from->size() - consumed;
    // Bytes left uncut mean the region goes on: the next slice is read behind them.
    auto next = freshSlice(
        left > 0 ? std::max(left + BackupCoordinator::readSlice, BackupCoordinator::sliceRoom) : 0);
    if (left > 0) {
        next->assign(from->begin() + static_cast<std::ptrdiff_t>(consumed), from->end());
    }
    from = std::move(next);
    consumed = 0;
}

}  // namespace tandrel
