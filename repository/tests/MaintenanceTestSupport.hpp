/*
 * Lets a test write a repository piece by piece and keep a matching picture of it in memory. Blobs
 * gather in an open pack until it is sealed; sealing writes the pack and an index file for it, and
 * takes the same entries into the in-memory index. A commit then writes a snapshot record and a
 * head naming each snapshot so far. Everything is written straight to the local folder, beneath
 * the fault-injecting destination, so faults planned there touch only what the test itself does
 * through that destination.
 */
#pragma once
// A scratch repository folder for the maintenance tests, with fixed keys, and small
// builders of stored trees and packs.

#include "RepositoryTestSupport.hpp"
#include "platform/testing/TemporaryFolder.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/format/TreeObject.hpp"
#include "repository/store/PackWriter.hpp"
#include "storage/LocalFolderDestination.hpp"
#include "storage/testing/FaultInjectingDestination.hpp"

#include <filesystem>
#include <memory>

namespace tandrel::testing {

struct ScratchRepository {
    ScratchRepository() = default;
    // A repository holding a copy of the files of the one at `root`.
    explicit ScratchRepository(const std::string& root) {
        // The members are already built on this same folder when the copy runs, so files from
        // `root` replace any that lie there instead of making the copy fail.
        std::filesystem::copy(root, folder / "repo",
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
    }

    // The order of these members matters: `local` needs the folder's path and `destination` wraps
    // `local`. Destruction runs the other way, so the folder goes last.
    TemporaryFolder folder;
    std::shared_ptr<LocalFolderDestination> local = std::make_shared<LocalFolderDestination>(
        DestinationID(UUID::random()), DestinationKind::localFolder(), folder / "repo",
        std::nullopt, LocalFolderDestination::Preparation::preparing);
    FaultInjectingDestination destination{local};
    BlobCipher cipher = fixedCipher();

    void put(const RepoPath& path, const Bytes& bytes) {
        auto writer = local->openWrite(path);
        writer->write(bytes);
        writer->commit();
    }
};

inline TreeObject::Entry fileEntry(std::string_view name, std::vector<BlobID> content) {
    TreeObject::Entry entry;
    entry.name = bytesOf(name);
    entry.contentBlobs = std::move(content);
    return entry;
}

inline TreeObject::Entry folderEntry(std::string_view name, const BlobID& child) {
    TreeObject::Entry entry;
    entry.name = bytesOf(name);
    entry.entryType = TreeObject::EntryType::directory;
    entry.childTree = child;
    return entry;
}

}  // namespace tandrel::testing

#include "repository/format/HeadRecord.hpp"
#include "repository/format/IndexFile.hpp"
#include "repository/format/SignedFile.hpp"
#include "repository/format/SnapshotRecord.hpp"
#include "repository/store/RepositoryIndex.hpp"
#include "repository/verify/Reachability.hpp"

namespace tandrel::testing {

// A repository built by hand: blobs sealed into packs that are written out, an index
// of them, and snapshot records naming root trees, with a head in memory.
struct PackedRepository : ScratchRepository {
    RepositoryIndex index;
    std::vector<SnapshotID> head;
    std::optional<PackWriter> open;
    std::uint64_t counter = 0;

    // A blob the open pack already holds is not stored again, but its ID is returned all the same.
    // Each pack has a fresh writer, so adding a blob again after `seal` puts a second copy in
    // another pack.
    BlobID add(const Bytes& plaintext, BlobType type = BlobType::data) {
        if (!open) open.emplace(cipher);
        open->add(plaintext, type);
        return cipher.identity(plaintext);
    }
    BlobID tree(const std::vector<TreeObject::Entry>& entries) {
        return add(TreeObject::encode(entries), BlobType::tree);
    }
    // Writes the open pack and an index file for it.
    PackID seal() {
        // Needs at least one `add` since the last `seal`, for that is what fills `open`.
        PackWriter::Finished pack = open->finish();
        open.reset();
        put(RepositoryLayout::pack(pack.id), pack.bytes);
        const std::vector<IndexFile::Section> sections{{pack.id, pack.entries}};
        put(RepositoryLayout::index(UUID::random()),
            cipher.sealMetadata(IndexFile::encode(sections)));
        index.merge(sections);
        return pack.id;
    }
    // Does not seal: blobs still in the open pack stay unwritten, so call `seal` first if the root
    // must be readable.
    SnapshotID commit(const BlobID& root, Date createdAt = Date()) {
        SnapshotRecord record;
        record.id = UUID::random();
        record.counter = ++counter;
        record.deviceID = Bytes(16, 0xDE);
        record.deviceName = "Mac";
        record.createdAt = createdAt;
        record.rootTree = Bytes(root.bytes().begin(), root.bytes().end());
        const SnapshotID id(record.id);
        put(RepositoryLayout::snapshot(id), SignedFile::seal(record, cipher.keys(), cipher));
        head.push_back(id);
        std::vector<UUID> ids;
        for (const SnapshotID& each : head)
            ids.push_back(each.value());
        // The head is rewritten whole after the snapshot record is in place, so it names only
        // records already written.
        put(RepositoryLayout::head(),
            SignedFile::seal(HeadRecord(counter, ids, createdAt, Bytes(16, 0xDE)), cipher.keys(),
                             cipher));
        return id;
    }
    // Reads go through `destination`, not `local`, so planned faults reach them.
    Reachability::BlobReader blobReader() {
        return Reachability::readerOver(destination, cipher, index);
    }
};

}  // namespace tandrel::testing
