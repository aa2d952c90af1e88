#include "engine/BackupCoordinator.hpp"

#include "core/PosixPath.hpp"
#include "core/SparseLayout.hpp"
#include "engine/fs/Cancellation.hpp"
#include "engine/fs/RawPOSIX.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace tandrel {

namespace {

std::string systemMessage(int errorNumber) {
    if (const char* text = ::strerrordesc_np(errorNumber)) return text;
    return "Unknown error " + std::to_string(errorNumber);
}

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

class OpenFile {
public:
    explicit OpenFile(int fd) : fd_(fd) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() { ::close(fd_); }
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

class BackupCoordinator::BatchInFlight {
public:
    BatchInFlight(WorkerPool& pool, BackupRepository& repository)
        : pool_(pool), repository_(repository) {}
    BatchInFlight(const BatchInFlight&) = delete;
    BatchInFlight& operator=(const BatchInFlight&) = delete;
    // Never leaves a batch running past the read: the repository is used by one caller at a time.
    ~BatchInFlight() {
        if (answers_.valid()) answers_.wait();
    }

    // Hands over a batch after collecting the one before it.
    void submit(std::vector<std::vector<std::uint8_t>> chunks, ReadResult& result) {
        finish(result);
        lengths_.clear();
        for (const auto& chunk : chunks)
            lengths_.push_back(chunk.size());
        answers_ = pool_.submit([&repository = repository_, chunks = std::move(chunks)] {
            return repository.storeChunks(chunks, BlobType::data);
        });
    }

    // Collects the batch in flight, if any; rethrows what storing it threw.
    void finish(ReadResult& result) {
        if (!answers_.valid()) return;
        const auto answers = answers_.get();
        for (std::size_t i = 0; i < lengths_.size(); ++i) {
            result.contentBlobs.push_back(answers[i].id);
            (answers[i].isNew ? result.bytesNew : result.bytesDeduplicated) += lengths_[i];
        }
    }

private:
    WorkerPool& pool_;
    BackupRepository& repository_;
    std::future<std::vector<BackupRepository::Stored>> answers_;
    std::vector<std::size_t> lengths_;
};

BackupCoordinator::StoredContent BackupCoordinator::storeContent(const std::string& of,
                                                                 const FileMetadata& metadata,
                                                                 BackupRepository& into,
                                                                 std::stop_token stop) const {
    int attempt = 0;
    std::optional<ContentStamp> before = captured(of);
    // The scan happened before the first read: a file changed since then is read again.
    bool changedSinceScan = before && *before != stampOf(metadata);
    while (true) {
        ReadResult read = readAndStore(of, metadata, into, stop);
        auto result = [&](bool unstable) {
            return StoredContent{std::move(read.contentBlobs), unstable, read.bytesNew,
                                 read.bytesDeduplicated};
        };
        const std::optional<ContentStamp> after = captured(of);
        if (!before || !after) return result(true);
        if (!read.changed && !changedSinceScan && *before == *after) return result(false);
        if (attempt == maximumReads - 2) {
            ReadResult last = readAndStore(of, metadata, into, stop);
            return StoredContent{std::move(last.contentBlobs), true, last.bytesNew,
                                 last.bytesDeduplicated};
        }
        ++attempt;
        changedSinceScan = false;
        before = captured(of);
    }
}

BackupCoordinator::ReadResult BackupCoordinator::readAndStore(const std::string& path,
                                                              const FileMetadata& metadata,
                                                              BackupRepository& into,
                                                              std::stop_token stop) const {
    const auto fd = PosixPath::withCString(path, [](const char* cPath) {
        // Never blocks on a pipe swapped in after the scan.
        return ::open(cPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    });
    if (!fd) throw Error::sourceUnreadable("that path cannot be opened");
    if (*fd < 0) {
        const int openError = errno;
        // A path that now names something else (a link, a pipe, another file) is a
        // change, not a failure: the file is judged again.
        struct stat now {};
        const bool named = PosixPath::withCString(path, [&](const char* cPath) {
                               return ::lstat(cPath, &now) == 0;
                           }).value_or(false);
        if (named && (!S_ISREG(now.st_mode) ||
                      static_cast<std::uint64_t>(now.st_dev) != metadata.identity.device ||
                      static_cast<std::uint64_t>(now.st_ino) != metadata.identity.inode)) {
            return ReadResult{{}, 0, 0, true};
        }
        throw Error::sourceUnreadable(systemMessage(openError));
    }
    const OpenFile file(*fd);
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0) throw Error::sourceUnreadable(systemMessage(errno));
    if (!S_ISREG(opened.st_mode) ||
        static_cast<std::uint64_t>(opened.st_dev) != metadata.identity.device ||
        static_cast<std::uint64_t>(opened.st_ino) != metadata.identity.inode) {
        return ReadResult{{}, 0, 0, true};
    }

    std::vector<SparseLayout::Region> holes;
    if (metadata.sparseRanges) {
        for (const auto& hole : *metadata.sparseRanges)
            holes.push_back({hole.offset, hole.length});
    }
    const auto regions = SparseLayout::dataRegions(metadata.size, holes);
    ReadResult result;
    if (regions.empty()) return result;
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    // One slice at most, and no more than the file holds: small files are the many.
    std::uint64_t dataBytes = 0;
    for (const auto& region : regions)
        dataBytes += region.length;
    std::vector<std::uint8_t> buffer(
        static_cast<std::size_t>(std::min<std::uint64_t>(readSlice, dataBytes)));
    std::vector<std::uint8_t> pending;
    BatchInFlight batches(storing(), into);
    bool firstSlice = true;
    for (const auto& region : regions) {
        // Chunks never span two regions: each starts afresh.
        pending.clear();
        std::size_t consumed = 0;
        std::uint64_t offset = region.offset;
        std::uint64_t remaining = region.length;
        while (remaining > 0) {
            // A long file is the one place a stop would otherwise wait for.
            if (!firstSlice && stop.stop_requested()) throw CancellationError();
            firstSlice = false;
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(readSlice, remaining));
            ssize_t count;
            do {
                count = ::pread(file.get(), buffer.data(), want, static_cast<off_t>(offset));
            } while (count < 0 && errno == EINTR);
            if (count < 0) throw Error::sourceUnreadable(systemMessage(errno));
            if (count == 0) break;  // the file ended early; the captures will tell
            pending.insert(pending.end(), buffer.begin(), buffer.begin() + count);
            offset += static_cast<std::uint64_t>(count);
            remaining -= static_cast<std::uint64_t>(count);
            emitReady(pending, consumed, keepInHand, batches, result);
        }
        emitReady(pending, consumed, 0, batches, result);
    }
    batches.finish(result);
    return result;
}

WorkerPool& BackupCoordinator::storing() const {
    std::call_once(storingStarted_, [this] { storing_ = std::make_unique<WorkerPool>(1); });
    return *storing_;
}

void BackupCoordinator::emitReady(std::vector<std::uint8_t>& from, std::size_t& consumed,
                                  std::size_t keepInHand, BatchInFlight& into,
                                  ReadResult& result) const {
    std::vector<std::vector<std::uint8_t>> chunks;
    while (from.size() - consumed > keepInHand) {
        const std::span<const std::uint8_t> rest(from.data() + consumed, from.size() - consumed);
        const auto length = static_cast<std::size_t>(chunker_.nextBoundary(rest));
        chunks.emplace_back(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(length));
        consumed += length;
    }
    if (chunks.empty()) return;
    into.submit(std::move(chunks), result);
    from.erase(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(consumed));
    consumed = 0;
}

}  // namespace tandrel
