/*
 * Builds a small repository by writing its files straight through a local folder destination, so a
 * test knows each byte that belongs there. The constructor and each added snapshot rewrite the
 * head from one shared snapshot list and counter. The list of added packs also serves as the
 * primary's index, because the index files hold only plain text that names a snapshot. A
 * replication run asks for that list through a function bound to the fixture, so the fixture has
 * to outlive the run.
 */
#pragma once
// A primary repository made file by file on a scratch folder, and copy locations
// beside it, for the replication, repair and status tests.

#include "platform/testing/TemporaryFolder.hpp"
#include "repository/format/HeadRecord.hpp"
#include "repository/format/RepositoryConfig.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/format/SignedFile.hpp"
#include "repository/format/SnapshotRecord.hpp"
#include "repository/replicate/ReplicationRun.hpp"
#include "repository/store/PackWriter.hpp"
#include "repository/tests/RepositoryTestSupport.hpp"
#include "storage/LocalFolderDestination.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>

namespace tandrel::testing {

// Each call draws a new random identifier, and a copy's replica state is filed under it. A test
// that replicates twice to one copy therefore keeps using the same destination object.
inline std::shared_ptr<LocalFolderDestination> folderDestination(const TemporaryFolder& folder) {
    return std::make_shared<LocalFolderDestination>(
        DestinationID(UUID::random()), DestinationKind::localFolder(), folder.path(), std::nullopt,
        LocalFolderDestination::Preparation::preparing);
}

// Writing to a path that already exists replaces the file, which writeHead() and the tests that
// spoil a file rely on.
inline void writeFile(Destination& on, const RepoPath& path, const Bytes& bytes) {
    auto writer = on.openWrite(path);
    writer->write(bytes);
    writer->commit();
}

// Every regular file below a folder by relative path, with its bytes.
inline std::map<std::string, Bytes> filesBelow(const std::string& root) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const auto relative = std::filesystem::relative(entry.path(), root).string();
        // Leaving out tmp/ keeps the comparison of two folders independent of what either holds
        // there.
        if (relative.starts_with("tmp/")) continue;
        std::ifstream stream(entry.path(), std::ios::binary);
        files[relative] = Bytes(std::istreambuf_iterator<char>(stream), {});
    }
    return files;
}

class PrimaryRepository {
public:
    // The seed decides the repository identifier and the cipher, so fixtures with different seeds
    // are foreign to each other.
    explicit PrimaryRepository(std::uint8_t seed = 1)
        : keys(fixedKeys(seed)), cipher(fixedCipher(seed)) {
        writeFile(*destination, RepositoryLayout::configFile(),
                  RepositoryConfig(keys.repositoryID(), "Tandrel test", now, 2).encoded());
        writeFile(*destination, *RepositoryLayout::key(std::string(32, 'a')), bytesOf("key file"));
        writeHead();
    }

    ReplicationPrimary primary() { return {*destination, cipher, "9.8.7", indexedPacks()}; }

    // The primary's index names every pack added.
    std::function<std::unordered_set<PackID>(const std::vector<UUID>&)> indexedPacks() {
        // The set is built when the function is called, so packs added after it was handed out are
        // included. The argument is ignored: the answer is the same for whatever index files are
        // asked about.
        return [this](const std::vector<UUID>&) {
            std::unordered_set<PackID> ids;
            for (const auto& pack : packs)
                ids.insert(pack.id);
            return ids;
        };
    }

    PackWriter::Finished addPack(const std::vector<std::string>& plaintexts) {
        PackWriter writer(cipher);
        for (const auto& text : plaintexts)
            writer.add(bytesOf(text), BlobType::data);
        auto pack = writer.finish();
        writeFile(*destination, RepositoryLayout::pack(pack.id), pack.bytes);
        // The finished pack is kept with its bytes, so tests can compare sizes and contents
        // without reading the primary.
        packs.push_back(pack);
        return pack;
    }

    // A committed snapshot: its record, an index file and the head naming it.
    UUID addSnapshot(Date createdAt) {
        SnapshotRecord record;
        record.id = UUID::random();
        record.createdAt = createdAt;
        record.deviceID = Bytes(16, 1);
        record.rootTree = Bytes(32, 2);
        // The record and the index file are in place before the head names the snapshot, so
        // whoever follows the head finds the record.
        writeFile(*destination, RepositoryLayout::snapshot(SnapshotID(record.id)),
                  SignedFile::seal(record, keys, cipher));
        writeFile(*destination, RepositoryLayout::index(UUID::random()),
                  bytesOf("index of " + record.id.uuidString()));
        snapshots.push_back(record.id);
        writeHead();
        return record.id;
    }

    // One counter higher each time, as every commit and removal writes it.
    void writeHead() {
        // The constructor's head carries 0 and no snapshots. After two calls of addSnapshot() the
        // stored head carries 2 and the member already stands at 3.
        const HeadRecord head(counter++, snapshots, now, Bytes(16, 3));
        writeFile(*destination, RepositoryLayout::head(), SignedFile::seal(head, keys, cipher));
    }

    Bytes read(const RepoPath& path) { return destination->read(path, std::nullopt); }

    // Has to stay above destination, which is initialised from it.
    TemporaryFolder folder;
    std::shared_ptr<LocalFolderDestination> destination = folderDestination(folder);
    RepositoryKeys keys;
    BlobCipher cipher;
    Date now = Date(800'000'000.5);
    std::vector<PackWriter::Finished> packs;
    std::vector<UUID> snapshots;
    std::uint64_t counter = 0;
};

}  // namespace tandrel::testing
