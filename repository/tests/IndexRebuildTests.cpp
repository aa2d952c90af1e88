/*
 * Checks that the blob index can be rebuilt from the pack files alone. Tests store packs through a
 * local destination or drop odd files directly into the same folder, then ask which packs and
 * blobs the rebuilt index knows. Files that are not sound packs are left out without an error, and
 * a damaged blob costs just itself. A failure of the destination ends the rebuild instead, since
 * an index lacking packs for that reason would look complete.
 */
#include "repository/format/RepositoryLayout.hpp"
#include "repository/store/PackWriter.hpp"
#include "repository/tests/RepositoryTestSupport.hpp"
#include "repository/verify/IndexRebuild.hpp"

#include "platform/testing/TemporaryFolder.hpp"
#include "storage/LocalFolderDestination.hpp"
#include "storage/testing/FaultInjectingDestination.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <fstream>

namespace tandrel::indexRebuildTests {
namespace {

using namespace testing;

// The destination is rooted at the temporary folder itself, so a path such as packs/ee means the
// same to it and to writeRaw. folder has to stay before destination, which is initialized from it.
class IndexRebuild : public ::testing::Test {
protected:
    TemporaryFolder folder;
    std::shared_ptr<LocalFolderDestination> destination = std::make_shared<LocalFolderDestination>(
        DestinationID(UUID::random()), DestinationKind::localFolder(), folder.path(), std::nullopt,
        LocalFolderDestination::Preparation::preparing);
    BlobCipher cipher = fixedCipher();

    // The returned entries follow the order of the plaintexts, so entries[1] belongs to the second
    // one. Tests also reuse the returned bytes for damaged or misnamed copies.
    PackWriter::Finished storePack(const std::vector<Bytes>& plaintexts) {
        PackWriter writer(cipher);
        for (const Bytes& plaintext : plaintexts)
            writer.add(plaintext, BlobType::data);
        auto pack = writer.finish();
        writeFile(RepositoryLayout::pack(pack.id), pack.bytes);
        return pack;
    }

    // Writing to an existing path replaces the file, which the test with a damaged blob relies on.
    void writeFile(const RepoPath& path, const Bytes& bytes) {
        auto writer = destination->openWrite(path);
        writer->write(bytes);
        writer->commit();
    }

    // Bypasses the destination, so names it would not produce are possible. The folder must
    // already exist: an ofstream creates none, and a failed open would go unnoticed here. The
    // temporary stream closes the file at the end of the statement.
    void writeRaw(const std::string& relative, const Bytes& bytes) {
        std::ofstream(folder / relative, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
};

TEST_F(IndexRebuild, NoPacksGiveAnEmptyIndex) {
    EXPECT_EQ(rebuildIndex(*destination, cipher).blobCount(), 0);
    ::mkdir((folder / "packs").c_str(), 0700);
    // The packs folder now exists but is empty, whereas the first call ran before it was made.
    EXPECT_EQ(rebuildIndex(*destination, cipher).blobCount(), 0);
}

TEST_F(IndexRebuild, SoundPacksAreIndexedAndEverythingElseIsLeftOut) {
    const auto first = storePack({bytesOf("a"), bytesOf("b")});
    const auto second = storePack({bytesOf("b"), bytesOf("c")});
    const std::string firstHex = first.id.hex();
    const std::string elsewhere = filledID<PackID>(0xEE).hex();

    ::mkdir((folder / "packs/ee").c_str(), 0700);
    // The ID and the bytes are right, but the name does not end in .pack.
    writeRaw("packs/" + firstHex.substr(0, 2) + "/" + firstHex + ".pack.bak", first.bytes);
    writeRaw("packs/ee/" + elsewhere + ".pack", first.bytes);  // content no longer matches its name
    writeRaw("packs/ee/notes.txt", bytesOf("hello"));
    writeRaw("packs/ee/" + elsewhere.substr(2) + ".pack", first.bytes);  // 62 digits
    // Again 64 characters, but the last one is not a hex digit.
    writeRaw("packs/ee/" + elsewhere.substr(0, 63) + "g.pack", first.bytes);
    writeRaw("packs/ee/" + filledID<PackID>(0xEF).hex() + ".pack", {});
    writeRaw("packs/.DS_Store", bytesOf("a plain file where a folder belongs"));
    // A file far larger than any pack is never read whole.
    const std::string huge = folder / ("packs/ee/" + filledID<PackID>(0xED).hex() + ".pack");
    writeRaw("packs/ee/" + filledID<PackID>(0xED).hex() + ".pack", {});
    // Stretches the empty file to 2^40 bytes, 1 TiB, without writing them. On a file system with
    // sparse files this takes almost no space.
    ASSERT_EQ(::truncate(huge.c_str(), std::int64_t{1} << 40), 0);

    const RepositoryIndex index = rebuildIndex(*destination, cipher);
    EXPECT_EQ(index.packs(), (std::unordered_set<PackID>{first.id, second.id}));
    // Four blobs were stored, but "b" is in both packs and counts once. The test leaves open which
    // pack it is located in, so just "a" and "c" are looked up by place.
    EXPECT_EQ(index.blobCount(), 3);
    for (const char* text : {"a", "b", "c"})
        EXPECT_TRUE(index.contains(cipher.identity(bytesOf(text)))) << text;
    EXPECT_EQ(index.location(cipher.identity(bytesOf("a")))->pack, first.id);
    EXPECT_EQ(index.location(cipher.identity(bytesOf("c")))->entry, second.entries[1]);
}

// One bad byte costs its own blob: a lost index file does not cost the pack's others.
TEST_F(IndexRebuild, APackDamagedInsideOneBlobKeepsItsOtherBlobs) {
    auto pack = storePack({bytesOf("first"), bytesOf("second"), bytesOf("third")});
    const PackFile::Entry& hit = pack.entries[1];
    // Hits the middle of the second blob's range, so its neighbours and the pack's directory stay
    // whole.
    pack.bytes[hit.offset + hit.length / 2] ^= 0x01;
    // The path still carries the ID of the undamaged bytes, so the content no longer hashes to its
    // name.
    writeFile(RepositoryLayout::pack(pack.id), pack.bytes);

    const RepositoryIndex index = rebuildIndex(*destination, cipher);
    EXPECT_EQ(index.blobCount(), 2);
    EXPECT_EQ(index.location(cipher.identity(bytesOf("first")))->entry, pack.entries[0]);
    EXPECT_EQ(index.location(cipher.identity(bytesOf("third")))->entry, pack.entries[2]);
    EXPECT_FALSE(index.contains(cipher.identity(bytesOf("second"))));
}

TEST_F(IndexRebuild, AFailedReadOrListingEndsTheRebuild) {
    storePack({bytesOf("a")});
    auto faulty = std::make_shared<FaultInjectingDestination>(destination);
    // Listed through the unwrapped destination, so this does not add to the calls that faulty
    // counts. The path serves just to fill in the error.
    const auto packPath = destination->list(RepositoryLayout::packsDirectory()).front();
    faulty->failCall(FaultInjectingDestination::Operation::read, 1,
                     DestinationError::ioFailed(packPath, "gone"));
    EXPECT_THROW(rebuildIndex(*faulty, cipher), DestinationError);
    // Call numbers run from the wrapper's construction, and the rebuild above has already listed
    // folders, hence the count so far plus one.
    faulty->failCall(FaultInjectingDestination::Operation::list,
                     faulty->callCount(FaultInjectingDestination::Operation::list) + 1,
                     DestinationError::ioFailed(RepositoryLayout::packsDirectory(), "gone"));
    EXPECT_THROW(rebuildIndex(*faulty, cipher), DestinationError);
    // Each injected failure was used up by one call, so a rebuild through the same wrapper now
    // finds the pack.
    EXPECT_EQ(rebuildIndex(*faulty, cipher).blobCount(), 1);
}

TEST(PackFileNames, OnlyAFullPackIDBeforeTheFirstDotCounts) {
    const std::string hex = filledID<PackID>(0xAB).hex();
    EXPECT_EQ(packIDFromFileName(hex + ".pack"), filledID<PackID>(0xAB));
    // Leading dots are skipped, and text between the ID and the final .pack does not matter.
    EXPECT_EQ(packIDFromFileName(".." + hex + ".x.pack"), filledID<PackID>(0xAB));
    // In turn: no extension, a wrong ending, 63 digits, 66 digits, no ID, dots without an ID, and
    // 64 characters that are not all hex.
    for (const std::string& name :
         {hex, hex + ".pack.bak", hex.substr(1) + ".pack", hex + "ab.pack", std::string(".pack"),
          std::string("...pack"), "zz" + hex.substr(2) + ".pack"}) {
        EXPECT_FALSE(packIDFromFileName(name)) << name;
    }
}

}  // namespace
}  // namespace tandrel::indexRebuildTests
