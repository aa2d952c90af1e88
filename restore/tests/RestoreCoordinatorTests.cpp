/*
 * Runs whole restores into a temporary folder and checks both sides of each run: the Result it
 * returns (counts, failures, skipped and unpreserved rows) and what then stands on disk. A test
 * builds entries bottom-up, since a folder entry needs the ID of a child tree already stored in
 * the fake source; the fixture then stores the top list as the root and runs the coordinator on
 * it. Damage is marked on single blobs, so a test decides exactly which files it reaches. The last
 * two tests skip the run and call the row and metadata helpers directly.
 */
#include "restore/RestoreCoordinator.hpp"

#include "restore/PathSafetyViolation.hpp"
#include "restore/RestoreRows.hpp"
#include "restore/tests/FakeRestoreSource.hpp"

#include "platform/testing/DeepTrees.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tandrel::restoreCoordinatorTests {
namespace {

namespace fs = std::filesystem;
using testing::FakeRestoreSource;
using Entry = TreeObject::Entry;
using Type = TreeObject::EntryType;
using Result = RestoreCoordinator::Result;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Copies by the view's length and not up to a NUL, so a name such as the three bytes a, NUL, b
// arrives whole. A caller with such a name must pass the length along with the literal.
TreeObject::Bytes bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// The common ground of the entries built here. The owner is the user running the tests, so putting
// it back needs no privilege. The modification time carries 5000 nanoseconds beside its seconds,
// which lets a test see that the part below a second survives; tests that compare against
// 1'600'000'000 rely on this default.
Entry base(std::string_view name, Type type, std::uint32_t mode) {
    Entry e;
    e.name = bytes(name);
    e.entryType = type;
    e.mode = mode;
    e.uid = ::getuid();
    e.gid = ::getgid();
    e.modificationTime = {1'600'000'000, 5000};
    e.changeTime = {1'600'000'000, 0};
    return e;
}

// The size is passed apart from the blobs and is not checked against them, so a test can record a
// size that its content does not match.
Entry file(std::string_view name, std::vector<BlobID> blobs, std::uint64_t size,
           std::uint32_t mode = 0644) {
    Entry e = base(name, Type::file, mode);
    e.size = size;
    e.contentBlobs = std::move(blobs);
    // Present but empty: the file is recorded as having no holes. That differs from leaving the
    // field unset, which the metadata helper passes on as unset.
    e.sparseRanges = std::vector<TreeObject::SparseRange>{};
    return e;
}

// The child tree must already be stored, because the entry holds only its ID. Any blob's ID fits
// here, which is how a folder whose tree cannot be parsed is built.
Entry directory(std::string_view name, std::optional<BlobID> child, std::uint32_t mode = 0750) {
    Entry e = base(name, Type::directory, mode);
    e.childTree = child;
    return e;
}

// The size is the length of the target text, which is also what lstat reports for a symbolic link.
Entry link(std::string_view name, std::string_view target) {
    Entry e = base(name, Type::symlink, 0777);
    e.symlinkTarget = bytes(target);
    e.size = target.size();
    return e;
}

// A path that cannot be opened reads as an empty string, the same as an empty file. To show that
// something is absent, use exists instead.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Uses lstat so that the name itself is looked at: a link whose target is missing still counts as
// existing.
bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// Reports on a link and not on what it points to, which the checks of a link's own times depend
// on. When lstat fails, the test is marked failed but goes on with a zeroed status, so the
// expectations after it may fail as well.
struct stat statusOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

// Keeps the rows' order, so comparing the outcome with a list also checks the order in which
// failures were reported.
std::vector<std::string> paths(const std::vector<Result::Failure>& rows) {
    std::vector<std::string> result;
    for (const auto& row : rows)
        result.push_back(row.path);
    return result;
}

// Each test gets its own instance and so its own folder, source and snapshot ID. The folder is
// declared first because the target's path is built from it during construction.
class RestoreRunTest : public ::testing::Test {
protected:
    TemporaryFolder folder;
    // Neither of the two levels exists at the start, so a run has to make both. A test can then
    // tell from the outer one whether a run got as far as making its folder.
    std::string target = folder / "restored/here";
    FakeRestoreSource source;
    SnapshotID snapshot{UUID::random()};

    // Stores the list as a tree and makes it the root before the run, replacing the root of an
    // earlier call. With the default, empty selection everything in the snapshot is restored.
    Result restore(const std::vector<Entry>& top, const RestoreSelection& selection = {}) {
        source.setRoot(source.tree(top));
        return RestoreCoordinator().restore(snapshot, source, target, selection);
    }
    std::string at(std::string_view relative) const { return target + "/" + std::string(relative); }
};

// One tree with nearly every kind of entry, checked item by item. The pipe is the exception: it is
// reported as skipped and not made, and the run still counts as complete.
TEST_F(RestoreRunTest, RestoresAFixtureTreeByteForByteWithItsMetadataAndCounts) {
    const std::string big(100'000, 'b');
    const auto inner = source.tree({
        file("one", {source.put("first "), source.put("second")}, 12, 0600),
        file("empty", {}, 0),
        link("rel", "../one"),
    });
    // Only 8,192 bytes are stored for a file of 8 MiB: 4,096 of h, then a hole from offset 4,096
    // that is 8 MiB less 8,192 long, then 4,096 of t that end exactly at the recorded size.
    Entry sparse =
        file("sparse", {source.put(std::string(4096, 'h')), source.put(std::string(4096, 't'))},
             8 * 1024 * 1024);
    sparse.sparseRanges = std::vector<TreeObject::SparseRange>{{4096, 8 * 1024 * 1024 - 8192}};
    Entry first = file("linked", {source.put(big)}, big.size());
    first.hardlinkGroup = 7;
    Entry second = file("also-linked", {}, big.size());
    // The blob list is removed, not just emptied: this member records no content of its own and
    // has to get it through group 7, whose first member holds the blob.
    second.contentBlobs.reset();
    second.hardlinkGroup = 7;
    const auto result = restore({
        directory("dir", inner),
        sparse,
        first,
        second,
        file("caf\xe9", {source.put("latin-1 name")}, 12),
        base("pipe", Type::fifo, 0644),
    });

    // The five are dir/one, dir/empty, sparse, linked and the Latin-1 name. The second member of
    // group 7 is counted as a hard link and not as a file.
    EXPECT_EQ(result.filesRestored, 5u);
    EXPECT_EQ(result.directoriesRestored, 1u);
    EXPECT_EQ(result.symlinksRestored, 1u);
    EXPECT_EQ(result.hardLinksRestored, 1u);
    EXPECT_TRUE(result.isComplete());
    EXPECT_THAT(result.skipped, ElementsAre(Result::Skipped{
                                    "pipe", "this was a named pipe and was not recreated"}));
    EXPECT_FALSE(exists(at("pipe")));

    EXPECT_EQ(contents(at("dir/one")), "first second");
    // The mask drops the file type bits from st_mode and keeps the permission, set-ID and sticky
    // bits.
    EXPECT_EQ(statusOf(at("dir/one")).st_mode & 07777, 0600u);
    EXPECT_EQ(statusOf(at("dir/one")).st_mtim.tv_sec, 1'600'000'000);
    EXPECT_EQ(statusOf(at("dir/one")).st_mtim.tv_nsec, 5000);
    EXPECT_EQ(statusOf(at("dir")).st_mode & 07777, 0750u);
    EXPECT_EQ(statusOf(at("dir")).st_mtim.tv_sec, 1'600'000'000);
    EXPECT_EQ(contents(at("dir/empty")), "");
    EXPECT_EQ(fs::read_symlink(at("dir/rel")), "../one");
    EXPECT_EQ(statusOf(at("dir/rel")).st_mtim.tv_sec, 1'600'000'000)
        << "the link's own times were set";
    EXPECT_THAT(result.unpreserved, IsEmpty());
    // The byte 0xE9 alone is not valid UTF-8. The file must be found under exactly that byte, so
    // the name went to disk unconverted.
    EXPECT_EQ(contents(at("caf\xe9")), "latin-1 name");

    const auto sparseStatus = statusOf(at("sparse"));
    EXPECT_EQ(sparseStatus.st_size, 8 * 1024 * 1024);
    // st_blocks counts units of 512 bytes. With 8 KiB of data, the 1 MiB limit leaves the file
    // system ample room for rounding, yet is far below the 8 MiB that a written-out hole would
    // take.
    EXPECT_LT(sparseStatus.st_blocks * 512, 1024 * 1024) << "the hole was written";
    const auto sparseBytes = contents(at("sparse"));
    EXPECT_EQ(sparseBytes.substr(0, 4096), std::string(4096, 'h'));
    EXPECT_EQ(sparseBytes.substr(4096, 8 * 1024 * 1024 - 8192),
              std::string(8 * 1024 * 1024 - 8192, '\0'));
    EXPECT_EQ(sparseBytes.substr(8 * 1024 * 1024 - 4096), std::string(4096, 't'));

    // The same inode number shows one file under two names; equal content alone would also be true
    // of a copy.
    EXPECT_EQ(statusOf(at("linked")).st_ino, statusOf(at("also-linked")).st_ino);
    EXPECT_EQ(contents(at("also-linked")), big);
}

// The two folders counted are a and a/b, made only because the selected file lies below them. They
// still get their recorded metadata, as the mode 0700 of a/b shows.
TEST_F(RestoreRunTest, SelectingOneDeepFileCreatesItsAncestorsAndNothingElse) {
    const auto deepest = source.tree({file("wanted", {source.put("w")}, 1),
                                      file("sibling", {source.put("s")}, 1), link("l", "x")});
    const auto middle =
        source.tree({directory("b", deepest, 0700), directory("side", source.tree({}))});
    RestoreSelection selection;
    // A selection is a path given as its separate names from the root down, not as one string with
    // slashes.
    selection.add({"a", "b", "wanted"});
    const auto result =
        restore({directory("a", middle), file("top", {source.put("t")}, 1)}, selection);

    EXPECT_EQ(result.filesRestored, 1u);
    EXPECT_EQ(result.directoriesRestored, 2u);
    EXPECT_TRUE(result.isComplete());
    EXPECT_EQ(contents(at("a/b/wanted")), "w");
    EXPECT_EQ(statusOf(at("a/b")).st_mode & 07777, 0700u);
    for (auto absent : {"a/b/sibling", "a/b/l", "a/side", "top"})
        EXPECT_FALSE(exists(at(absent))) << absent;
}

// The same five unsafe names stand in three places. In dir, on the way to the selection, and at
// the top, they give ten failures although none was selected. In elsewhere, which is not selected,
// the tree is not walked and they give no row.
TEST_F(RestoreRunTest, UnsafeNamesFailEvenWhenNotSelectedAndNothingLeavesTheTarget) {
    const std::string outside = folder / "outside";
    fs::create_directory(outside);
    std::vector<Entry> hostile = {
        file("..", {source.put("x")}, 1), file("/x", {source.put("x")}, 1),
        file(std::string_view("a\0b", 3), {source.put("x")}, 1), file("a/b", {source.put("x")}, 1),
        directory(".", source.tree({}))};
    auto unvisited = hostile;
    const auto inner = source.tree(hostile);
    const auto hidden = source.tree(unvisited);
    RestoreSelection selection;
    // This names dir/fine, which does not exist, so dir is made and stays empty. The entry called
    // fine at the top is a different path and is not restored.
    selection.add({"dir", "fine"});
    // Placed in front so that the rows from inside dir come before those of the top level, the
    // order the expected list is written in.
    hostile.insert(hostile.begin(), directory("dir", inner));
    hostile.push_back(directory("elsewhere", hidden));
    hostile.push_back(file("fine", {source.put("ok")}, 2));
    const auto result = restore(hostile, selection);

    const std::string nul("a\0b", 3);
    EXPECT_THAT(paths(result.failures), ElementsAre("dir/..", "dir//x", "dir/" + nul, "dir/a/b",
                                                    "dir/.", "..", "/x", nul, "a/b", "."));
    for (const auto& row : result.failures)
        EXPECT_EQ(row.reason, "that name is not safe to write to disk");
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(fs::is_empty(at("dir")));
    EXPECT_FALSE(exists(at("fine")));
}

// The name docs already leads out of the target when the run starts. The folder fails as a whole
// with a single row, the file below it gets none, and the walk goes on to the next entry at the
// top.
TEST_F(RestoreRunTest, APlantedSymlinkStopsTheRestoreOfWhatLiesBelowIt) {
    const std::string outside = folder / "outside";
    fs::create_directory(outside);
    fs::create_directories(target);
    fs::create_directory_symlink(outside, at("docs"));
    const auto result =
        restore({directory("docs", source.tree({file("secret", {source.put("s")}, 1)})),
                 file("ok", {source.put("o")}, 1)});

    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0].path, "docs");
    EXPECT_EQ(result.failures[0].reason,
              PathSafetyViolation::symlinkComponent("docs", 0).description());
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(contents(at("ok")), "o");
    EXPECT_FALSE(result.isComplete());
}

// Covers three ways to fail: a file whose first piece is good and second is not, a read-only file
// that still has to leave nothing behind, and a folder whose tree does not parse. File b shares
// the good piece with a and must not suffer from it.
TEST_F(RestoreRunTest, DamagedContentFailsExactlyTheFilesItReachesAndLeavesNothingAtTheirPaths) {
    const auto damaged = source.put("lost");
    const auto sharedGood = source.put("good");
    source.damage(damaged);
    // This blob is undamaged and can be read; its bytes just do not form a tree. The folder is
    // therefore made, and counted as restored, as well as being listed as failed.
    const auto brokenTree = source.put("not a tree");
    const auto result = restore({
        file("a", {sharedGood, damaged}, 8),
        file("b", {sharedGood}, 4),
        file("c", {damaged}, 4, 0444),
        directory("d", brokenTree, 0700),
    });

    EXPECT_THAT(paths(result.failures), ElementsAre("a", "c", "d"));
    EXPECT_EQ(result.failures[0].reason,
              "Something went wrong: The pack holding this data is damaged.");
    EXPECT_FALSE(result.isComplete());
    EXPECT_EQ(result.filesRestored, 1u);
    EXPECT_EQ(result.directoriesRestored, 1u);
    EXPECT_FALSE(exists(at("a")));
    EXPECT_FALSE(exists(at("c")));
    EXPECT_EQ(contents(at("b")), "good");
    // The recorded mode is 0700, so finding 0755 shows that the folder's metadata was not applied
    // after its children could not be read.
    EXPECT_EQ(statusOf(at("d")).st_mode & 07777, 0755u)
        << "a failed folder keeps the mode it was made with";
}

// Files are written on several threads, out of the walk's order; each must still end
// with its own content and metadata, and each folder's times must be set after the
// last of its children was written.
TEST_F(RestoreRunTest, FilesWrittenSideBySideEndWithTheirMetadataAndFoldersTimesComeAfterThem) {
    constexpr int folders = 5, filesPerFolder = 40;
    // Picked by f % 4, so neighbouring files differ and a mode applied to the wrong one shows. The
    // 0444 files also need their content written although they end up read-only.
    const std::uint32_t modes[] = {0600, 0644, 0755, 0444};
    std::vector<Entry> top;
    for (int d = 0; d < folders; ++d) {
        std::vector<Entry> children;
        for (int f = 0; f < filesPerFolder; ++f) {
            const std::string name = "f" + std::to_string(f);
            const std::string text = std::to_string(d) + "/" + name;
            // Every fifth file is of three pieces, written by the walk between small ones.
            Entry e = f % 5 == 0
                          ? file(name,
                                 {source.put(text + "-a"), source.put(std::string(70'000, 'm')),
                                  source.put(text + "-z")},
                                 text.size() * 2 + 4 + 70'000, modes[f % 4])
                          : file(name, {source.put(text)}, text.size(), modes[f % 4]);
            // Gives each of these files a time of its own: file 7 in folder 2 gets 1'500'002'007
            // seconds and 7 nanoseconds. As f stays below 1,000, no two folders overlap, so
            // metadata swapped between two files cannot go unnoticed.
            e.modificationTime = {1'500'000'000 + d * 1000 + f, static_cast<std::uint32_t>(f)};
            children.push_back(std::move(e));
        }
        // Holds 4,096 bytes of data and a hole over the rest of its 1 MiB, so a file with a hole
        // is written among the plain ones.
        Entry sparse = file("sparse", {source.put(std::string(4096, 's'))}, 1024 * 1024);
        sparse.sparseRanges = std::vector<TreeObject::SparseRange>{{4096, 1024 * 1024 - 4096}};
        children.push_back(sparse);
        Entry inner = directory("inner", source.tree({file("deep", {source.put("deep")}, 4)}));
        inner.modificationTime = {1'400'000'000 + d, 7};
        children.push_back(inner);
        Entry folderEntry = directory("d" + std::to_string(d), source.tree(children), 0705);
        // Lies in the past on purpose. Creating a child sets its folder's modification time to the
        // present, so this value survives only if it is applied after the last child was made.
        folderEntry.modificationTime = {1'300'000'000 + d, 11};
        top.push_back(std::move(folderEntry));
    }
    const auto result = restore(top);

    EXPECT_TRUE(result.isComplete());
    EXPECT_THAT(result.unpreserved, IsEmpty());
    // Each folder holds its 40 files, the sparse one and inner/deep, so 5 × 42 makes 210 files.
    // The folders are the five at the top and one inner in each, ten in all.
    EXPECT_EQ(result.filesRestored, static_cast<std::uint64_t>(folders * (filesPerFolder + 2)));
    EXPECT_EQ(result.directoriesRestored, static_cast<std::uint64_t>(folders * 2));
    for (int d = 0; d < folders; ++d) {
        const std::string folderPath = "d" + std::to_string(d);
        for (int f = 0; f < filesPerFolder; ++f) {
            const std::string name = folderPath + "/f" + std::to_string(f);
            const std::string text = std::to_string(d) + "/f" + std::to_string(f);
            const auto status = statusOf(at(name));
            EXPECT_EQ(contents(at(name)),
                      f % 5 == 0 ? text + "-a" + std::string(70'000, 'm') + text + "-z" : text)
                << name;
            EXPECT_EQ(status.st_mode & 07777, modes[f % 4]) << name;
            EXPECT_EQ(status.st_mtim.tv_sec, 1'500'000'000 + d * 1000 + f) << name;
            EXPECT_EQ(status.st_mtim.tv_nsec, f) << name;
        }
        EXPECT_EQ(statusOf(at(folderPath + "/sparse")).st_size, 1024 * 1024);
        EXPECT_LT(statusOf(at(folderPath + "/sparse")).st_blocks * 512, 512 * 1024);
        EXPECT_EQ(statusOf(at(folderPath + "/inner")).st_mtim.tv_sec, 1'400'000'000 + d);
        const auto folderStatus = statusOf(at(folderPath));
        EXPECT_EQ(folderStatus.st_mode & 07777, 0705u) << folderPath;
        EXPECT_EQ(folderStatus.st_mtim.tv_sec, 1'300'000'000 + d) << folderPath;
        EXPECT_EQ(folderStatus.st_mtim.tv_nsec, 11) << folderPath;
    }
}

// A file's failure met on the walk or on a writer fails that file alone, leaves nothing
// of it, lets its folder's times be set after it, and its row keeps the walk's order.
TEST_F(RestoreRunTest, AFailureOnTheWalkOrOnAWriterFailsOnlyItsFileInTheWalksOrder) {
    // Built from the violation itself, so the test does not repeat its wording. It names only the
    // last part, bad, while the row's path is the full x/bad.
    const std::string collision =
        PathSafetyViolation::targetAlreadyExists(SafeName(bytes("bad")).description())
            .description();
    const std::string damagedText = "Something went wrong: The pack holding this data is damaged.";
    // Each case varies two things: how many pieces the failing file has, which decides whether a
    // writer or the walk makes it, and whether it fails over a damaged piece or a taken name.
    struct Case {
        const char* name;
        int pieces;        // of the failing file
        int damagedPiece;  // -1 for none
        bool nameIsTaken;  // something is at its path already
        std::string reason;
    };
    const Case cases[] = {
        {"its only piece is damaged", 1, 0, false, damagedText},
        {"its last piece is damaged after the first were written", 3, 2, false, damagedText},
        {"its first piece is damaged", 3, 0, false, damagedText},
        {"its name is taken, met by the writer that makes it", 1, -1, true, collision},
        {"its name is taken, met by the walk that makes it", 3, -1, true, collision},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one target. Without this, the files of the case before would still be
        // there and every name would be taken.
        fs::remove_all(target);
        if (c.nameIsTaken) {
            // The folder x exists before the run here, which is no failure in itself: the run
            // restores into it, and only the file bad collides.
            fs::create_directories(at("x"));
            std::ofstream(at("x/bad")) << "planted";
        }
        std::vector<BlobID> pieces;
        for (int i = 0; i < c.pieces; ++i) {
            pieces.push_back(source.put(std::string(50'000, static_cast<char>('a' + i))));
            if (i == c.damagedPiece) source.damage(pieces.back());
        }
        std::vector<Entry> inFolder;
        // Forty good files on each side of the bad one keep other writes going around the failure,
        // so a fault that spread to a neighbour or stopped the walk would change the count.
        for (int i = 0; i < 40; ++i)
            inFolder.push_back(file("before" + std::to_string(i), {source.put("b")}, 1));
        inFolder.push_back(file("bad", pieces, 50'000u * static_cast<std::uint64_t>(c.pieces)));
        for (int i = 0; i < 40; ++i)
            inFolder.push_back(file("after" + std::to_string(i), {source.put("a")}, 1));
        const auto result =
            restore({directory("x", source.tree(inFolder)), file("late", {source.put("late")}, 4)});

        EXPECT_EQ(result.failures, (std::vector<Result::Failure>{{"x/bad", c.reason}}));
        // Forty before, forty after, and the file late at the top, which shows that the walk went
        // on past the folder with the failure.
        EXPECT_EQ(result.filesRestored, 81u);
        EXPECT_EQ(contents(at("x/before0")), "b");
        EXPECT_EQ(contents(at("x/after39")), "a");
        EXPECT_EQ(contents(at("late")), "late");
        if (c.nameIsTaken)
            EXPECT_EQ(contents(at("x/bad")), "planted") << "what was there is left alone";
        else
            EXPECT_FALSE(exists(at("x/bad")));
        EXPECT_EQ(statusOf(at("x")).st_mtim.tv_sec, 1'600'000'000)
            << "the folder's times were set after its failed file was removed";
    }
}

// Failures are spread over four folders and over both ways of writing, and the expected list is
// filled while the tree is built, so it has the order in which the walk meets the entries.
TEST_F(RestoreRunTest, RowsFromFilesWrittenSideBySideComeInTheWalksOrder) {
    const auto damaged = source.put("lost");
    source.damage(damaged);
    std::vector<Entry> top;
    std::vector<std::string> expected;
    for (int d = 0; d < 4; ++d) {
        std::vector<Entry> children;
        for (int f = 0; f < 30; ++f) {
            const std::string name = "f" + std::to_string(f);
            // A failure every seventh file, of one piece or of several.
            if ((d * 30 + f) % 7 == 3) {
                // Odd files get a single damaged piece, even ones a good piece followed by the
                // damaged one. In the first folder f3 fails as one piece and f10 as two, so rows
                // of both kinds must be merged into one order.
                children.push_back(f % 2 ? file(name, {damaged}, 4)
                                         : file(name, {source.put("ok"), damaged}, 6));
                expected.push_back("d" + std::to_string(d) + "/" + name);
            } else {
                children.push_back(file(name, {source.put(name)}, name.size()));
            }
        }
        top.push_back(directory("d" + std::to_string(d), source.tree(children)));
    }
    const auto result = restore(top);

    EXPECT_EQ(paths(result.failures), expected);
    // Of the numbers 0 to 119, those leaving 3 when divided by 7 are 3, 10 and so on up to 115: 17
    // failures, which leaves 103 files restored.
    EXPECT_EQ(result.filesRestored, 120u - expected.size());
}

// The first name is the UTF-8 form of the replacement character U+FFFD; the second is the lone
// byte 0xFF, which is shown as that same character. The row's text thus fits both files, and the
// removal must go by the raw bytes or it would delete the good one.
TEST_F(RestoreRunTest, RemovingAPartlyWrittenFileNeverTouchesASiblingWithTheSameDecodedName) {
    const auto damaged = source.put("lost");
    source.damage(damaged);
    const auto result =
        restore({file("\xEF\xBF\xBD", {source.put("keep me")}, 7), file("\xff", {damaged}, 4)});

    EXPECT_EQ(paths(result.failures), std::vector<std::string>{"\xEF\xBF\xBD"});
    EXPECT_EQ(contents(at("\xEF\xBF\xBD")), "keep me");
    EXPECT_FALSE(exists(at("\xff")));
}

// Both folders hold a link called l, so the two differ only in the raw bytes of the folder's name.
// A path rebuilt from the display text would lead to the wrong link.
TEST_F(RestoreRunTest, PutsALinksMetadataOnTheLinkEvenBelowANameThatIsNotUTF8) {
    // The sibling's name is what the other folder's name decodes to.
    Entry other = link("l", "other");
    // Differs from the default that the other link keeps, so each link's time tells whether it was
    // given its own or its namesake's.
    other.modificationTime = {1'700'000'000, 0};
    const auto result = restore({directory("\xEF\xBF\xBD", source.tree({other}), 0755),
                                 directory("\xff", source.tree({link("l", "target")}), 0755)});

    EXPECT_TRUE(result.isComplete());
    EXPECT_THAT(result.unpreserved, IsEmpty());
    EXPECT_EQ(statusOf(at("\xff/l")).st_mtim.tv_sec, 1'600'000'000);
    EXPECT_EQ(statusOf(at("\xff/l")).st_mtim.tv_nsec, 5000);
    EXPECT_EQ(statusOf(at("\xEF\xBF\xBD/l")).st_mtim.tv_sec, 1'700'000'000);
}

// Stored content holds only the bytes outside the holes. These files compare it with the recorded
// size less the holes, from too little to too much, and with no size recorded at all.
TEST_F(RestoreRunTest, LaysContentIntoTheRecordedShape) {
    // Eight bytes with a hole over the last four leave room for four, but five are stored. The
    // fifth has no place in the recorded shape, so the file fails and is not left behind cut
    // short.
    Entry tooMuch = file("too-much", {source.put(std::string(5, 'x'))}, 8);
    tooMuch.sparseRanges = std::vector<TreeObject::SparseRange>{{4, 4}};
    // The holes cover bytes 0–1 and 4–5, so ab lands at offset 2 and cd at offset 6. The first
    // blob has to be written after a hole and not at the start of the file.
    Entry exact = file("exact", {source.put("ab"), source.put("cd")}, 8);
    exact.sparseRanges = std::vector<TreeObject::SparseRange>{{0, 2}, {4, 2}};
    Entry noSize = file("no-size", {source.put("abc"), source.put("def")}, 0);
    noSize.size.reset();
    const auto result = restore({
        tooMuch,
        exact,
        noSize,
        file("short", {source.put("ab")}, 5),
        file("long", {source.put("abcdef")}, 3),
        file("none", {}, 3),
        file("read-only", {source.put("ro")}, 2, 0444),
    });

    // Content that does not reach the size less its holes was never stored: no zeros
    // stand in for it.
    const std::string notStored =
        "this file's content was not stored when the backup was made, so it was not put back";
    EXPECT_EQ(result.failures,
              (std::vector<Result::Failure>{
                  {"too-much", "the backup holds more content than this file's recorded shape"},
                  {"short", notStored},
                  {"none", notStored}}));
    EXPECT_FALSE(exists(at("too-much")));
    EXPECT_EQ(contents(at("exact")), std::string("\0\0ab\0\0cd", 8));
    EXPECT_EQ(contents(at("no-size")), "abcdef");
    EXPECT_FALSE(exists(at("short")));
    // Six bytes are stored against a recorded size of 3. With no holes to fit around, the surplus
    // is no failure and all the content is kept.
    EXPECT_EQ(contents(at("long")), "abcdef");
    EXPECT_FALSE(exists(at("none")));
    EXPECT_EQ(contents(at("read-only")), "ro");
    EXPECT_EQ(statusOf(at("read-only")).st_mode & 07777, 0444u);
}

// Restores a member whose own entry has no blobs while the one that has them is not selected. The
// content is found through the group, yet the unselected file is not made.
TEST_F(RestoreRunTest, HardLinkMembersFindTheirGroupsContentWithoutTheirAnchor) {
    Entry first = file("first", {source.put("shared")}, 6);
    first.hardlinkGroup = 1;
    Entry later = file("later", {}, 6);
    later.contentBlobs.reset();
    later.hardlinkGroup = 1;
    // The only member of group 2, and without blobs, so there is nowhere to take its content from.
    // It fails with a reason of its own and no empty file is made.
    Entry orphan = file("orphan", {}, 6);
    orphan.contentBlobs.reset();
    orphan.hardlinkGroup = 2;
    RestoreSelection selection;
    selection.add({"dir", "later"});
    selection.add({"orphan"});
    const auto result = restore(
        {directory("other", source.tree({first})), directory("dir", source.tree({later})), orphan},
        selection);

    EXPECT_EQ(contents(at("dir/later")), "shared");
    EXPECT_FALSE(exists(at("other/first")));
    // The member is written out as a file of its own: with the other name not restored there is
    // nothing to link to, so it counts as a file and not as a hard link.
    EXPECT_EQ(result.filesRestored, 1u);
    EXPECT_EQ(result.hardLinksRestored, 0u);
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0].path, "orphan");
    EXPECT_EQ(result.failures[0].reason, "the backup holds no content for this hard-linked file");
    EXPECT_FALSE(exists(at("orphan")));
}

// The second member has blobs of its own and is written as a file once the first has failed; the
// third has none and is linked to the second. Had the group stayed tied to the failed first file,
// the third would have nothing to link to.
TEST_F(RestoreRunTest, AFailedAnchorPassesTheGroupToTheNextMember) {
    const auto damaged = source.put("lost");
    source.damage(damaged);
    Entry first = file("first", {damaged}, 4);
    first.hardlinkGroup = 3;
    Entry second = file("second", {source.put("data")}, 4);
    second.hardlinkGroup = 3;
    Entry third = file("third", {}, 4);
    third.contentBlobs.reset();
    third.hardlinkGroup = 3;
    const auto result = restore({first, second, third});

    EXPECT_EQ(paths(result.failures), std::vector<std::string>{"first"});
    EXPECT_EQ(result.filesRestored, 1u);
    EXPECT_EQ(result.hardLinksRestored, 1u);
    EXPECT_EQ(statusOf(at("second")).st_ino, statusOf(at("third")).st_ino);
}

// Separates two outcomes: what the backup could not read or the restore does not recreate is
// skipped, while what should have been restored and could not be is a failure.
TEST_F(RestoreRunTest, RowsForWhatIsNotRecreated) {
    // The child tree is present and readable, but the folder's status decides: the folder is not
    // made, and the file inside it gets no row either.
    Entry unreadableDir = directory("gone", source.tree({file("inside", {source.put("i")}, 1)}));
    unreadableDir.status = TreeObject::Status::unreadable;
    Entry unreadableFile = file("unread", {}, 0);
    unreadableFile.status = TreeObject::Status::unreadable;
    // This status does not hold the file back. Its content is restored and it appears in neither
    // of the two lists.
    Entry unstable = file("unstable", {source.put("u")}, 1);
    unstable.status = TreeObject::Status::unstable;
    Entry noTarget = link("dangling", "");
    // Removes the target altogether, which is not the same as recording an empty one.
    noTarget.symlinkTarget.reset();
    fs::create_directories(target);
    std::ofstream(at("existing")) << "mine";
    const auto result =
        restore({unreadableDir, unreadableFile, unstable, noTarget,
                 file("existing", {source.put("theirs")}, 6), base("sock", Type::socket, 0),
                 base("tty", Type::characterDevice, 0), base("disk", Type::blockDevice, 0)});

    EXPECT_THAT(
        result.skipped,
        ElementsAre(
            Result::Skipped{"gone", "this folder could not be read when the backup was made"},
            Result::Skipped{"unread", "this file could not be read when the backup was made"},
            Result::Skipped{"sock", "this was a socket and was not recreated"},
            Result::Skipped{"tty", "this was a character device and was not recreated"},
            Result::Skipped{"disk", "this was a block device and was not recreated"}));
    EXPECT_THAT(
        result.failures,
        ElementsAre(
            Result::Failure{"dangling", "the backup has no target for this link"},
            Result::Failure{"existing",
                            PathSafetyViolation::targetAlreadyExists("existing").description()}));
    EXPECT_EQ(contents(at("existing")), "mine");
    EXPECT_EQ(contents(at("unstable")), "u");
    EXPECT_FALSE(exists(at("gone")));
}

// Two ways for a run to end with an exception and no Result. Bytes that are no tree are noticed
// before the restore folder is made, so not even its outer level exists. A root whose blob is
// damaged fails later, when the folder is already there but still empty.
TEST_F(RestoreRunTest, FailsAsAWholeOnlyWhenTheSnapshotCannotBeStarted) {
    source.setRootBytes({1, 2, 3});
    try {
        RestoreCoordinator().restore(snapshot, source, target, {});
        FAIL();
    } catch (const RestoreCoordinator::Error& error) {
        EXPECT_EQ(error.kind(), RestoreCoordinator::Error::Kind::snapshotHasNoRootTree);
    }
    EXPECT_FALSE(exists(folder / "restored"));

    const auto broken = source.put("lost");
    source.damage(broken);
    source.setRoot(broken);
    EXPECT_THROW(RestoreCoordinator().restore(snapshot, source, target, {}), std::runtime_error);
    EXPECT_TRUE(fs::is_empty(target));
}

// A restore folder that cannot be made ends the run with a sentence of the restore's
// own, not the library's message naming the whole path.
TEST_F(RestoreRunTest, ARestoreFolderThatCannotBeMadeIsSaidInTheRestoresOwnSentence) {
    source.setRoot(source.tree({}));
    // Seventeen names of 255 bytes: a path past the 4,096 bytes the system takes.
    testing::makeChain(folder.path(), 17, std::string(255, 'n'));
    // Each level adds a slash and 255 bytes, so 17 levels come to 4,352 bytes even before the
    // temporary folder's own path. Every single name stays within 255, so it is the total length
    // that is refused.
    std::string past = folder.path();
    for (int level = 0; level < 17; ++level)
        past += "/" + std::string(255, 'n');
    // A plain file where a folder is needed, so making anything below it fails with the system's
    // own error, whose text ends the second sentence.
    std::ofstream(folder / "a-file") << "not a folder";
    struct Case {
        std::string into;
        std::string sentence;
    };
    const Case cases[] = {
        {past + "/restored",
         "The chosen restore folder could not be made: its path is longer than this system "
         "takes (4,095 bytes, and 255 for each name). Choose a folder with a shorter path."},
        {folder / "a-file/restored",
         "The chosen restore folder could not be made: Not a directory."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        try {
            // Restores into the case's own folder, not the fixture's target. If it returned
            // normally, the failure would be recorded and the next case would still run.
            RestoreCoordinator().restore(snapshot, source, c.into, {});
            ADD_FAILURE() << "restored";
        } catch (const RestoreCoordinator::Error& error) {
            EXPECT_EQ(error.kind(), RestoreCoordinator::Error::Kind::restoreFolderNotMade);
            // sentence takes the exception that is being handled, so it has to be called inside
            // the catch block; outside it, current_exception would be null.
            EXPECT_EQ(RestoreCoordinator::sentence(std::current_exception()), c.sentence);
        }
    }
}

// Only partial and unpreserved outcomes become rows. The applied ones and the one that does not
// apply leave none, so just two rows come from the whole report.
TEST(RestoreCoordinatorRows, WordMetadataOutcomesAndDisplayPaths) {
    using namespace MetadataApply;
    Report report;
    for (auto attribute : allAttributes)
        report.outcomes.push_back({attribute, Outcome::applied()});
    // The positions follow the order of allAttributes: the expected rows show 1 to be the extended
    // attributes and 4 the creation time. A change to that order means changing these indexes too.
    report.outcomes[1].outcome = Outcome::partial("user.a");
    report.outcomes[4].outcome = Outcome::unpreserved("not supported");
    report.outcomes[5].outcome = Outcome::notApplicable();
    Result result;
    restore_detail::recordOutcomes(report, "a/b", result);
    EXPECT_THAT(
        result.unpreserved,
        ElementsAre(Result::Unpreserved{"a/b", "extendedAttributes", "partly applied: user.a"},
                    Result::Unpreserved{"a/b", "creationTime", "not supported"}));

    const RestorePath parent{SafeName(std::string_view("x")), SafeName(std::string_view("\xff"))};
    // Each part is decoded for display by itself: the byte 0xFF becomes U+FFFD while the slashes
    // and the plain names stay. With an empty parent, as below, no slash is put in front.
    EXPECT_EQ(restore_detail::display(parent, bytes("n")), "x/\xEF\xBF\xBD/n");
    EXPECT_EQ(restore_detail::display({}, bytes("n")), "n");
}

// Turns a stored entry back into the record that applying metadata works from. Fields the entry
// lacks either get a plain value, as the size and flags become 0, or stay unset, as the access
// time does.
TEST(RestoreCoordinatorRows, RebuildTheRecordMetadataApplyNeeds) {
    Entry e = base("f", Type::characterDevice, 0640);
    e.hardlinkGroup = 4;
    e.extendedAttributes =
        std::vector<TreeObject::ExtendedAttribute>{{bytes("user.k"), bytes("v")}};
    e.sparseRanges = std::vector<TreeObject::SparseRange>{{1, 2}};
    e.birthTime = TreeObject::Timestamp{5, 6};
    const auto m = restore_detail::metadata(e);
    EXPECT_EQ(m.fileType, FileMetadata::FileType::characterDevice);
    EXPECT_EQ(m.mode, 0640u);
    EXPECT_EQ(m.size, 0u);
    EXPECT_EQ(m.bsdFlags, 0u);
    // The entry records a group, not a count. Being in a group gives 2, enough to mark the file as
    // hard-linked, though the group may be larger; an entry without one gets 1.
    EXPECT_EQ(m.linkCount, 2u);
    EXPECT_EQ(m.birthTime, (FileMetadata::Timestamp{5, 6}));
    EXPECT_FALSE(m.accessTime);
    // The attribute's name changes from bytes to a string while its value stays as bytes.
    EXPECT_EQ(m.extendedAttributes,
              (std::vector<FileMetadata::ExtendedAttribute>{{"user.k", bytes("v")}}));
    EXPECT_EQ(m.sparseRanges, (std::vector<FileMetadata::SparseRange>{{1, 2}}));
    EXPECT_EQ(restore_detail::metadata(base("d", Type::directory, 0)).linkCount, 1u);
    // An entry that never recorded its holes must stay that way and not turn into one recorded as
    // having none.
    EXPECT_FALSE(restore_detail::metadata(base("d", Type::directory, 0)).sparseRanges);
}

}  // namespace
}  // namespace tandrel::restoreCoordinatorTests
