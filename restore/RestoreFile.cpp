// One regular file: created exclusively, truncated to its size so that what no
// content reaches stays a hole, filled with positional writes, given its metadata and
// closed; a small one on a file writer, a long one on the walk.

#include "restore/RestoreWalk.hpp"

#include "core/model/SparseLayout.hpp"
#include "core/wording/LocalizedText.hpp"
#include "platform/files/SystemCalls.hpp"
#include "repository/format/ContentCoverage.hpp"
#include "restore/RestoreRows.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <limits>
#include <mutex>

namespace tandrel::restore_detail {

namespace {

using Error = RestoreCoordinator::Error;

constexpr std::uint64_t largestOffset =
    static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

Error systemError(int errorNumber) {
    return Error::destinationNotUsable(SystemCalls::errorText(errorNumber));
}

Error tooLarge() {
    return Error::destinationNotUsable(localized("this file is too large to be written here"));
}

// Places blob after blob: back to back, or into the data regions of a sparse file.
class ContentLayout {
public:
    using Piece = RestoreWalk::ContentPiece;

    explicit ContentLayout(std::optional<std::vector<SparseLayout::Region>> regions)
        : regions_(std::move(regions)) {}

    // Where a blob of `size` bytes goes, checked against the file's largest offset.
    std::vector<Piece> place(std::size_t size) {
        std::vector<Piece> pieces;
        std::size_t from = 0;
        if (!regions_) {
            checked(offset_, size);
            pieces.push_back({0, size, offset_});
            offset_ += size;
            placed_ += size;
            return pieces;
        }
        while (from < size) {
            if (region_ == regions_->size())
                throw Error::destinationNotUsable(
                    localized("the backup holds more content than this file's recorded shape"));
            const auto& region = (*regions_)[region_];
            const auto count = static_cast<std::size_t>(
                std::min<std::uint64_t>(region.length - offset_, size - from));
            checked(region.offset + offset_, count);
            pieces.push_back({from, count, region.offset + offset_});
            from += count;
            offset_ += count;
            placed_ += count;
            if (offset_ == region.length) {
                ++region_;
                offset_ = 0;
            }
        }
        return pieces;
    }

    // The bytes of content placed so far.
    std::uint64_t placed() const { return placed_; }

private:
    static void checked(std::uint64_t offset, std::size_t count) {
        if (offset > largestOffset || count > largestOffset - offset) throw tooLarge();
    }

    std::optional<std::vector<SparseLayout::Region>> regions_;
    std::size_t region_ = 0;
    std::uint64_t offset_ = 0;
    std::uint64_t placed_ = 0;
};

// Removes the half-written file only while its name in the folder still leads to the
// open file: by the folder's descriptor and the raw name, never recursively.
void removePartial(int directory, const SafeName& name, int fd) {
    struct stat opened {
    }, named{};
    const std::string raw(name.raw());
    if (!SystemCalls::status(fd, opened)) return;
    if (!SystemCalls::statusAt(directory, raw.c_str(), named)) return;
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) return;
    SystemCalls::removeAt(directory, raw.c_str());
}

std::string reason(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        return sentence(thrown);
    } catch (...) {
        return localized("this file could not be written");
    }
}

}  // namespace

// One file under way: its pieces are written on the writers, and whoever finishes
// the last one removes it when any failed, or gives it its size and metadata, closes
// it and hands in its row.
struct RestoreWalk::FileWork {
    FileWork(Folder folder, SafeName name) : folder(std::move(folder)), name(std::move(name)) {}

    // The error of the earliest piece that failed is the one reported, as in a
    // sequential run.
    void fail(std::size_t piece, std::exception_ptr thrown) {
        const std::lock_guard lock(mutex);
        if (!error || piece < failedPiece) {
            error = std::move(thrown);
            failedPiece = piece;
        }
        failed.store(true, std::memory_order_relaxed);
    }

    RestoreRoot::FileDescriptor file;
    Folder folder;
    SafeName name;
    // Where the file is still to be made, on the writer that takes its only piece.
    std::optional<RestorePath> at;
    std::uint16_t mode = 0;
    FileMetadata metadata;
    std::string display;
    std::uint64_t place = 0;
    // The size it is given before its content is written, so that what no content
    // reaches stays a hole and writes do not move its end one by one.
    std::uint64_t size = 0;
    // The walk's own hold, then one per piece not yet written.
    std::atomic<std::size_t> pending{1};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::exception_ptr error;
    std::size_t failedPiece = 0;
    std::promise<bool> done;
};

bool RestoreWalk::drop(FileWork& work) {
    return work.pending.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

void RestoreWalk::create(FileWork& work) {
    if (!work.at) return;
    if (work.failed.load(std::memory_order_relaxed)) {
        work.at.reset();  // nothing is made for content that could not be read
        return;
    }
    try {
        work.file = root_.createFileIn(work.folder->folder, *work.at, work.mode);
        if (work.size > 0)
            if (const int error = SystemCalls::setSize(work.file.get(), work.size); error != 0)
                throw systemError(error);
    } catch (...) {
        work.fail(0, std::current_exception());
    }
    work.at.reset();
}

void RestoreWalk::write(FileWork& work, std::span<const std::uint8_t> plaintext,
                        std::span<const ContentPiece> pieces, std::size_t index) {
    create(work);
    if (!work.failed.load(std::memory_order_relaxed))
        for (const auto& piece : pieces)
            if (const int error = SystemCalls::writeAllAt(
                    work.file.get(), plaintext.subspan(piece.from, piece.count), piece.offset);
                error != 0) {
                work.fail(index, std::make_exception_ptr(systemError(error)));
                break;
            }
}

void RestoreWalk::complete(const std::shared_ptr<FileWork>& work) {
    create(*work);
    Result rows;
    const int fd = work->file.get();
    if (work->error) {
        if (work->file.isOpen()) removePartial(work->folder->folder.get(), work->name, fd);
        rows.failures.push_back({work->display, reason(work->error)});
    } else {
        recordOutcomes(MetadataApply::apply(work->metadata, fd), work->display, rows);
        ++rows.filesRestored;
    }
    work->file.reset();
    rows_.add(work->place, std::move(rows));
    work->folder->files.fetch_sub(1, std::memory_order_release);
    work->done.set_value(!work->error);
    releaseOnWriter(std::move(work->folder));
}

bool RestoreWalk::restoreFile(const TreeObject::Entry& entry, const TreeObject::Entry& content,
                              const RestorePath& at, const Folder& folder,
                              const std::string& display, bool wait) {
    // Nothing is made of a file whose content was never stored: no zeros stand in.
    if (ContentCoverage::lacksContent(content)) throw Error::contentNotStored();
    auto work = std::make_shared<FileWork>(folder, at.back());
    work->mode = static_cast<std::uint16_t>(entry.mode & 0777);
    // A file of one piece at most is made, filled, given its metadata and closed by
    // one writer, beside others. A longer one is made here and its pieces go through
    // a lane of its own, in order, while other files are written beside it.
    std::shared_ptr<FileWriters::Lane> lane;
    if (content.contentBlobs && content.contentBlobs->size() > 1) {
        work->file = root_.createFileIn(folder->folder, at, work->mode);
        lane = std::make_shared<FileWriters::Lane>();
    } else {
        work->at = at;
    }
    folder->pending.fetch_add(1, std::memory_order_relaxed);
    folder->files.fetch_add(1, std::memory_order_relaxed);
    work->metadata = metadata(entry);
    work->display = display;
    work->place = rows_.place();
    auto restored = work->done.get_future();
    std::size_t piece = 0;
    try {
        std::optional<std::vector<SparseLayout::Region>> regions;
        if (content.size) {
            const std::uint64_t size = *content.size;
            if (size > largestOffset) throw tooLarge();
            work->size = size;
            if (content.sparseRanges && !content.sparseRanges->empty()) {
                std::vector<SparseLayout::Region> holes;
                for (const auto& hole : *content.sparseRanges)
                    holes.push_back({hole.offset, hole.length});
                regions = SparseLayout::dataRegions(size, holes);
            }
        }
        if (work->size > 0 && !work->at)
            if (const int error = SystemCalls::setSize(work->file.get(), work->size); error != 0)
                throw systemError(error);
        ContentLayout layout(std::move(regions));
        if (content.contentBlobs)
            for (const auto& blob : *content.contentBlobs) {
                if (work->failed.load(std::memory_order_relaxed)) break;
                std::vector<std::uint8_t> plaintext = readAhead_.blob(blob);
                auto pieces = layout.place(plaintext.size());
                work->pending.fetch_add(1, std::memory_order_relaxed);
                const std::size_t bytes = plaintext.size();
                writers_.submit(
                    [this, work, plaintext = std::move(plaintext), pieces = std::move(pieces),
                     index = piece]() mutable {
                        write(*work, plaintext, pieces, index);
                        readAhead_.recycle(std::move(plaintext));
                        if (drop(*work)) complete(work);
                    },
                    bytes, lane);
                ++piece;
            }
        // Content that ends short of the size less its holes was cut short when the
        // backup was made; what was written of it goes with the file.
        if (!work->failed.load(std::memory_order_relaxed) &&
            layout.placed() < ContentCoverage::expectedBytes(content))
            throw Error::contentNotStored();
    } catch (...) {
        work->fail(piece, std::current_exception());
    }
    if (drop(*work)) writers_.submit([this, work] { complete(work); }, 0);
    if (!wait) return true;
    writers_.flush();
    return restored.get();
}

}  // namespace tandrel::restore_detail
