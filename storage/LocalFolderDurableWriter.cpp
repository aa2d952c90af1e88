/*
 * Gives a file its final name only after its bytes have been flushed. The constructor makes a
 * temporary file under a random name and locks it, write appends to it, and commit flushes,
 * renames and then flushes the folders. commitAs first fills in the final place, then goes through
 * commit. mutex_ keeps write, commit and cancel apart, and finished_ marks the end: after a
 * commit, a cancel or a failed write, further writes and commits throw. A failed write, flush or
 * rename goes through abandon, which removes the temporary file.
 */
#include "storage/LocalFolderDurableWriter.hpp"

#include "platform/files/SystemCalls.hpp"
#include "platform/uuid/UUID.hpp"
#include "storage/BlockingIO.hpp"
#include "storage/FolderWalk.hpp"
#include "storage/LocalFolderErrors.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <future>

namespace tandrel {

namespace {

using Step = LocalFolderDurableWriter::WriteInterruption::Step;

// Counts the blocks open to unprivileged users, in units of the fragment size: 1000 blocks of 4096
// bytes give 4096000. Empty when the volume cannot be asked, so an error can still be reported
// without the figure.
std::optional<std::int64_t> availableBytes(int folder) {
    struct statvfs volume {};
    if (!SystemCalls::volumeStatus(folder, volume)) return std::nullopt;
    return static_cast<std::int64_t>(volume.f_bavail) * static_cast<std::int64_t>(volume.f_frsize);
}

}  // namespace

LocalFolderDurableWriter::LocalFolderDurableWriter(RepoPath repoPath, Place place,
                                                   DestinationID destinationID,
                                                   std::optional<WriteInterruption> interruption,
                                                   Placing placing)
    : repoPath_(std::move(repoPath)),
      place_(std::move(place)),
      placing_(std::move(placing)),
      tmpName_(UUID::random().uuidString()),
      destinationID_(destinationID),
      interruption_(std::move(interruption)) {
    // O_EXCL refuses a name that already exists, so the writer never shares a file. At most three
    // files are made, for attempts 0, 1 and 2.
    for (int attempt = 0;; ++attempt) {
        if (const int error = FolderWalk::openFile(place_.tmpFolder.get(), tmpName_,
                                                   O_WRONLY | O_CREAT | O_EXCL, fd_, 0600);
            error != 0) {
            finished_ = true;
            throw LocalFolderErrors::map(error, repoPath_, destinationID_,
                                         LocalFolderErrors::writerPathLimit);
        }
        if (holdStagingLock() || attempt == 2) return;
        // Cleared away between its making and its locking: start again under a new name.
        tmpName_ = UUID::random().uuidString();
    }
}

// The lock sits on a duplicate descriptor so that commit can close fd_ and still hold it. A link
// count of zero after locking means the name was removed in between, and the caller must make a
// new file. When the status cannot be read, the file is taken as still there.
bool LocalFolderDurableWriter::holdStagingLock() {
    staging_ = SystemCalls::duplicate(fd_.get());
    if (!staging_.isOpen()) return true;  // written unlocked, as before
    SystemCalls::lockExclusive(staging_.get());
    struct stat info {};
    return !SystemCalls::status(staging_.get(), info) || info.st_nlink > 0;
}

// Takes no lock, so no other thread may still be using the writer. A writer dropped without a
// commit leaves no temporary file behind.
LocalFolderDurableWriter::~LocalFolderDurableWriter() {
    if (!finished_) abandon();
}

// Callers hold mutex_, except the destructor. The name is removed before staging_ lets go of the
// lock, so the file is not seen unlocked in "tmp" in between.
void LocalFolderDurableWriter::abandon() noexcept {
    finished_ = true;
    fd_.reset();
    SystemCalls::removeAt(place_.tmpFolder.get(), tmpName_.c_str());
    staging_.reset();
}

// After the rename the temporary name is gone, so abandon has nothing to remove and the file stays
// under its final name, as after a crash at that step.
void LocalFolderDurableWriter::abortIfAsked(Step step) {
    if (!interruption_ || !interruption_->shouldAbort(repoPath_, step)) return;
    abandon();
    throw DestinationError::writeFailed(repoPath_, std::string(LocalFolderErrors::interruptedAt) +
                                                       std::string(WriteInterruption::name(step)));
}

void LocalFolderDurableWriter::write(std::span<const std::uint8_t> bytes) {
    const std::lock_guard lock(mutex_);
    if (!fd_.isOpen() || finished_) {
        throw DestinationError::writeFailed(repoPath_,
                                            std::string(LocalFolderErrors::writeAfterFinish));
    }
    // Checked after the state, so even an empty write throws on a finished writer. It also keeps
    // writePieces from being called with zero pieces.
    if (bytes.empty()) return;
    try {
        writePieces(bytes);
    } catch (...) {
        // Some pieces may have reached the file and others not, so the writer cannot go on from
        // here.
        abandon();
        throw;
    }
}

void LocalFolderDurableWriter::writePieces(std::span<const std::uint8_t> bytes) {
    // Long writes go in pieces, copied side by side on the blocking pool (copying into
    // fresh cache pages costs the processor about as much as the disk takes to write
    // them), and each piece's way to the disk starts at once: the disk works while the
    // rest is copied, and the flush at commit only waits for the last pieces.
    const std::uint64_t start = writtenBytes_;
    // Rounds up: 20 MiB gives 3 pieces, of 8, 8 and 4 MiB at offsets 0, 8 and 16 MiB from start.
    // Each piece has its own slot in errors and written, so the workers need no lock.
    const std::size_t pieceCount = (bytes.size() + writeBackPiece - 1) / writeBackPiece;
    std::vector<int> errors(pieceCount, 0);
    std::vector<std::size_t> written(pieceCount, 0);
    auto writePiece = [&](std::size_t index) {
        const std::size_t offset = index * writeBackPiece;
        const std::span<const std::uint8_t> piece =
            bytes.subspan(offset, std::min(writeBackPiece, bytes.size() - offset));
        errors[index] = SystemCalls::writeAllAt(fd_.get(), piece, start + offset, written[index]);
        if (errors[index] == 0)
            SystemCalls::startWriteBack(fd_.get(), start + offset, piece.size());
    };
    WorkerPool& workers = BlockingIO::pool();
    // A pool thread that waited for other pool tasks could block for good once all workers did the
    // same, so there the pieces run one after another, stopping at the first failure.
    if (pieceCount == 1 || workers.isWorkerThread()) {
        BlockingIO::run([&] {
            for (std::size_t index = 0;
                 index < pieceCount && (index == 0 || errors[index - 1] == 0); ++index)
                writePiece(index);
        });
    } else {
        std::vector<std::future<void>> underWay;
        underWay.reserve(pieceCount);
        try {
            for (std::size_t index = 0; index < pieceCount; ++index)
                underWay.push_back(workers.submit([&writePiece, index] { writePiece(index); }));
        } catch (...) {
            // The pieces under way use this frame: none may outlive it.
            for (auto& piece : underWay)
                piece.wait();
            throw;
        }
        for (auto& piece : underWay)
            piece.wait();
    }
    // Pieces never started count as wholly unwritten. If the second of 8, 8 and 4 MiB stops after
    // 3 MiB, 5 MiB are unwritten when the third succeeded alongside, but 9 MiB when the pieces ran
    // in turn. The error reported is the first in file order, not in time.
    std::int64_t unwritten = 0;
    int firstError = 0;
    for (std::size_t index = 0; index < pieceCount; ++index) {
        const std::size_t pieceSize =
            std::min(writeBackPiece, bytes.size() - index * writeBackPiece);
        unwritten += static_cast<std::int64_t>(pieceSize - written[index]);
        if (firstError == 0) firstError = errors[index];
    }
    // Handled before map, which knows neither the missing bytes nor the free space.
    if (firstError == ENOSPC)
        throw DestinationError::outOfSpace(unwritten, availableBytes(place_.tmpFolder.get()));
    if (firstError != 0)
        throw LocalFolderErrors::map(firstError, repoPath_, destinationID_,
                                     LocalFolderErrors::writerPathLimit);
    writtenBytes_ += bytes.size();
}

void LocalFolderDurableWriter::commit() {
    const std::lock_guard lock(mutex_);
    if (!fd_.isOpen() || finished_) {
        throw DestinationError::writeFailed(repoPath_,
                                            std::string(LocalFolderErrors::commitAfterFinish));
    }
    abortIfAsked(Step::beforeDataSync);
    // Widened on the open file, so the umask has no say; the file is still unseen in
    // "tmp". Left private should it fail: the content is stored all the same.
    if (place_.readableByAnyone) SystemCalls::changeMode(fd_.get(), 0644);
    // The data must be flushed before the rename, or a crash could leave the final name on
    // incomplete content.
    if (const int error = BlockingIO::run([&] { return SystemCalls::flushData(fd_.get()); });
        error != 0) {
        DestinationError failure = LocalFolderErrors::map(error, repoPath_, destinationID_,
                                                          LocalFolderErrors::writerPathLimit);
        abandon();
        throw failure;
    }
    // staging_ still holds the lock, so clearing "tmp" passes over the file until it is renamed.
    fd_.reset();
    abortIfAsked(Step::afterDataSyncBeforeRename);
    const int renameError = BlockingIO::run([&] {
        return SystemCalls::renameAt(place_.tmpFolder.get(), tmpName_.c_str(),
                                     place_.finalFolder.get(), place_.finalName.c_str());
    });
    if (renameError != 0) {
        abandon();
        throw DestinationError::renameFailed(repoPath_, LocalFolderErrors::systemText(renameError));
    }
    // The file now has its final name, so the destructor and cancel must leave it alone.
    finished_ = true;
    staging_.reset();
    abortIfAsked(Step::afterRenameBeforeDirectorySync);
    BlockingIO::run([&] {
        // The rename lasts only once the folder holding the new name is flushed. With a and a/b
        // newly made, the order is a/b, then a, then the root.
        FolderWalk::syncFolder(place_.finalFolder.get());
        // Innermost first: each new folder's entry lives in its parent.
        for (auto parent = place_.createdFolderParents.rbegin();
             parent != place_.createdFolderParents.rend(); ++parent) {
            FolderWalk::syncFolder(parent->get());
        }
    });
}

// The inner block releases mutex_ before commit locks it again, since a std::mutex cannot be
// locked twice by one thread. A cancel that slips in between makes commit throw.
void LocalFolderDurableWriter::commitAs(const RepoPath& path) {
    {
        const std::lock_guard lock(mutex_);
        if (!fd_.isOpen() || finished_ || !placing_) {
            throw DestinationError::writeFailed(path,
                                                std::string(LocalFolderErrors::commitAfterFinish));
        }
        try {
            placing_(path, place_);
        } catch (...) {
            abandon();
            throw;
        }
        repoPath_ = path;
    }
    commit();
}

// Waits for a write or commit under way, and does nothing on a finished writer.
void LocalFolderDurableWriter::cancel() noexcept {
    const std::lock_guard lock(mutex_);
    if (!finished_) abandon();
}

}  // namespace tandrel
