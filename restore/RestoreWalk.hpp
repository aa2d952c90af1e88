#pragma once
// The state of one restore run and its steps (internal to the restore module): the
// walk of the trees, one regular file, and the content of hard-link groups.
//
// The walk makes folders and files in stored order on its own thread and hands each
// file's content, metadata and closing to the file writers, which work while the
// walk goes on. A folder's metadata is put back once everything within it is done,
// by whichever thread finishes last, so its times come out as in a sequential run.

#include "engine/fs/FileMetadata.hpp"
#include "restore/FileWriters.hpp"
#include "restore/OrderedRows.hpp"
#include "restore/ReadAhead.hpp"
#include "restore/RestoreCoordinator.hpp"
#include "restore/RestoreRoot.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tandrel::restore_detail {

using Result = RestoreCoordinator::Result;

// A sentence for an error that becomes a row.
std::string sentence(const std::exception& error);

// A folder of the restore held open while anything within it is under way.
struct FolderWork {
    FolderWork(RestoreRoot::Folder folder, std::shared_ptr<FolderWork> parent)
        : folder(std::move(folder)), parent(std::move(parent)) {}
    RestoreRoot::Folder folder;
    std::shared_ptr<FolderWork> parent;
    // The walk's own hold, then one per file or folder within it not yet done.
    std::atomic<std::size_t> pending{1};
    // Files within it not yet done, which use its descriptor on the writers.
    std::atomic<std::size_t> files{0};
    // Put back when the last of those is done; none for the top and for a folder
    // whose tree could not be read.
    std::optional<FileMetadata> metadata;
    std::string display;
    std::uint64_t place = 0;
};

class RestoreWalk {
public:
    RestoreWalk(RestoreSource& source, RestoreRoot& root, const RestoreSelection& selection,
                const BlobID& rootTree);

    using Folder = std::shared_ptr<FolderWork>;

    // Restores the snapshot's root tree into the root and waits until every file is
    // written. Throws only when the root tree cannot be fetched or decoded.
    void run();
    // The rows and counts of the run, once it is done.
    Result result() { return rows_.collect(); }

private:
    // One folder being filled: its tree's entries and the next one to take.
    struct Level {
        ReadAhead::Entries entries;
        std::size_t next = 0;
        RestorePath at;
        RestoreSelection::Path stringPath;
        Folder folder;
        // Its entry in the level above, whose metadata it gets once done; none for
        // the top.
        const TreeObject::Entry* directory = nullptr;
        std::string display;
        // Its folder could not be taken up again: nothing more goes into it.
        bool lost = false;
    };

    // Restores every entry of the levels' trees, innermost first.
    void walk(std::vector<Level>& levels);
    // Goes into a folder, parking the descriptor of one further up beyond those held.
    void enter(std::vector<Level>& levels, Level inner);
    // Done with the innermost folder: back in the one above, it gets its metadata.
    void leave(std::vector<Level>& levels);
    // Takes a parked folder up again from the folder just left within it; when it is
    // gone its remaining entries become failure rows.
    void resume(Level& level, const FolderWork& within);
    // Restores one entry into the level's folder; a folder to go into next for a
    // directory whose tree was read.
    std::optional<Level> entry(const TreeObject::Entry& entry, const Level& level);
    std::optional<Level> directoryEntry(const TreeObject::Entry& entry, RestorePath child,
                                        const Folder& folder, RestoreSelection::Path childString,
                                        const std::string& display);
    // Names every entry but the folders inside a folder refused for its depth or its
    // path's length, each with its own refusal, as none of them can be put back.
    void refuseWithin(const BlobID& tree, std::string display, std::size_t components,
                      std::size_t bytes, RestoreSelection::Path path);
    void symlinkEntry(const TreeObject::Entry& entry, const RestorePath& child,
                      const Folder& folder, const std::string& display);
    void fileEntry(const TreeObject::Entry& entry, const RestorePath& child, const Folder& folder,
                   const std::string& display);
    // Creates the file, hands its content over to the writers and gives back whether
    // it was restored; with `wait` false the answer is only whether it was created
    // and its content handed over, as the rest is done on the writers. Throws when
    // it was not created.
    bool restoreFile(const TreeObject::Entry& entry, const TreeObject::Entry& content,
                     const RestorePath& at, const Folder& folder, const std::string& display,
                     bool wait);

public:
    // Where a part of a blob goes in its file.
    struct ContentPiece {
        std::size_t from;  // within the blob
        std::size_t count;
        std::uint64_t offset;  // within the file
    };

private:
    struct FileWork;
    // Makes the file when it is still to be made; a failure fails the file.
    void create(FileWork& work);
    // Makes the file when needed and writes a blob's pieces, unless the file failed.
    void write(FileWork& work, std::span<const std::uint8_t> plaintext,
               std::span<const ContentPiece> pieces, std::size_t index);
    // Lets go of a hold on a file, and tells whether it was the last.
    static bool drop(FileWork& work);
    // Removes a file that failed, or gives it its size and metadata, closes it and
    // hands in its row; on a writer, once no hold is left.
    void complete(const std::shared_ptr<FileWork>& work);
    // Lets go of the walk's hold on a folder, or of a writer's; the last one puts the
    // folder's metadata back, on a writer, and lets go of its hold on its parent.
    void release(Folder folder);
    void releaseOnWriter(Folder folder);
    void finishFolder(Folder folder);
    // A member of the group that carries its content; found by one walk of the
    // snapshot on first need.
    const TreeObject::Entry* groupContent(std::uint64_t group);
    void collectGroups(const BlobID& top);

    RestoreSource& source_;
    ReadAhead readAhead_;
    RestoreRoot& root_;
    const RestoreSelection& selection_;
    BlobID rootTree_;
    OrderedRows rows_;
    std::unordered_map<std::uint64_t, RestorePath> hardLinkAnchors_;
    std::optional<std::unordered_map<std::uint64_t, TreeObject::Entry>> groups_;
    // Last, so that every file under way is finished before anything else goes.
    FileWriters writers_;
};

}  // namespace tandrel::restore_detail
