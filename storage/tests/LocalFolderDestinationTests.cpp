/*
 * Exercises LocalFolderDestination on a real folder, comparing what it reports with what the file
 * system holds. The LocalFolder fixture gives each test a root that does not exist yet, and make()
 * builds a destination on it, by default preparing the root and its "tmp". Writers gather their
 * bytes in "tmp", and a file appears under its own path only at commit, so many tests end by
 * checking that "tmp" is empty. Failures are caught by destinationErrorOf and compared as values,
 * including the system's own error text.
 */
#include "platform/testing/BuildPaths.hpp"
#include "platform/testing/DeepTrees.hpp"
#include "platform/testing/ScopedUmask.hpp"
#include "platform/testing/ShellWord.hpp"
#include "platform/testing/TemporaryFolder.hpp"
#include "storage/ForwardingDestination.hpp"
#include "storage/LocalFolderDestination.hpp"
#include "storage/tests/StorageTestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>

namespace tandrel::localFolderDestinationTests {
namespace {

using testing::bytesOf;
using testing::namesIn;
using testing::readFile;
using testing::repoPath;
using testing::writeFile;
using Preparation = LocalFolderDestination::Preparation;
using Step = LocalFolderDestination::WriteInterruption::Step;
using Kind = DestinationError::Kind;

// Runs the call and hands back the DestinationError it threw, so a test can compare the whole
// error. An exception of another type passes through and fails the test by itself.
template <class Call>
DestinationError destinationErrorOf(Call&& call) {
    try {
        call();
    } catch (const DestinationError& error) {
        return error;
    }
    // FAIL() cannot be used in a function that returns a value, so the failure is recorded and a
    // placeholder error is returned for the caller to compare.
    ADD_FAILURE() << "no DestinationError was thrown";
    return DestinationError::interrupted();
}

// Keeps the permission bits together with set-user-ID, set-group-ID and sticky, and drops the file
// type. If stat fails, the zeroed struct makes the answer 0 beside the recorded failure.
mode_t permissionsOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class LocalFolder : public ::testing::Test {
protected:
    // Folder and file modes are asked for through the process's mask.
    const testing::ScopedUmask mask{022};

    // Each call builds a new destination on the same root with the same id, and so runs the
    // preparation again. Tests use this to reopen a folder whose contents they have changed, and
    // errors that name the id stay comparable between objects.
    std::unique_ptr<LocalFolderDestination> make(
        Preparation preparation = Preparation::preparing,
        std::optional<LocalFolderDestination::WriteInterruption> interruption = std::nullopt) {
        return std::make_unique<LocalFolderDestination>(id, DestinationKind::localFolder(), root,
                                                        std::move(interruption), preparation);
    }
    // Takes the base type, so it can write through any destination, wrapped or not.
    void commitFile(Destination& destination, const RepoPath& path, const std::string& content) {
        auto writer = destination.openWrite(path);
        writer->write(bytesOf(content));
        writer->commit();
    }

    TemporaryFolder folder;
    // None of the three levels exists at first, so preparing has to make the parents as well, and
    // a test can see that reading only made nothing.
    std::string root = folder / "outer/inner/repo";
    DestinationID id{UUID::random()};
};

// What is seen of an entry without reading it tells a file from a folder and changes
// with any rewrite; setting aside moves a file or a whole folder in one step, never onto
// something already there, and tells a missing entry apart.
TEST_F(LocalFolder, LooksAtAndSetsAsideWhatStandsAtAPath) {
    auto destination = make();
    const RepoPath lock = repoPath({"writing.lock"});
    const RepoPath aside = repoPath({"writing.lock.aside"});
    // A missing entry is an empty answer, not an error.
    EXPECT_FALSE(destination->look(lock));

    commitFile(*destination, lock, "first");
    const std::optional<EntryLook> first = destination->look(lock);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, EntryLook::Kind::file);
    EXPECT_EQ(first->size, 5);
    EXPECT_EQ(destination->look(lock), first);
    // The same length, written again: another mark.
    commitFile(*destination, lock, "other");
    // "first" and "other" are both five bytes long, so the size cannot tell them apart and the
    // mark has to.
    EXPECT_NE(destination->look(lock)->mark, first->mark);

    // Never onto something already there: both stay as they were.
    commitFile(*destination, aside, "kept");
    // A plain rename would silently replace the file at the new name; setting aside must fail
    // instead.
    EXPECT_EQ(destinationErrorOf([&] { destination->setAside(lock, aside); }).kind(),
              Kind::ioFailed);
    EXPECT_EQ(readFile(root + "/writing.lock"), "other");
    EXPECT_EQ(readFile(root + "/writing.lock.aside"), "kept");
    // Frees the name, since the next move would otherwise be refused for the same reason.
    destination->remove(aside);

    // A file, then a folder with what it holds.
    destination->setAside(lock, aside);
    EXPECT_FALSE(destination->look(lock));
    EXPECT_EQ(readFile(root + "/writing.lock.aside"), "other");
    destination->remove(aside);
    std::filesystem::create_directories(root + "/writing.lock/deeper");
    writeFile(root + "/writing.lock/deeper/inside", "whole");
    EXPECT_EQ(destination->look(lock)->kind, EntryLook::Kind::folder);
    destination->setAside(lock, aside);
    EXPECT_EQ(readFile(root + "/writing.lock.aside/deeper/inside"), "whole");
    // The folder has just been moved away, so the source is missing while the target is taken; the
    // missing source is what gets reported.
    EXPECT_EQ(destinationErrorOf([&] { destination->setAside(lock, aside); }).kind(),
              Kind::notFound);
}

// A place that another writer changes around a setting aside: `before` runs just before
// the first move, `after` just after it.
struct ChangedAroundTheMove final : ForwardingDestination {
    using ForwardingDestination::ForwardingDestination;
    std::function<void()> before;
    std::function<void()> after;
    void setAside(const RepoPath& from, const RepoPath& to) override {
        // The hook is emptied before it runs, so it acts around the first move alone. A further
        // setAside, such as the one that puts an entry back, runs plain.
        if (const auto run = std::exchange(before, nullptr)) run();
        ForwardingDestination::setAside(from, to);
        if (const auto run = std::exchange(after, nullptr)) run();
    }
    // As a storage that checks what it moved only once moved.
    SetAsideAsLooked setAsideAsLooked(const RepoPath& from, const RepoPath& to,
                                      const EntryLook& looked) override {
        // Naming the base class skips ForwardingDestination's own version, so the moves come
        // through the setAside above, where the hooks run.
        return Destination::setAsideAsLooked(from, to, looked);
    }
};

// Only what a look showed is set aside: an entry written since stays where it is, and
// one that was moved all the same goes back, replacing nothing; where something new
// stands in its place by then, it stays aside and that is said.
TEST_F(LocalFolder, SetsAsideOnlyWhatItLookedAt) {
    // Held by a shared pointer because the wrapper below shares the destination with the test.
    const std::shared_ptr<Destination> destination = make();
    const RepoPath lock = repoPath({"writing.lock"});
    const RepoPath aside = repoPath({"writing.lock.aside"});
    commitFile(*destination, lock, "first");
    const EntryLook first = *destination->look(lock);
    EXPECT_FALSE(first.identity.empty());
    commitFile(*destination, lock, "other");
    // The lock was rewritten after `first` was taken, so the look no longer fits and nothing
    // moves.
    EXPECT_EQ(destination->setAsideAsLooked(lock, aside, first), SetAsideAsLooked::leftInPlace);
    EXPECT_EQ(readFile(root + "/writing.lock"), "other");
    EXPECT_FALSE(destination->look(aside));
    EXPECT_EQ(destination->setAsideAsLooked(lock, aside, *destination->look(lock)),
              SetAsideAsLooked::moved);
    EXPECT_EQ(readFile(root + "/writing.lock.aside"), "other");
    destination->remove(aside);

    ChangedAroundTheMove changing(destination);
    commitFile(*destination, lock, "looked at");
    const EntryLook looked = *destination->look(lock);
    // The entry changes after the look and before the move, so "written since" is what gets moved.
    // `after` then puts "newest" in its place, which blocks the way back, and the moved entry
    // stays aside.
    changing.before = [&] { commitFile(*destination, lock, "written since"); };
    changing.after = [&] { commitFile(*destination, lock, "newest"); };
    EXPECT_EQ(changing.setAsideAsLooked(lock, aside, looked), SetAsideAsLooked::keptAside);
    EXPECT_EQ(readFile(root + "/writing.lock"), "newest");
    EXPECT_EQ(readFile(root + "/writing.lock.aside"), "written since");
    destination->remove(aside);

    // Only `before` is set this time. The wrong entry is moved, found not to match the look, and
    // returned to its still empty place.
    changing.before = [&] { commitFile(*destination, lock, "written since"); };
    EXPECT_EQ(changing.setAsideAsLooked(lock, aside, looked), SetAsideAsLooked::leftInPlace);
    EXPECT_EQ(readFile(root + "/writing.lock"), "written since");
    EXPECT_FALSE(destination->look(aside));
}

TEST_F(LocalFolder, PreparingMakesTheRootAndClearsOnlyOurStagingFilesFromTmp) {
    // The result is dropped at once: preparing happens while the destination is constructed.
    make();
    // Folders on the way to the root get 0755, which is 0777 less the mask 022; "tmp" is closed to
    // other accounts.
    EXPECT_EQ(permissionsOf(folder / "outer"), 0755u);
    EXPECT_EQ(permissionsOf(root), 0755u);
    EXPECT_EQ(permissionsOf(root + "/tmp"), 0700u);
    // The two shapes of name that count as staging files: a UUID in upper case, and one behind the
    // prefix "capability-probe-".
    const std::vector<std::string> staging = {
        "6F1C9A2E-0000-4000-8000-000000000000",
        "capability-probe-0A6F54D2-1B3C-4D5E-8F90-A1B2C3D4E5F6"};
    // The user's own files: other names, a UUID in lower case, a folder.
    const std::vector<std::string> theirs = {"6f1c9a2e-0000-4000-8000-000000000000", "folder",
                                             "leftover", "notes.txt"};
    // Run just once. The first make() after it must leave all of these entries, so the second one,
    // with the marker in place, meets the same set.
    const auto plant = [&] {
        for (const auto& name : staging)
            writeFile(root + "/tmp/" + name, "partial");
        for (const auto& name : theirs)
            if (name != "folder") writeFile(root + "/tmp/" + name, "mine");
        std::filesystem::create_directories(root + "/tmp/folder");
    };
    // A folder that holds no repository keeps everything in its tmp.
    plant();
    make();
    std::vector<std::string> everything = staging;
    everything.insert(everything.end(), theirs.begin(), theirs.end());
    // The lists are compared element by element, so the expected names are put in order first.
    std::sort(everything.begin(), everything.end());
    EXPECT_EQ(namesIn(root + "/tmp"), everything);
    // In a repository's folder only our staging files go.
    writeFile(root + "/" + std::string(LocalFolderDestination::repositoryMarker), "{}");
    make();
    EXPECT_EQ(namesIn(root + "/tmp"), theirs);
}

TEST_F(LocalFolder, PreparingFailsWhereAFileStandsForTheRootOrTmp) {
    // The parents are made by hand so that only the last part of the root is wrong.
    std::filesystem::create_directories(folder / "outer/inner");
    writeFile(root, "not a folder");
    const DestinationError onRoot = destinationErrorOf([&] { make(); });
    EXPECT_EQ(onRoot,
              DestinationError::unavailable(id, Availability::unreachable(std::strerror(ENOTDIR))));
    std::filesystem::remove(root);
    std::filesystem::create_directory(root);
    writeFile(root + "/tmp", "not a folder");
    // A file in place of "tmp" gives the very same error as one in place of the root.
    EXPECT_EQ(destinationErrorOf([&] { make(); }), onRoot);
}

TEST_F(LocalFolder, ReadingOnlyTouchesNothing) {
    auto destination = make(Preparation::readingOnly);
    EXPECT_FALSE(std::filesystem::exists(folder / "outer"));
    // The answer names only the last part of the root path.
    EXPECT_EQ(destination->availability(), Availability::notMounted("repo"));
    // With no root, questions about entries answer "absent" or an empty list, but capabilities
    // cannot be found out and that is an error.
    EXPECT_FALSE(destination->exists(repoPath({"config"})));
    EXPECT_EQ(destination->list(RepoPath()), std::vector<RepoPath>{});
    EXPECT_EQ(destinationErrorOf([&] { destination->capabilities(); }).kind(), Kind::unavailable);
    make();
    // The same reading-only object sees the root that another one has just made, so availability
    // is asked afresh and not remembered.
    EXPECT_EQ(destination->availability(), Availability::available());
}

TEST_F(LocalFolder, WithoutPermission) {
    // Asked in a process of its own, which gives up the superuser's rights first.
    make();
    // Other accounts may pass through the two upper folders but not through "inner", so the
    // refusal comes from the folder right above the root and not earlier.
    std::filesystem::permissions(folder.path(), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    std::filesystem::permissions(folder / "outer", std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    std::filesystem::permissions(folder / "outer/inner", std::filesystem::perms::none);
    // Both words are quoted for the shell, since popen hands the command line to one and the paths
    // may hold characters it would interpret.
    FILE* pipe = ::popen((tandrel::testing::shellWord(TANDREL_TEST_WRITER) + " unpermitted " +
                          tandrel::testing::shellWord(root))
                             .c_str(),
                         "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        output += buffer;
    // pclose gives the wait status, which is 0 only if the helper exited normally with code 0.
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(output,
              "permissionRequired\n"
              "permissionDenied(\"x\")\n"
              "permissionDenied(\"x\")\n");
    // Gives the rights back, because without them the temporary folder could not be cleared by an
    // ordinary user.
    std::filesystem::permissions(folder / "outer/inner", std::filesystem::perms::owner_all);
}

TEST_F(LocalFolder, CapabilitiesAreProbedOnceAndLeaveNoTrace) {
    auto destination = make();
    const DestinationCapabilities found = destination->capabilities();
    EXPECT_TRUE(found.atomicRename);
    EXPECT_TRUE(found.durableFsync);
    EXPECT_TRUE(found.randomAccessRead);
    EXPECT_TRUE(found.remoteVerification);
    EXPECT_TRUE(found.reportsFreeSpace);
    EXPECT_FALSE(found.evictsLocalCopies);
    // The expected limit is asked of the same folder, so the test does not depend on one file
    // system's number.
    EXPECT_EQ(found.maxPathLength, ::pathconf(root.c_str(), _PC_PATH_MAX));
    EXPECT_TRUE(found.caseSensitive);  // the test folders live on a case-sensitive volume
    EXPECT_EQ(namesIn(root), std::vector<std::string>{"tmp"});
    EXPECT_EQ(namesIn(root + "/tmp"), std::vector<std::string>{});
    // Once cached, the storage is not asked again.
    std::filesystem::remove(root + "/tmp");
    // A new probe would need "tmp", which is gone by now, so an equal answer shows that the first
    // one was kept.
    EXPECT_EQ(destination->capabilities(), found);
    EXPECT_TRUE(destination->freeSpace().has_value());
}

TEST_F(LocalFolder, ExistsAndSize) {
    auto destination = make();
    writeFile(root + "/file", "12345");
    std::filesystem::create_directory(root + "/folder");
    EXPECT_TRUE(destination->exists(repoPath({"file"})));
    EXPECT_EQ(destination->size(repoPath({"file"})), 5);
    EXPECT_TRUE(destination->exists(repoPath({"folder"})));
    // A folder has some size, but how much depends on the file system, so only its presence is
    // checked.
    EXPECT_TRUE(destination->size(repoPath({"folder"})).has_value());
    // The empty path stands for the root itself.
    EXPECT_TRUE(destination->exists(RepoPath()));
    // "file/below" has a file where a folder would have to be. The system reports that differently
    // from a missing name, yet both count as absent.
    for (const RepoPath& absent :
         {repoPath({"missing"}), repoPath({"file", "below"}), repoPath({"missing", "deeper"})}) {
        EXPECT_FALSE(destination->exists(absent)) << absent;
        EXPECT_EQ(destination->size(absent), std::nullopt) << absent;
    }
}

TEST_F(LocalFolder, Reads) {
    auto destination = make();
    writeFile(root + "/file", "0123456789abcdef");
    writeFile(root + "/empty", "");
    const RepoPath file = repoPath({"file"});
    EXPECT_EQ(destination->read(file, std::nullopt), bytesOf("0123456789abcdef"));
    // Ranges leave out their upper bound: 3..<7 is four bytes, "3456".
    EXPECT_EQ(destination->read(file, ByteRange{3, 7}), bytesOf("3456"));
    EXPECT_EQ(destination->read(file, ByteRange{10, 10}), bytesOf(""));
    EXPECT_EQ(destination->read(file, ByteRange{0, 16}), bytesOf("0123456789abcdef"));
    EXPECT_EQ(destination->read(repoPath({"empty"}), std::nullopt), bytesOf(""));

    struct Failure {
        RepoPath path;
        std::optional<ByteRange> range;
        DestinationError error;
    };
    // An empty range does not hide a missing file. A short read reports bytes wanted and bytes
    // found: of the 16 in the file, 12..<20 wants 8 and gets 4, while 30..<40 wants 10 and gets
    // none. Reversed or negative ranges are refused with the range in the message.
    const Failure failures[] = {
        {repoPath({"missing"}), ByteRange{10, 10},
         DestinationError::notFound(repoPath({"missing"}))},
        {repoPath({"missing"}), std::nullopt, DestinationError::notFound(repoPath({"missing"}))},
        {file, ByteRange{12, 20}, DestinationError::shortRead(file, 8, 4)},
        {file, ByteRange{30, 40}, DestinationError::shortRead(file, 10, 0)},
        // A claimed length far beyond the file allocates no more than the file holds.
        {file, ByteRange{0, std::int64_t{1} << 40},
         DestinationError::shortRead(file, std::int64_t{1} << 40, 16)},
        {file, ByteRange{5, 2}, DestinationError::ioFailed(file, "invalid range 5..<2")},
        {file, ByteRange{-1, 2}, DestinationError::ioFailed(file, "invalid range -1..<2")},
        {repoPath({"tmp"}), std::nullopt,
         DestinationError::ioFailed(repoPath({"tmp"}), std::strerror(EISDIR))},
    };
    for (const Failure& failure : failures) {
        EXPECT_EQ(destinationErrorOf([&] { destination->read(failure.path, failure.range); }),
                  failure.error);
    }
}

// A process that may open no more files says so, with the limit it met: nothing about it
// points at the drive, for a read and for a write alike.
TEST_F(LocalFolder, AWantOfOpenFilesIsTheComputersNotTheDrives) {
    auto destination = make();
    writeFile(root + "/file", "content");
    const RepoPath file = repoPath({"file"});
    const RepoPath written = repoPath({"written"});
    std::vector<int> taken;
    // Placeholders made before descriptors run out; the real errors are copied in and compared
    // only after the limit has been lifted.
    DestinationError reading = DestinationError::interrupted();
    DestinationError writing = DestinationError::interrupted();
    {
        const testing::ScopedOpenFilesLimit limit(256);
        // Copies of descriptor 0 use up every free one until dup fails, which makes the next open
        // fail with EMFILE.
        for (int descriptor = ::dup(0); descriptor >= 0; descriptor = ::dup(0))
            taken.push_back(descriptor);
        reading = destinationErrorOf([&] { destination->read(file, std::nullopt); });
        // Nothing but the destination's own calls while no descriptor is free: the
        // sanitizers' checks of a type not met before would need one themselves.
        writing = destinationErrorOf([&] { destination->openWrite(written); });
        // Closed while still inside the block, so the comparisons below run with descriptors to
        // spare.
        for (const int descriptor : taken)
            ::close(descriptor);
    }
    const std::string tooMany = std::strerror(EMFILE);
    EXPECT_EQ(reading, DestinationError::outOfResources(file, tooMany, 256));
    EXPECT_EQ(writing.kind(), Kind::outOfResources) << writing.description();
    EXPECT_EQ(writing.underlying(), tooMany);
    EXPECT_EQ(writing.limit(), 256);
    // Nothing was lost: the file is read once descriptors are free again.
    EXPECT_EQ(destination->read(file, std::nullopt), bytesOf("content"));
}

// One buffer read into again and again holds exactly the last range read, whatever
// it held before: longer, shorter, empty, or left by a failed read.
TEST_F(LocalFolder, ReadingIntoAReusedBufferHoldsExactlyTheLastRange) {
    auto destination = make();
    writeFile(root + "/file", "0123456789abcdef");
    const RepoPath file = repoPath({"file"});
    // Longer than any of the reads, so a tail left over from before would show in the comparison.
    std::vector<std::uint8_t> buffer = bytesOf("leftover bytes from before, longer than any read");
    // The lengths go 16, 4, 0, 8 and 1, so the buffer has to shrink, empty and grow again.
    const std::pair<ByteRange, std::string> reads[] = {
        {{0, 16}, "0123456789abcdef"}, {{3, 7}, "3456"}, {{10, 10}, ""},
        {{8, 16}, "89abcdef"},         {{15, 16}, "f"},
    };
    for (const auto& [range, expected] : reads) {
        destination->readInto(file, range, buffer);
        EXPECT_EQ(buffer, bytesOf(expected)) << range.lowerBound << ".." << range.upperBound;
    }
    // What the failed read leaves in the buffer is not fixed; only the next good read has to be
    // exact.
    EXPECT_THROW(destination->readInto(file, ByteRange{12, 20}, buffer), DestinationError);
    destination->readInto(file, ByteRange{1, 3}, buffer);
    EXPECT_EQ(buffer, bytesOf("12"));
}

// Counts the entries of /proc/self/fd, which Linux keeps for each open descriptor. The descriptor
// used for the listing is counted too, but equally in every call, so differences between two
// counts hold.
std::size_t openDescriptors() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator{}));
}

// Reads by range keep a few packs open for the next read, and still see a pack
// replaced, cut short, removed or turned into a link under the same name.
TEST_F(LocalFolder, RangeReadsHoldFewPacksOpenAndNeverReadAReplacedOne) {
    // Taken before the destination exists, so whatever it holds open appears as the difference.
    const std::size_t before = openDescriptors();
    auto destination = make();
    std::filesystem::create_directories(root + "/packs/ab");
    const auto pack = [](int i) { return repoPath({"packs", "ab", "p" + std::to_string(i)}); };
    const auto packFile = [&](int i) { return root + "/packs/ab/p" + std::to_string(i); };
    for (int i = 0; i < 20; ++i)
        writeFile(packFile(i), "pack " + std::to_string(i) + " bytes");
    // The range 5..<7 falls on the pack's number: "7 " from "pack 7 bytes" and "12" from "pack 12
    // bytes". The second round reads again both packs that are still held and packs that were let
    // go, and a mix-up would give another number.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(destination->read(pack(i), ByteRange{5, 7}),
                      bytesOf(std::to_string(i).substr(0, 2) + (i < 10 ? " " : "")));
    // Twenty packs were read, so holding every one of them would go past this bound.
    EXPECT_LE(openDescriptors(), before + 16);

    // Each case reads the pack once (so it is held), changes it, and reads again.
    writeFile(root + "/elsewhere", "outside the repository");
    struct Case {
        int pack;
        std::function<void()> change;
        std::optional<std::vector<std::uint8_t>> bytes;  // nothing: the read fails
    };
    // In the new contents of packs 1 and 2, both beginning "renamed over", the range 3..<9 is
    // "amed o"; the old contents would give "k 1 by" or "k 2 by".
    const Case cases[] = {
        {1, [&] { commitFile(*destination, pack(1), "renamed over by a writer"); },
         bytesOf("amed o")},
        {2,
         [&] {
             writeFile(root + "/packs/ab/new", "renamed over from outside");
             // This change goes past the destination, which therefore has to notice by itself that
             // the name now leads to another file.
             std::filesystem::rename(root + "/packs/ab/new", packFile(2));
         },
         bytesOf("amed o")},
        {3, [&] { destination->remove(pack(3)); }, std::nullopt},
        {4, [&] { std::filesystem::remove(packFile(4)); }, std::nullopt},
        {5,
         [&] {
             std::filesystem::remove(packFile(5));
             // The link's target is long enough for the range, so the read can fail only because
             // links are refused.
             std::filesystem::create_symlink(root + "/elsewhere", packFile(5));
         },
         std::nullopt},
        {6, [&] { std::filesystem::resize_file(packFile(6), 6); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pack);
        // This first read is what gets the pack held open; without it the change would be met by a
        // fresh open.
        ASSERT_EQ(destination->read(pack(c.pack), ByteRange{3, 9}).size(), 6u);
        c.change();
        if (c.bytes)
            EXPECT_EQ(destination->read(pack(c.pack), ByteRange{3, 9}), *c.bytes);
        else
            EXPECT_THROW(destination->read(pack(c.pack), ByteRange{3, 9}), DestinationError);
    }
    // Letting the destination go must close every pack it still held.
    destination.reset();
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(LocalFolder, ReadsRefuseAPipeWithoutWaitingOnIt) {
    auto destination = make();
    // Nobody writes to this pipe, so an ordinary blocking open for reading would never return and
    // the test would hang.
    ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0600), 0);
    EXPECT_EQ(destinationErrorOf([&] { destination->read(repoPath({"pipe"}), std::nullopt); }),
              DestinationError::ioFailed(repoPath({"pipe"}), "not a regular file"));
}

TEST_F(LocalFolder, Lists) {
    auto destination = make();
    std::filesystem::create_directories(root + "/packs/ab/deeper");
    writeFile(root + "/packs/ab/one.pack", "1");
    writeFile(root + "/packs/top", "2");
    // Only direct children are listed, files and folders alike, each with its full path from the
    // root.
    auto entries = destination->list(repoPath({"packs", "ab"}));
    // The file system gives no fixed order, so the entries are sorted before they are compared.
    std::sort(entries.begin(), entries.end(), [](const RepoPath& a, const RepoPath& b) {
        return a.description() < b.description();
    });
    EXPECT_EQ(entries, (std::vector<RepoPath>{repoPath({"packs", "ab", "deeper"}),
                                              repoPath({"packs", "ab", "one.pack"})}));
    // A missing folder lists as empty, but a file in place of a folder is an error.
    EXPECT_EQ(destination->list(repoPath({"missing"})), std::vector<RepoPath>{});
    EXPECT_EQ(destinationErrorOf([&] {
                  destination->list(repoPath({"packs", "top"}));
              }),
              DestinationError::ioFailed(repoPath({"packs", "top"}), std::strerror(ENOTDIR)));
}

TEST_F(LocalFolder, Removes) {
    auto destination = make();
    writeFile(root + "/file", "x");
    std::filesystem::create_directories(root + "/empty");
    std::filesystem::create_directories(root + "/full/inside");
    // Removing what is not there succeeds, even when the parent folder is missing too.
    destination->remove(repoPath({"missing"}));
    destination->remove(repoPath({"missing", "deeper"}));
    destination->remove(repoPath({"file"}));
    destination->remove(repoPath({"empty"}));
    EXPECT_EQ(namesIn(root), (std::vector<std::string>{"full", "tmp"}));
    // An empty folder can be removed, but one with contents is refused, so remove never takes a
    // whole tree with it.
    EXPECT_EQ(destinationErrorOf([&] { destination->remove(repoPath({"full"})); }),
              DestinationError::ioFailed(repoPath({"full"}), std::strerror(ENOTEMPTY)));
}

TEST_F(LocalFolder, WriterMakesTheFileAppearOnlyAtCommit) {
    auto destination = make();
    const RepoPath path = repoPath({"packs", "ab", "abcd.pack"});
    auto writer = destination->openWrite(path);
    writer->write(bytesOf("hello "));
    // An empty write is allowed between two others and adds nothing.
    writer->write({});
    writer->write(bytesOf("world"));
    EXPECT_FALSE(destination->exists(path));
    // All the pieces go into one staging file, private from the start, while the final path does
    // not exist yet.
    EXPECT_EQ(namesIn(root + "/tmp").size(), 1u);
    EXPECT_EQ(permissionsOf(root + "/tmp/" + namesIn(root + "/tmp").front()), 0600u);
    writer->commit();
    EXPECT_EQ(readFile(root + "/packs/ab/abcd.pack"), "hello world");
    EXPECT_EQ(permissionsOf(root + "/packs/ab"), 0700u);
    EXPECT_EQ(permissionsOf(root + "/packs/ab/abcd.pack"), 0600u);
    EXPECT_EQ(namesIn(root + "/tmp"), std::vector<std::string>{});
}

// Other accounts that reach the root read the read-me and the format's description and
// nothing else: not the backup's contents, nor the names, sizes and times below it. A
// backup made with open folders keeps working, and its read-me opens up when rewritten.
TEST_F(LocalFolder, OnlyTheFilesForWhoeverHoldsTheDriveAreOpenToOtherAccounts) {
    auto destination = make();
    // The mode follows from the name: the two descriptive files are readable by all accounts, and
    // "config" stands for the rest.
    for (const auto& [name, mode] :
         {std::pair{"Read Me First.txt", 0644u}, std::pair{"Repository Format.md", 0644u},
          std::pair{"config", 0600u}}) {
        SCOPED_TRACE(name);
        commitFile(*destination, repoPath({name}), "text");
        EXPECT_EQ(permissionsOf(root + "/" + name), mode);
    }
    // Only at the root: a file of the same name further down is the backup's own.
    auto staged = destination->openStaging();
    staged->write(bytesOf("inner"));
    // The folder "keys" does not exist yet; commitAs makes it, closed to others.
    staged->commitAs(repoPath({"keys", "Read Me First.txt"}));
    EXPECT_EQ(permissionsOf(root + "/keys"), 0700u);
    EXPECT_EQ(permissionsOf(root + "/keys/Read Me First.txt"), 0600u);

    // As an older version left it: open folders, a private read-me.
    std::filesystem::create_directories(root + "/snapshots");
    ::chmod((root + "/snapshots").c_str(), 0755);
    writeFile(root + "/snapshots/older", "kept");
    ::chmod((root + "/Read Me First.txt").c_str(), 0600);
    EXPECT_EQ(destination->read(repoPath({"snapshots", "older"}), std::nullopt), bytesOf("kept"));
    // An open folder left from before takes new files as it is, without its mode being changed
    // first.
    commitFile(*destination, repoPath({"snapshots", "newer"}), "new");
    EXPECT_EQ(readFile(root + "/snapshots/newer"), "new");
    // Committing puts a new file in place of the old one, so the mode comes from the name and not
    // from the 0600 set above.
    commitFile(*destination, repoPath({"Read Me First.txt"}), "again");
    EXPECT_EQ(permissionsOf(root + "/Read Me First.txt"), 0644u);
}

TEST_F(LocalFolder, LongWritesArriveWholeAndInOrder) {
    // Long writes go to the disk in pieces: a small write, one of several pieces with
    // an odd tail, and a second one after it must land at their own offsets.
    auto destination = make();
    const RepoPath path = repoPath({"packs", "cd", "cdef.pack"});
    std::vector<std::uint8_t> expected;
    auto writer = destination->openWrite(path);
    // The second write starts at offset 3 and the third at 17 MiB + 8, so neither long write
    // begins on a round boundary.
    for (const std::size_t length :
         {std::size_t{3}, std::size_t{17} * 1024 * 1024 + 5, std::size_t{9} * 1024 * 1024}) {
        std::vector<std::uint8_t> bytes(length);
        // expected.size() is still the total before this write, that is, the offset at which its
        // bytes must land.
        for (std::size_t i = 0; i < length; ++i)
            bytes[i] = static_cast<std::uint8_t>((i * 131 + expected.size()) >> 3);
        writer->write(bytes);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    writer->commit();
    EXPECT_TRUE(destination->read(path, std::nullopt) == expected);
}

// A staging writer streams to "tmp" like any writer and makes the final folder only
// when its path is given; one that is cancelled or let go leaves nothing.
TEST_F(LocalFolder, StagingWriterTakesItsPathAtCommit) {
    auto destination = make();
    const RepoPath path = repoPath({"packs", "ef", "efgh.pack"});
    auto writer = destination->openStaging();
    writer->write(bytesOf("streamed "));
    writer->write({});
    writer->write(bytesOf("in pieces"));
    EXPECT_EQ(namesIn(root + "/tmp").size(), 1u);
    EXPECT_EQ(permissionsOf(root + "/tmp/" + namesIn(root + "/tmp").front()), 0600u);
    // Until commitAs is called no path is known, so no folder may have been made for it.
    EXPECT_FALSE(std::filesystem::exists(root + "/packs"));
    writer->commitAs(path);
    EXPECT_EQ(readFile(root + "/packs/ef/efgh.pack"), "streamed in pieces");
    EXPECT_EQ(permissionsOf(root + "/packs/ef"), 0700u);
    EXPECT_EQ(namesIn(root + "/tmp"), std::vector<std::string>{});
    // The writer had no path when it was opened; after commitAs its errors name the one it was
    // given.
    EXPECT_EQ(destinationErrorOf([&] { writer->write(bytesOf("x")); }),
              DestinationError::writeFailed(path, "write called after commit or cancel"));
    EXPECT_THROW(writer->commitAs(repoPath({"other"})), DestinationError);

    auto cancelled = destination->openStaging();
    cancelled->write(bytesOf("abc"));
    // A cancelled staging writer must not be able to commit afterwards, because its bytes are
    // gone.
    cancelled->cancel();
    EXPECT_THROW(cancelled->commitAs(repoPath({"cancelled"})), DestinationError);
    {
        // Neither committed nor cancelled: the destructor alone has to clear the staging file when
        // the block ends.
        auto released = destination->openStaging();
        released->write(bytesOf("partial"));
    }
    EXPECT_EQ(namesIn(root + "/tmp"), std::vector<std::string>{});
    EXPECT_FALSE(destination->exists(repoPath({"cancelled"})));
}

TEST_F(LocalFolder, CommitReplacesAnEarlierFile) {
    auto destination = make();
    const RepoPath path = repoPath({"config"});
    commitFile(*destination, path, "old");
    // Opening and writing leave the existing file as it was; readers get "old" until the commit
    // replaces it in one step.
    auto writer = destination->openWrite(path);
    writer->write(bytesOf("new content"));
    EXPECT_EQ(destination->read(path, std::nullopt), bytesOf("old"));
    writer->commit();
    EXPECT_EQ(destination->read(path, std::nullopt), bytesOf("new content"));
}

TEST_F(LocalFolder, FinishedWritersRefuseFurtherCalls) {
    auto destination = make();
    const RepoPath path = repoPath({"file"});
    // A finished writer gives one message for write and another for commit, the same whether it
    // was cancelled or committed.
    const auto writeError =
        DestinationError::writeFailed(path, "write called after commit or cancel");
    const auto commitError =
        DestinationError::writeFailed(path, "commit called after writer finished");

    auto cancelled = destination->openWrite(path);
    cancelled->write(bytesOf("abc"));
    cancelled->cancel();
    // Cancelling twice is allowed and does nothing the second time.
    cancelled->cancel();
    EXPECT_EQ(destinationErrorOf([&] { cancelled->write(bytesOf("x")); }), writeError);
    EXPECT_EQ(destinationErrorOf([&] { cancelled->commit(); }), commitError);
    EXPECT_FALSE(destination->exists(path));

    auto committed = destination->openWrite(path);
    committed->write(bytesOf("kept"));
    committed->commit();
    EXPECT_EQ(destinationErrorOf([&] { committed->write(bytesOf("x")); }), writeError);
    EXPECT_EQ(destinationErrorOf([&] { committed->commit(); }), commitError);
    // Cancelling after a commit must not take back the file that is already in place.
    committed->cancel();
    EXPECT_EQ(readFile(root + "/file"), "kept");
    EXPECT_EQ(namesIn(root + "/tmp"), std::vector<std::string>{});
}

TEST_F(LocalFolder, ReleasedWriterLeavesNothingBehind) {
    auto destination = make();
    {
        // Let go without commit or cancel, as happens when an exception unwinds past a writer.
        auto writer = destination->openWrite(repoPath({"file"}));
        writer->write(bytesOf("partial"));
    }
    EXPECT_EQ(namesIn(root + "/tmp"), std::vector<std::string>{});
    EXPECT_FALSE(destination->exists(repoPath({"file"})));
}

TEST_F(LocalFolder, InterruptionsStopTheCommitAsACrashWould) {
    struct Case {
        Step step;
        std::string message;
        std::string finalContent;
    };
    // The rename is the turning point: stopped before it, the path still holds "old"; stopped
    // after it, the path holds "new" although commit reports an error.
    const Case cases[] = {
        {Step::beforeDataSync, "interrupted at beforeDataSync", "old"},
        {Step::afterDataSyncBeforeRename, "interrupted at afterDataSyncBeforeRename", "old"},
        {Step::afterRenameBeforeDirectorySync, "interrupted at afterRenameBeforeDirectorySync",
         "new"},
    };
    for (const Case& c : cases) {
        const RepoPath path = repoPath({"file"});
        // A destination without an interruption puts "old" back first, so no case sees what the
        // one before it left.
        commitFile(*make(), path, "old");
        auto destination =
            make(Preparation::preparing, LocalFolderDestination::WriteInterruption::at(c.step));
        auto writer = destination->openWrite(path);
        writer->write(bytesOf("new"));
        EXPECT_EQ(destinationErrorOf([&] { writer->commit(); }),
                  DestinationError::writeFailed(path, c.message));
        EXPECT_EQ(readFile(root + "/file"), c.finalContent);
        EXPECT_EQ(namesIn(root + "/tmp"), std::vector<std::string>{});
        // An interrupted commit finishes the writer just as a completed one does, so it cannot be
        // used for another try.
        EXPECT_EQ(destinationErrorOf([&] { writer->write(bytesOf("x")); }).underlying(),
                  "write called after commit or cancel");
    }
}

TEST_F(LocalFolder, InterruptionHookSeesPathAndStep) {
    std::vector<std::string> asked;
    LocalFolderDestination::WriteInterruption hook([&](const RepoPath& path, Step step) {
        asked.push_back(path.description() + " " +
                        std::string(LocalFolderDestination::WriteInterruption::name(step)));
        // Answering false lets the commit go on, so all three steps are reached in one run.
        return false;
    });
    auto destination = make(Preparation::preparing, hook);
    commitFile(*destination, repoPath({"a", "b"}), "x");
    // Each step is asked about once, in the order of the commit, with the final path and not the
    // staging name.
    EXPECT_EQ(asked,
              (std::vector<std::string>{"a/b beforeDataSync", "a/b afterDataSyncBeforeRename",
                                        "a/b afterRenameBeforeDirectorySync"}));
}

TEST_F(LocalFolder, NamesTooLongReportTheKnownLimit) {
    auto destination = make();
    // A single name of 300 characters is more than common file systems allow, although the whole
    // path is still far below the path limit.
    const RepoPath tooLong = repoPath({std::string(300, 'x'), "file"});
    // Before capabilities have been probed the error carries the default limit, 1024; afterwards
    // it carries the probed one. A name that is too long is an error, not an absent entry.
    EXPECT_EQ(destinationErrorOf([&] { destination->exists(tooLong); }),
              DestinationError::pathTooLong(tooLong, 1024));
    EXPECT_EQ(destinationErrorOf([&] { destination->openWrite(tooLong); }),
              DestinationError::pathTooLong(tooLong, 1024));
    const std::int64_t probed = destination->capabilities().maxPathLength;
    EXPECT_EQ(destinationErrorOf([&] { destination->exists(tooLong); }),
              DestinationError::pathTooLong(tooLong, probed));
    EXPECT_EQ(destinationErrorOf([&] { destination->read(tooLong, std::nullopt); }),
              DestinationError::pathTooLong(tooLong, probed));
}

TEST_F(LocalFolder, FailedRenameAbandonsTheWriter) {
    auto destination = make();
    // A folder with contents stands at the final path, and a file cannot be renamed over it.
    std::filesystem::create_directories(root + "/occupied/inside");
    const RepoPath path = repoPath({"occupied"});
    auto writer = destination->openWrite(path);
    writer->write(bytesOf("x"));
    const DestinationError error = destinationErrorOf([&] { writer->commit(); });
    EXPECT_EQ(error.kind(), Kind::renameFailed);
    EXPECT_EQ(error.path(), path);
    // The failed commit clears its own staging file, so the writer has nothing left to commit and
    // a second try is refused as finished.
    EXPECT_EQ(namesIn(root + "/tmp"), std::vector<std::string>{});
    EXPECT_EQ(destinationErrorOf([&] { writer->commit(); }).underlying(),
              "commit called after writer finished");
}

TEST_F(LocalFolder, CallsFromManyThreadsProceedTogether) {
    auto destination = make();
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // Eight threads share one destination, and each rewrites a file of its own in a common folder.
    // Whatever a thread reads back must therefore be exactly what it has just committed.
    for (int index = 0; index < 8; ++index) {
        threads.emplace_back([&, index] {
            try {
                const RepoPath path = repoPath({"shared", "file" + std::to_string(index)});
                for (int round = 0; round < 10; ++round) {
                    const std::string content = std::to_string(index) + ":" + std::to_string(round);
                    commitFile(*destination, path, content);
                    if (destination->read(path, std::nullopt) != bytesOf(content)) ++failures;
                    // Listing and asking for capabilities run alongside the other threads'
                    // commits, so shared state inside the destination is met from several sides at
                    // once.
                    destination->list(repoPath({"shared"}));
                    destination->capabilities();
                }
            } catch (...) {
                // An exception that left the thread function would end the whole process, so it is
                // counted as a failure instead.
                ++failures;
            }
        });
    }
    // All threads must have ended before the count, the folder and "tmp" are looked at.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // Eighty commits went to eight names, so eight files remain.
    EXPECT_EQ(destination->list(repoPath({"shared"})).size(), 8u);
    EXPECT_EQ(namesIn(root + "/tmp"), std::vector<std::string>{});
}

}  // namespace
}  // namespace tandrel::localFolderDestinationTests
