#include "engine/BackupCoordinator.hpp"

#include "core/model/SparseLayout.hpp"
#include "engine/fs/Cancellation.hpp"
#include "engine/fs/RawPOSIX.hpp"
#include "platform/system/LargeBuffers.hpp"

#include <sys/stat.h>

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
    int attempt = 0;
    std::optional<ContentStamp> before = captured(of);
    // The scan happened before the first read: a file changed since then is read again.
    bool changedSinceScan = before && *before != stampOf(metadata);
    while (true) {
        ReadResult read = readAndStore(of, metadata, into, stop, total);
        auto result = [&](bool unstable) {
            return StoredContent{std::move(read.contentBlobs), unstable, std::move(read.cost)};
        };
        const std::optional<ContentStamp> after = captured(of);
        if (!before || !after) return result(true);
        if (!read.changed && !changedSinceScan && *before == *after) return result(false);
        if (attempt == maximumReads - 2) {
            ReadResult last = readAndStore(of, metadata, into, stop, total);
            return StoredContent{std::move(last.contentBlobs), true, std::move(last.cost)};
        }
        ++attempt;
        changedSinceScan = false;
        before = captured(of);
    }
}

BackupCoordinator::ReadResult BackupCoordinator::readAndStore(
    const std::string& path, const FileMetadata& metadata, BackupRepository& into,
    std::stop_token stop, const std::shared_ptr<StoringCost>& total) const {
    if (path.find('\0') != std::string::npos)
        throw Error::sourceUnreadable("that path cannot be opened");
    // Never blocks on a pipe swapped in after the scan, and opens only a regular file.
    RawPOSIX::Identity opened;
    const std::optional<RawPOSIX::FileDescriptor> file =
        RawPOSIX::openReadNoFollow(RawPOSIX::Place::of(path), &opened);
    if (!file) {
        const int openError = errno;
        // A path that now names something else (a link, a pipe, another file) is a
        // change, not a failure: the file is judged again. EINVAL: it opened, but as
        // something other than a regular file.
        if (openError == EINVAL) return ReadResult{{}, nullptr, true};
        try {
            const RawPOSIX::Status now = RawPOSIX::lstat(path);
            if (!S_ISREG(now.mode) || now.device != metadata.identity.device ||
                now.inode != metadata.identity.inode) {
                return ReadResult{{}, nullptr, true};
            }
        } catch (const RawPOSIX::POSIXError&) {
        }
        throw Error::sourceUnreadable(RawPOSIX::systemText(openError));
    }
    if (opened.device != metadata.identity.device || opened.inode != metadata.identity.inode)
        return ReadResult{{}, nullptr, true};

    std::vector<SparseLayout::Region> holes;
    if (metadata.sparseRanges) {
        for (const auto& hole : *metadata.sparseRanges)
            holes.push_back({hole.offset, hole.length});
    }
    const auto regions = SparseLayout::dataRegions(metadata.size, holes);
    ReadResult result;
    if (regions.empty()) return result;
    RawPOSIX::adviseSequential(file->get());

    // Slices are read straight behind the pending bytes, and chunks leave as views
    // into the very memory they were read into: nothing is copied but the few bytes
    // left uncut at the end of a slice.
    std::shared_ptr<std::vector<std::uint8_t>> pending;
    result.cost = std::make_shared<StoringCost>(total);
    bool firstSlice = true;
    for (const auto& region : regions) {
        // Chunks never span two regions: each starts afresh.
        pending = std::make_shared<std::vector<std::uint8_t>>();
        std::size_t consumed = 0;
        std::uint64_t offset = region.offset;
        std::uint64_t remaining = region.length;
        while (remaining > 0) {
            // A long file is the one place a stop would otherwise wait for.
            if (!firstSlice && stop.stop_requested()) throw CancellationError();
            firstSlice = false;
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(readSlice, remaining));
            const std::size_t start = pending->size();
            LargeBuffers::reserve(*pending, start + want);
            pending->resize(start + want);
            const ssize_t count =
                RawPOSIX::readAt(file->get(), pending->data() + start, want, offset);
            if (count < 0) throw Error::sourceUnreadable(RawPOSIX::systemText(errno));
            pending->resize(start + static_cast<std::size_t>(count));
            if (count == 0) break;  // the file ended early; the captures will tell
            offset += static_cast<std::uint64_t>(count);
            remaining -= static_cast<std::uint64_t>(count);
            emitReady(pending, consumed, keepInHand, into, result);
        }
        emitReady(pending, consumed, 0, into, result);
    }
    return result;
}

void BackupCoordinator::emitReady(std::shared_ptr<std::vector<std::uint8_t>>& from,
                                  std::size_t& consumed, std::size_t keepInHand,
                                  BackupRepository& into, ReadResult& result) const {
    std::vector<std::span<const std::uint8_t>> chunks;
    std::vector<std::size_t> lengths;
    while (from->size() - consumed > keepInHand) {
        const std::span<const std::uint8_t> rest(from->data() + consumed, from->size() - consumed);
        const auto length = static_cast<std::size_t>(chunker_.nextBoundary(rest));
        chunks.push_back(rest.first(length));
        lengths.push_back(length);
        consumed += length;
    }
    if (chunks.empty()) return;
    // The repository goes on storing while the next bytes are read; what it cost
    // arrives when the chunks are placed.
    const std::vector<BlobID> ids =
        into.handOver(from, std::move(chunks), BlobType::data,
                      [cost = result.cost, lengths = std::move(lengths)](
                          const std::vector<BackupRepository::Stored>& answers) {
                          for (std::size_t i = 0; i < answers.size() && i < lengths.size(); ++i)
                              cost->add(answers[i].isNew, lengths[i]);
                      });
    result.contentBlobs.insert(result.contentBlobs.end(), ids.begin(), ids.end());
    // The handed-over bytes are the repository's until stored: what is left uncut
    // moves to a buffer of its own, with room for the next slice behind it.
    auto next = std::make_shared<std::vector<std::uint8_t>>();
    const std::size_t left = from->size() - consumed;
    if (left > 0) {
        LargeBuffers::reserve(*next, left + readSlice);
        next->assign(from->begin() + static_cast<std::ptrdiff_t>(consumed), from->end());
    }
    from = std::move(next);
    consumed = 0;
}

}  // namespace tandrel
