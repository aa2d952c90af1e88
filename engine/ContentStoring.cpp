#include "engine/ContentReading.hpp"

#include "core/model/SparseLayout.hpp"
#include "core/util/PosixPath.hpp"
#include "engine/SpreadReading.hpp"
#include "engine/fs/Cancellation.hpp"
#include "engine/fs/MetadataCapture.hpp"
#include "engine/fs/RawPOSIX.hpp"
#include "platform/files/SystemCalls.hpp"
#include "platform/system/LargeBuffers.hpp"

#include <fcntl.h>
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

ContentStamp stampOf(const RawPOSIX::Status& status) {
    return {static_cast<std::uint64_t>(status.size), timestamp(status.modificationTime),
            timestamp(status.changeTime)};
}

std::optional<ContentStamp> stampOf(int fd) {
    try {
        return stampOf(RawPOSIX::fstat(fd));
    } catch (const RawPOSIX::POSIXError&) {
        return std::nullopt;
    }
}

bool sameFile(const FileMetadata::HardLinkIdentity& identity, const RawPOSIX::Status& status) {
    return identity.device == status.device && identity.inode == status.inode;
}

RawPOSIX::Place placeOf(const ContentReading::File& file) {
    if (!file.folder) return RawPOSIX::Place::of(file.name);
    return RawPOSIX::Place{file.folder->get(), file.name, file.name};
}

// An open that found no regular file at the name: nothing there, a link (not
// followed), or something that is not a regular file (EINVAL; ENXIO for a socket).
// The file the walk found is not at its name any more.
bool notThere(int error) {
    return error == ENOENT || error == ENOTDIR || error == ELOOP || error == EINVAL ||
           error == ENXIO;
}

// The whole metadata of the file now at the place, when it is still the one opened
// (its status, and the holes of the open file): the record of what is read.
std::optional<FileMetadata> capturedAt(const RawPOSIX::Place& place, int fd,
                                       const RawPOSIX::Status& opened) {
    FileMetadata metadata;
    try {
        AccountNames names;
        metadata = MetadataCapture::capture(place, names);
    } catch (const MetadataCapture::Error&) {
        return std::nullopt;
    }
    if (metadata.fileType != FileMetadata::FileType::regular ||
        !sameFile(metadata.identity, opened))
        return std::nullopt;
    // Holes are what a restore leaves unwritten: taken from the file being read, never
    // from whatever the name reached when they were looked for.
    if (metadata.sparseRanges && !metadata.sparseRanges->empty()) {
        std::vector<FileMetadata::SparseRange> holes;
        for (const auto& [offset, length] :
             RawPOSIX::holeRanges(fd, static_cast<std::int64_t>(metadata.size)))
            holes.push_back({offset, length});
        metadata.sparseRanges = std::move(holes);
    }
    return metadata;
}

// The metadata of a file read up to `end`, where it ended before the size it gave.
void endAt(FileMetadata& metadata, std::uint64_t end) {
    metadata.size = end;
    if (!metadata.sparseRanges) return;
    auto& holes = *metadata.sparseRanges;
    std::erase_if(holes, [&](const FileMetadata::SparseRange& hole) { return hole.offset >= end; });
    for (auto& hole : holes)
        hole.length = std::min(hole.length, end - hole.offset);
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
    ContentReading::Content content =
        ContentReading(chunker_, into, stop, total, {}, nullptr, readAt_)
            .store(ContentReading::File::at(of), metadata);
    return ContentReading::stored(content);
}

ContentReading::File ContentReading::File::at(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return File{nullptr, path};
    const std::string folderPath = slash == 0 ? std::string("/") : path.substr(0, slash);
    FileDescriptor folder;
    const bool named = PosixPath::withCString(folderPath, [&](const char* cPath) {
        folder = SystemCalls::open(cPath, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
    });
    // A folder that cannot be opened leaves the whole path, whose open then tells why.
    if (!named || !folder.isOpen()) return File{nullptr, path};
    return File{std::make_shared<const FileDescriptor>(std::move(folder)), path.substr(slash + 1)};
}

BackupCoordinator::StoredContent ContentReading::stored(const Content& content) {
    return BackupCoordinator::StoredContent{identifiers(content.named),
                                            content.unstable,
                                            content.cost,
                                            content.unreadable,
                                            content.gone,
                                            content.metadata,
                                            content.bytes};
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

ContentReading::Content ContentReading::store(const File& file, const FileMetadata& scanned) {
    const auto unreadable = [](int error) {
        Content content;
        content.unreadable = error;
        return content;
    };
    const auto gone = [] {
        Content content;
        content.gone = true;
        return content;
    };
    // A name the system cannot be handed names no file it could open.
    if (file.name.find('\0') != std::string::npos) return unreadable(EINVAL);
    const RawPOSIX::Place place = placeOf(file);
    // The last read of a file that kept changing, kept should it never settle.
    std::optional<Content> last;
    for (int attempt = 0; attempt < BackupCoordinator::maximumReads; ++attempt) {
        // Each read is of the file at its name then: it never blocks on a pipe, never
        // follows a link, and opens only a regular file.
        RawPOSIX::Status opened;
        const std::optional<RawPOSIX::FileDescriptor> fd =
            RawPOSIX::openReadNoFollow(place, &opened);
        if (!fd) {
            const int error = errno;
            if (notThere(error)) return gone();
            return unreadable(error);
        }
        // The scanned file as scanned is read as the scan recorded it; another file,
        // or the same one changed since, as it is now.
        std::optional<FileMetadata> own;
        if (!sameFile(scanned.identity, opened) || stampOf(opened) != stampOf(scanned)) {
            own = capturedAt(place, fd->get(), opened);
            if (!own) continue;  // the name moved on again meanwhile
        }
        const FileMetadata& readAs = own ? *own : scanned;
        Read read = this->read(fd->get(), readAs);
        if (afterEachRead_) afterEachRead_();
        // What a read that broke off handed over is never named: no part of a file
        // is recorded as the whole of it.
        if (read.unreadable) return unreadable(*read.unreadable);
        const std::optional<ContentStamp> after = stampOf(fd->get());
        const bool settled = !read.endedAt && after && *after == stampOf(readAs);
        Content content;
        content.named = std::move(read.named);
        content.cost = std::move(read.cost);
        content.bytes = read.bytes;
        content.metadata = std::move(own);
        if (read.endedAt) {
            // What is recorded is what was read: the file as far as it went.
            if (!content.metadata) content.metadata = scanned;
            endAt(*content.metadata, *read.endedAt);
        }
        if (settled) return content;
        content.unstable = true;
        last = std::move(content);
    }
    if (last) return std::move(*last);
    return gone();
}

ContentReading::Read ContentReading::read(int fd, const FileMetadata& metadata) {
    std::vector<SparseLayout::Region> holes;
    if (metadata.sparseRanges) {
        for (const auto& hole : *metadata.sparseRanges)
            holes.push_back({hole.offset, hole.length});
    }
    const auto regions = SparseLayout::dataRegions(metadata.size, holes);
    Read result;
    if (regions.empty()) return result;
    RawPOSIX::adviseSequential(fd);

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
                readAt_ ? readAt_(fd, pending->data() + start, want, offset)
                        : SpreadReading::readAt(fd, pending->data() + start, want, offset);
            if (count < 0) {
                result.unreadable = errno;
                return result;
            }
            pending->resize(start + static_cast<std::size_t>(count));
            if (count == 0) {
                // It ended early: what was read is all there is of it, and nothing
                // after is read as though it were there.
                result.endedAt = offset;
                break;
            }
            offset += static_cast<std::uint64_t>(count);
            remaining -= static_cast<std::uint64_t>(count);
            emitReady(pending, consumed, true, result);
        }
        emitReady(pending, consumed, false, result);
        if (result.endedAt) break;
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
        read.bytes += length;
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
