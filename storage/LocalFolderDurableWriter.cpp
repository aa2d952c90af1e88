#include "storage/LocalFolderDurableWriter.hpp"

#include "platform/files/SystemCalls.hpp"
#include "platform/uuid/UUID.hpp"
#include "storage/BlockingIO.hpp"
#include "storage/FolderWalk.hpp"
#include "storage/LocalFolderErrors.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace tandrel {

namespace {

using Step = LocalFolderDurableWriter::WriteInterruption::Step;

std::optional<std::int64_t> availableBytes(int folder) {
    struct statvfs volume {};
    if (!SystemCalls::volumeStatus(folder, volume)) return std::nullopt;
    return static_cast<std::int64_t>(volume.f_bavail) * static_cast<std::int64_t>(volume.f_frsize);
}

}  // namespace

LocalFolderDurableWriter::LocalFolderDurableWriter(RepoPath repoPath, Place place,
                                                   DestinationID destinationID,
                                                   std::optional<WriteInterruption> interruption)
    : repoPath_(std::move(repoPath)),
      place_(std::move(place)),
      tmpName_(UUID::random().uuidString()),
      destinationID_(destinationID),
      interruption_(std::move(interruption)) {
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

bool LocalFolderDurableWriter::holdStagingLock() {
    staging_ = SystemCalls::duplicate(fd_.get());
    if (!staging_.isOpen()) return true;  // written unlocked, as before
    SystemCalls::lockExclusive(staging_.get());
    struct stat info {};
    return !SystemCalls::status(staging_.get(), info) || info.st_nlink > 0;
}

LocalFolderDurableWriter::~LocalFolderDurableWriter() {
    if (!finished_) abandon();
}

void LocalFolderDurableWriter::abandon() noexcept {
    finished_ = true;
    fd_.reset();
    SystemCalls::removeAt(place_.tmpFolder.get(), tmpName_.c_str());
    staging_.reset();
}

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
    if (bytes.empty()) return;
    try {
        BlockingIO::run([&] {
            std::size_t done = 0;
            const int error = SystemCalls::writeAll(fd_.get(), bytes, done);
            if (error == 0) return;
            if (error == ENOSPC) {
                throw DestinationError::outOfSpace(static_cast<std::int64_t>(bytes.size() - done),
                                                   availableBytes(place_.tmpFolder.get()));
            }
            throw LocalFolderErrors::map(error, repoPath_, destinationID_,
                                         LocalFolderErrors::writerPathLimit);
        });
    } catch (...) {
        abandon();
        throw;
    }
}

void LocalFolderDurableWriter::commit() {
    const std::lock_guard lock(mutex_);
    if (!fd_.isOpen() || finished_) {
        throw DestinationError::writeFailed(repoPath_,
                                            std::string(LocalFolderErrors::commitAfterFinish));
    }
    abortIfAsked(Step::beforeDataSync);
    if (const int error = BlockingIO::run([&] { return SystemCalls::flushData(fd_.get()); });
        error != 0) {
        DestinationError failure = LocalFolderErrors::map(error, repoPath_, destinationID_,
                                                          LocalFolderErrors::writerPathLimit);
        abandon();
        throw failure;
    }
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
    finished_ = true;
    staging_.reset();
    abortIfAsked(Step::afterRenameBeforeDirectorySync);
    BlockingIO::run([&] {
        FolderWalk::syncFolder(place_.finalFolder.get());
        // Innermost first: each new folder's entry lives in its parent.
        for (auto parent = place_.createdFolderParents.rbegin();
             parent != place_.createdFolderParents.rend(); ++parent) {
            FolderWalk::syncFolder(parent->get());
        }
    });
}

void LocalFolderDurableWriter::cancel() noexcept {
    const std::lock_guard lock(mutex_);
    if (!finished_) abandon();
}

}  // namespace tandrel
