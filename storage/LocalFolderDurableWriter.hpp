#pragma once
// The writer of one file of a local folder destination. Made only by
// LocalFolderDestination::openWrite, or by openStaging for a file whose path is known
// only at its commit: its bytes go to "tmp" all the same, and the final folder is
// made when the path is given.

#include "platform/files/FileDescriptor.hpp"
#include "storage/Destination.hpp"
#include "storage/LocalFolderDestination.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tandrel {

class LocalFolderDurableWriter final : public DurableWriter, public StagingWriter {
public:
    using WriteInterruption = LocalFolderDestination::WriteInterruption;

    // Where the writer works: the open "tmp" folder, the open folder that will hold
    // the file under `finalName`, and the parents of folders made for it (flushed
    // after the rename so the new folders last too).
    struct Place {
        FileDescriptor tmpFolder;
        FileDescriptor finalFolder;
        std::string finalName;
        std::vector<FileDescriptor> createdFolderParents;
        // Committed with mode 644 instead of 600: a file written for whoever holds the
        // drive, not a piece of the backup.
        bool readableByAnyone = false;
    };

    // Fills in the final folder, name and made folders of a place for a path; throws
    // DestinationError.
    using Placing = std::function<void(const RepoPath& path, Place& place)>;

    // Creates the temporary file (mode 600) and holds an exclusive lock on it until the
    // writer is finished, so that clearing "tmp" passes over the files of live writers,
    // in this process or any other; throws DestinationError.
    LocalFolderDurableWriter(RepoPath repoPath, Place place, DestinationID destinationID,
                             std::optional<WriteInterruption> interruption,
                             Placing placing = nullptr);
    ~LocalFolderDurableWriter() override;

    void write(std::span<const std::uint8_t> bytes) override;
    void commit() override;
    // For a writer made with a Placing: the final place made, then as commit().
    void commitAs(const RepoPath& path) override;
    void cancel() noexcept override;

    // The temporary file's name inside "tmp".
    const std::string& tmpName() const { return tmpName_; }

private:
    void abandon() noexcept;
    // Writes `bytes` at the end of what was written; throws DestinationError.
    void writePieces(std::span<const std::uint8_t> bytes);
    // Locks the new temporary file through staging_; false when it was removed before
    // the lock was taken.
    bool holdStagingLock();
    void abortIfAsked(WriteInterruption::Step step);

    RepoPath repoPath_;  // the final path once known
    Place place_;
    const Placing placing_;
    std::string tmpName_;
    const DestinationID destinationID_;
    const std::optional<WriteInterruption> interruption_;
    std::mutex mutex_;
    FileDescriptor fd_;  // open while isOpen
    // A second descriptor of the temporary file, holding its lock until the rename.
    FileDescriptor staging_;
    bool finished_ = false;
    std::uint64_t writtenBytes_ = 0;  // the next write's offset in the file
    // Long writes start the disk's work every this many bytes.
    static constexpr std::size_t writeBackPiece = 8 * 1024 * 1024;
};

}  // namespace tandrel
