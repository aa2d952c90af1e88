#pragma once
// A repository in a folder of a mounted file system: this computer's disk, an
// external drive, a mounted network share or a folder a sync service keeps.
//
// Files are created through LocalFolderDurableWriter: written under a temporary
// name in the root's "tmp" folder, flushed, renamed over the final name in one
// step, and the folder holding it flushed, so a crash leaves either the old state
// or the complete new file. Nothing below the root is ever reached through a
// symbolic link. Thread-safe: reads, listings and writes proceed in parallel.

#include "core/wording/DriveReadMe.hpp"
#include "platform/files/FileDescriptor.hpp"
#include "storage/Destination.hpp"
#include "storage/OpenFiles.hpp"

#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

class LocalFolderDestination final : public Destination {
public:
    // Whether making the destination may create folders and clear "tmp".
    enum class Preparation { preparing, readingOnly };

    // A test hook that stops a writer at a step of its commit, as a crash would.
    class WriteInterruption {
    public:
        enum class Step {
            beforeDataSync,
            afterDataSyncBeforeRename,
            afterRenameBeforeDirectorySync
        };
        static constexpr std::array<Step, 3> allSteps = {Step::beforeDataSync,
                                                         Step::afterDataSyncBeforeRename,
                                                         Step::afterRenameBeforeDirectorySync};
        // The case name, as it appears in the interruption message.
        static std::string_view name(Step step);

        // `shouldAbort` answers true to stop the writer of that path at that step;
        // it may be called from any thread.
        explicit WriteInterruption(std::function<bool(const RepoPath&, Step)> shouldAbort)
            : shouldAbort_(std::move(shouldAbort)) {}
        // Stops every writer at `step`.
        static WriteInterruption at(Step step);

        bool shouldAbort(const RepoPath& path, Step step) const { return shouldAbort_(path, step); }

    private:
        std::function<bool(const RepoPath&, Step)> shouldAbort_;
    };

    // The repository configuration's name: a root that holds it is a repository's.
    static constexpr std::string_view repositoryMarker = "tandrel.repo";
    // Files at the root written for whoever holds the drive, readable by every account
    // that can reach the root. Everything else is the owner's alone: files are made
    // with mode 600 and the folders below the root with mode 700, so other accounts
    // see neither the backup's contents nor its names, sizes and times.
    static constexpr std::array<std::string_view, 2> readableByAnyone = {
        DriveReadMe::fileName, DriveReadMe::formatFileName};

    // With `preparing`, creates the root (and missing parents) and "tmp"; in a root that
    // holds repositoryMarker it also removes the files a crash left in "tmp" under the
    // names our writers use, never those of a writer still at work in any process.
    // Throws DestinationError::unavailable when it cannot. With `readingOnly`, touches
    // nothing.
    LocalFolderDestination(DestinationID id, DestinationKind kind, std::string rootPath,
                           std::optional<WriteInterruption> interruption, Preparation preparation);

    DestinationID id() const override { return id_; }
    DestinationKind kind() const override { return kind_; }
    // "folder " and the root path.
    std::string place() const override { return "folder " + rootPath_; }
    // Probed once, by writing two bytes through "tmp"; cached after a success.
    DestinationCapabilities capabilities() override;
    Availability availability() noexcept override;
    bool exists(const RepoPath& path) override;
    std::optional<std::int64_t> size(const RepoPath& of) override;
    void readInto(const RepoPath& path, std::optional<ByteRange> range,
                  std::vector<std::uint8_t>& into) override;
    std::unique_ptr<DurableWriter> openWrite(const RepoPath& path) override;
    // Streams to "tmp" as openWrite does; the final folder is made at the commit.
    std::unique_ptr<StagingWriter> openStaging() override;
    std::vector<RepoPath> list(const RepoPath& path) override;
    void remove(const RepoPath& path) override;
    std::optional<EntryLook> look(const RepoPath& path) override;
    void setAside(const RepoPath& from, const RepoPath& to) override;
    // The bytes an unprivileged writer may still use; never throws.
    std::optional<std::int64_t> freeSpace() override;
    // The first of the folder the file is put in and "tmp", where a writer makes it,
    // that this process may not write in, with its owner.
    std::optional<WriteRefusal> writeRefusal(const RepoPath& path) noexcept override;

    const std::string& rootPath() const { return rootPath_; }
    const std::string& tmpPath() const { return tmpPath_; }
    // The root with each component appended; the root itself for the root path.
    std::string nativePath(const RepoPath& path) const;

private:
    DestinationCapabilities probeCapabilities();
    std::int64_t pathLimit();
    DestinationError mapped(int error, const RepoPath& path);
    // Opens "tmp" under the open root; throws as a writer for `path` would.
    void openTmp(int root, const RepoPath& path, FileDescriptor& tmpFolder);
    // Makes the folders of `path` and fills in where its writer puts the file.
    // `readableByAnyone` tells whether the file is one of readableByAnyone.
    void makeFinalPlace(int root, const RepoPath& path, FileDescriptor& finalFolder,
                        std::string& finalName, std::vector<FileDescriptor>& createdFolderParents,
                        bool& readableByAnyone);

    const DestinationID id_;
    const DestinationKind kind_;
    const std::string rootPath_;
    const std::string tmpPath_;
    const std::optional<WriteInterruption> interruption_;
    std::mutex mutex_;  // guards cachedCapabilities_ and holds the probe to one at a time
    std::optional<DestinationCapabilities> cachedCapabilities_;
    // The packs lately read by range, so that a restore's many small reads do not walk
    // to each one again; closed when the destination goes.
    OpenFiles openFiles_{8};
};

}  // namespace tandrel
