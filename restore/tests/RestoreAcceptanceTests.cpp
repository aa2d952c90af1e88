// A folder of every kind of item is backed up by a real backup run into a real
// repository in a local folder and restored from it into a fresh folder.

#include "restore/RepositoryRestoreSource.hpp"
#include "restore/RestoreCoordinator.hpp"
#include "restore/tests/RestoreComparison.hpp"
#include "restore/tests/TestRepository.hpp"

#include "engine/BackupCoordinator.hpp"
#include "engine/RepositoryBackupTarget.hpp"
#include "engine/fs/tests/TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <random>

namespace tandrel::restoreAcceptanceTests {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::MiB;
using testing::names;
using Skipped = RestoreCoordinator::Result::Skipped;

// The bytes 0xff and 0xfe occur nowhere in valid UTF-8, so this name survives only if it is
// carried as raw bytes. The space ends the second hex escape, which would otherwise take in any
// hex digits after it.
const std::string notUTF8 = "\xff\xfe name";

// The access time gets whole seconds and the modification time the nanoseconds as well.
// AT_SYMLINK_NOFOLLOW stamps a symbolic link itself rather than its target.
void setTimes(const std::string& path, std::int64_t seconds, long nanoseconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Members are built in the order they stand: the folder comes first because the paths and probes
// below use it, and it is destroyed last.
struct RestoreAfterBackup : ::testing::Test {
    TemporaryFolder folder;
    std::string source = folder / "source";
    std::shared_ptr<Repository> repository =
        testing::createRepository(folder / "repository", Date(800'000'000));
    // Probed at run time, since file systems differ: without holes the sparse file is neither made
    // nor counted.
    bool holes = testing::supportsHoles(folder.path());
    bool attributes = testing::supportsUserAttributes(folder.path());

    // Regular, empty, multi-chunk, sparse and hard-linked files, a symbolic link, a
    // named pipe, a name that is not UTF-8 and a deep file beside a sibling; owners,
    // modes, times and an extended attribute set apart from the defaults.
    void makeFixture() {
        fs::create_directories(source + "/sub/deeper/deepest");
        testing::writeFile(source + "/regular", "some content\n", 0640);
        testing::writeFile(source + "/empty", "");
        // The fixed seed gives the same bytes on every run, and the odd 12345 bytes end the file
        // off a MiB boundary.
        std::string large(3 * MiB + 12345, '\0');
        std::mt19937_64 random(12);
        for (char& byte : large)
            byte = static_cast<char>(random());
        testing::writeFile(source + "/large.bin", large);
        // Data lies at 0 to 1 MiB and 40 to 42 MiB, so 3 of the 64 MiB are real and the rest is
        // two holes.
        if (holes)
            testing::writeSparseFile(source + "/sparse", 64 * MiB, {{0, MiB}, {40 * MiB, 2 * MiB}},
                                     0600);
        testing::writeFile(source + "/linked", std::string(100'000, 'L'));
        // Three names now share one inode, which a restore should count as one file and two hard
        // links.
        fs::create_hard_link(source + "/linked", source + "/sub/also-linked");
        fs::create_hard_link(source + "/linked", source + "/sub/deeper/third-link");
        fs::create_symlink("../regular", source + "/sub/link");
        ASSERT_EQ(::mkfifo((source + "/pipe").c_str(), 0600), 0);
        testing::writeFile(source + "/sub/deeper/" + notUTF8, "not UTF-8");
        testing::writeFile(source + "/sub/deeper/deepest/target.txt", "the one wanted");
        testing::writeFile(source + "/sub/deeper/deepest/sibling.txt", "left behind");
        // The length 4 leaves out the terminating null, so the value is just the four letters.
        if (attributes) {
            ASSERT_EQ(::setxattr((source + "/regular").c_str(), "user.colour", "blue", 4, 0), 0);
            ASSERT_EQ(::setxattr((source + "/sub/deeper").c_str(), "user.place", "deep", 4, 0), 0);
        }
        // Giving a file to another owner takes privilege, so other users keep their own ownership
        // here.
        if (::geteuid() == 0) {
            ASSERT_EQ(
                ::chown((source + "/regular").c_str(), testing::ordinaryID, testing::ordinaryID),
                0);
            ASSERT_EQ(
                ::chown((source + "/sub/deeper").c_str(), testing::ordinaryID, testing::ordinaryID),
                0);
        }
        ::chmod((source + "/sub").c_str(), 0711);
        ::chmod((source + "/sub/deeper/deepest").c_str(), 0750);
        // Times come last because creating an entry in a folder changes that folder's modification
        // time. Stamping "/linked" covers its two other names, as they share the inode.
        for (const char* p :
             {"/regular", "/large.bin", "/linked", "/sub/link", "/sub/deeper/deepest/target.txt",
              "/sub/deeper/deepest", "/sub/deeper", "/sub"})
            setTimes(source + p, 1'500'000'000, 123'456'789);
        if (holes) setTimes(source + "/sparse", 1'400'000'000, 5);
    }

    // Backs up the source as it stands, so makeFixture() has to run first.
    SnapshotID backUp() {
        RepositoryBackupTarget target(*repository);
        return BackupCoordinator(ReconciliationPolicy::standard)
            .run(source, SnapshotSource::Kind::folder, target, "Test Computer", std::nullopt)
            .snapshotID;
    }

    RestoreCoordinator::Result restore(const SnapshotID& snapshot, const std::string& into,
                                       const RestoreSelection& selection = {}) {
        RepositoryRestoreSource reading(*repository);
        return RestoreCoordinator().restore(snapshot, reading, into, selection);
    }
};

TEST_F(RestoreAfterBackup, PutsBackEveryItemByteForByteWithItsMetadataAndExactCounts) {
    makeFixture();
    const auto snapshot = backUp();
    const std::string restored = folder / "restored";
    const auto result = restore(snapshot, restored);

    EXPECT_TRUE(result.isComplete());
    EXPECT_THAT(result.failures, IsEmpty());
    // regular, empty, large.bin, linked, target.txt, sibling.txt and the name that is not UTF-8
    // make seven; the sparse file is the eighth.
    EXPECT_EQ(result.filesRestored, holes ? 8u : 7u);
    EXPECT_EQ(result.hardLinksRestored, 2u);
    EXPECT_EQ(result.directoriesRestored, 3u);
    EXPECT_EQ(result.symlinksRestored, 1u);
    // The pipe is reported here and not as a failure, so the result still counts as complete.
    EXPECT_THAT(result.skipped,
                ElementsAre(Skipped{"pipe", "this was a named pipe and was not recreated"}));
    EXPECT_THAT(result.unpreserved, IsEmpty());

    std::vector<std::string> top = {"empty", "large.bin", "linked", "regular", "sub"};
    // The lists are compared in order, and "sparse" belongs just before "sub", the last element.
    if (holes) top.insert(top.end() - 1, "sparse");
    EXPECT_EQ(names(restored), top);
    EXPECT_THAT(names(restored + "/sub"), ElementsAre("also-linked", "deeper", "link"));
    EXPECT_THAT(names(restored + "/sub/deeper"), ElementsAre("deepest", "third-link", notUTF8));
    testing::expectSameItems(
        source, restored,
        {"/regular", "/empty", "/large.bin", "/linked", "/sub/also-linked",
         "/sub/deeper/third-link", "/sub/link", "/sub", "/sub/deeper", "/sub/deeper/deepest",
         "/sub/deeper/deepest/target.txt", "/sub/deeper/deepest/sibling.txt"});
    testing::expectSameItems(source, restored, {"/sub/deeper/\xff\xfe name"});
    struct stat linked {
    }, alsoLinked{};
    ASSERT_EQ(::stat((restored + "/linked").c_str(), &linked), 0);
    ASSERT_EQ(::stat((restored + "/sub/also-linked").c_str(), &alsoLinked), 0);
    // Equal inode numbers show one file under two names, where equal contents could also come from
    // two copies.
    EXPECT_EQ(linked.st_ino, alsoLinked.st_ino);

    // Skipping leaves the test at once, so every check that does not need holes stands above this
    // line.
    if (!holes) GTEST_SKIP() << "this file system keeps no holes, so the sparse file was left out";
    testing::expectSameItems(source, restored, {"/sparse"});
    const int fd = ::open((restored + "/sparse").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat sparse {};
    ASSERT_EQ(::fstat(fd, &sparse), 0);
    // From offset 0 the first hole starts where the first data ends, at 1 MiB; the next data after
    // it starts at 40 MiB.
    EXPECT_EQ(::lseek(fd, 0, SEEK_HOLE), static_cast<off_t>(MiB)) << "the first hole was filled in";
    EXPECT_EQ(::lseek(fd, static_cast<off_t>(MiB), SEEK_DATA), static_cast<off_t>(40 * MiB));
    ::close(fd);
    // st_blocks counts units of 512 bytes whatever the file system's block size. The 3 MiB of data
    // take 6144 of them, the limit is 8192, and a file written out in full would take 131072.
    EXPECT_LE(sparse.st_blocks * 512, static_cast<blkcnt_t>(4 * MiB))
        << "holes were written as zeros";
}

TEST_F(RestoreAfterBackup, SelectingOneDeepFileCreatesItsAncestorsAndNothingElse) {
    makeFixture();
    const auto snapshot = backUp();
    const std::string restored = folder / "restored";
    RestoreSelection selection;
    // The path is given one name at a time from the top of the snapshot.
    selection.add({"sub", "deeper", "deepest", "target.txt"});
    const auto result = restore(snapshot, restored, selection);

    EXPECT_TRUE(result.isComplete());
    EXPECT_EQ(result.filesRestored, 1u);
    // Ancestors count as restored although only the file was selected.
    EXPECT_EQ(result.directoriesRestored, 3u);
    EXPECT_EQ(result.hardLinksRestored, 0u);
    EXPECT_EQ(result.symlinksRestored, 0u);
    // The pipe lies outside the selection, so it is not even reported as skipped.
    EXPECT_THAT(result.skipped, IsEmpty());
    EXPECT_THAT(result.unpreserved, IsEmpty());
    EXPECT_THAT(names(restored), ElementsAre("sub"));
    EXPECT_THAT(names(restored + "/sub"), ElementsAre("deeper"));
    EXPECT_THAT(names(restored + "/sub/deeper"), ElementsAre("deepest"));
    EXPECT_THAT(names(restored + "/sub/deeper/deepest"), ElementsAre("target.txt"));
    // The ancestors are compared too, since makeFixture() gave them modes and times that a newly
    // made folder would not have, such as 0711 on sub.
    testing::expectSameItems(
        source, restored,
        {"/sub", "/sub/deeper", "/sub/deeper/deepest", "/sub/deeper/deepest/target.txt"});
}

}  // namespace
}  // namespace tandrel::restoreAcceptanceTests
