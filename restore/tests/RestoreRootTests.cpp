/*
 * Drives RestoreRoot against a real temporary folder and checks both what it creates and what it
 * refuses. Refusals arrive as PathSafetyViolation exceptions, which a helper turns into optional
 * values so that a test can compare kind, name and depth. Most refusals are followed by a look at
 * the disk, because a refused call must also leave nothing behind. One family of calls walks from
 * the root by path; the other works in a folder already held, going from the top folder down, and
 * can park and reopen it. A replaceable name reader lets the tests imitate a volume that folds
 * names.
 */
#include "restore/RestoreRoot.hpp"

#include "platform/testing/ScopedUmask.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

namespace tandrel::restoreRootTests {
namespace {

namespace fs = std::filesystem;
using Kind = PathSafetyViolation::Kind;

// An empty list gives an empty path, which stands for the root itself when walking and is refused
// when something is to be created.
RestorePath path(std::initializer_list<std::string_view> names) {
    RestorePath result;
    for (auto name : names)
        result.emplace_back(name);
    return result;
}

// Runs the body and hands back the refusal it threw, or nothing when it returned normally.
// Exceptions of other types pass through and fail the test.
template <class Body>
std::optional<PathSafetyViolation> violation(Body&& body) {
    try {
        body();
    } catch (const PathSafetyViolation& v) {
        return v;
    }
    return std::nullopt;
}

// Uses lstat, so a dangling symlink counts as present; following the link would report it as
// absent.
bool exists(const std::string& p) {
    struct stat status {};
    return ::lstat(p.c_str(), &status) == 0;
}

// A file that cannot be opened reads as empty, so this tells presence from absence only when
// compared with text that is not empty.
std::string contents(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class RestoreRootTest : public ::testing::Test {
protected:
    // Has to be declared before `target`, whose initialiser uses it. The target lies one level
    // down, which leaves room beside it for folders the restore must not reach.
    TemporaryFolder folder;
    std::string target = folder / "target";
    void SetUp() override { fs::create_directory(target); }
    // Opens the root with the limits the tests count against: 512 components and 4096 bytes. The
    // target must exist by then, which SetUp sees to. A test can pass its own reader to decide
    // under which name an item appears to be stored.
    RestoreRoot open(RestoreRoot::StoredNameReader reader = RestoreRoot::systemStoredName) {
        return RestoreRoot(target, 512, 4096, std::move(reader));
    }
};

TEST_F(RestoreRootTest, CreatesEverythingBelowTheRootWithMissingParents) {
    auto root = open();
    {
        auto fd = root.createFile(path({"a", "b", "file"}), 0644);
        ASSERT_EQ(::write(fd.get(), "hi", 2), 2);
    }
    root.ensureDirectoryExists(path({"a", "c"}), 0700);
    // Raw bytes without a terminator; the span carries the length. The local name hides the
    // fixture's `target`, hence `this->target` below.
    const std::uint8_t target[] = {'.', '.', '/', 'x'};
    root.createSymlink(path({"d", "link"}), target);
    root.createHardLink(path({"e", "hard"}), path({"a", "b", "file"}));

    EXPECT_EQ(contents(this->target + "/a/b/file"), "hi");
    // "a" was made only as a missing parent and got 0755, while "a/c" was asked for by name and
    // got its own 0700.
    EXPECT_EQ(fs::status(this->target + "/a").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(this->target + "/a/c").permissions(), fs::perms(0700));
    EXPECT_EQ(fs::read_symlink(this->target + "/d/link"), "../x");
    // Two names for one inode: the file itself and "e/hard".
    EXPECT_EQ(fs::hard_link_count(this->target + "/a/b/file"), 2u);
    EXPECT_EQ(contents(this->target + "/e/hard"), "hi");
}

TEST_F(RestoreRootTest, ReusesExistingDirectoriesAndReturnsTheirDescriptor) {
    fs::create_directories(target + "/a/b");
    auto root = open();
    auto fd = root.ensureDirectoryExistsReturningDescriptor(path({"a", "b"}), 0700);
    struct stat byDescriptor {
    }, byPath{};
    ASSERT_EQ(::fstat(fd.get(), &byDescriptor), 0);
    ASSERT_EQ(::stat((target + "/a/b").c_str(), &byPath), 0);
    // Equal inode numbers show that the descriptor refers to the folder that was there before, not
    // to a new one.
    EXPECT_EQ(byDescriptor.st_ino, byPath.st_ino);
    // An empty path walks nowhere and yields a descriptor of the root itself.
    auto rootFD = root.walkDirectories({}, std::nullopt);
    ASSERT_EQ(::fstat(rootFD.get(), &byDescriptor), 0);
    ASSERT_EQ(::stat(target.c_str(), &byPath), 0);
    EXPECT_EQ(byDescriptor.st_ino, byPath.st_ino);
}

TEST_F(RestoreRootTest, RefusesAPlantedSymlinkOnTheWayAndCreatesNothingBeyondIt) {
    const std::string outside = folder / "outside";
    fs::create_directory(outside);
    fs::create_directories(target + "/a");
    fs::create_directory_symlink(outside, target + "/a/docs");
    auto root = open();

    // Each creating call has to stop at the same link, whether "docs" is followed by further
    // missing folders or directly by the new item.
    for (auto attempt : {0, 1, 2}) {
        auto v = violation([&] {
            if (attempt == 0) root.createFile(path({"a", "docs", "sub", "f"}), 0644);
            if (attempt == 1) root.ensureDirectoryExists(path({"a", "docs", "sub"}), 0755);
            if (attempt == 2)
                root.createSymlink(path({"a", "docs", "l"}), std::span<const std::uint8_t>{});
        });
        ASSERT_TRUE(v);
        EXPECT_EQ(v->kind(), Kind::symlinkComponent);
        EXPECT_EQ(v->name(), "docs");
        // Depth counts from zero: "a" is 0 and "docs" is 1.
        EXPECT_EQ(v->depth(), 1);
    }
    // The link leads here, so a walk that followed it would have left "sub" or "l" behind.
    EXPECT_TRUE(fs::is_empty(outside));
}

// Runs `body`, which may block on a fault (opening a FIFO that is there already
// waits for a reader), on its own thread. When it has not returned within a
// minute the test fails with a sentence instead of hanging, and `release` is called
// so that the thread can end.
template <class Body>
std::optional<PathSafetyViolation> violationWithinBound(const std::string& what, Body&& body,
                                                        const std::function<void()>& release) {
    constexpr auto bound = std::chrono::minutes(1);
    // The async policy is needed: under the default one the body could be deferred, `wait_for`
    // would report that instead of a timeout, and the body would then block this thread in `get`.
    auto result = std::async(std::launch::async, [&] { return violation(body); });
    if (result.wait_for(bound) == std::future_status::timeout) {
        ADD_FAILURE() << what << " did not return within a minute: it waits instead of refusing.";
        // Has to come before `get`, which waits for the thread however long it takes; the future's
        // destructor would wait as well.
        release();
    }
    return result.get();
}

TEST_F(RestoreRootTest, NeverReplacesAnExistingObject) {
    std::ofstream(target + "/file") << "keep";
    fs::create_symlink("nowhere", target + "/dangling");
    ASSERT_EQ(::mkfifo((target + "/pipe").c_str(), 0644), 0);
    auto root = open();

    // A link under the final name has a kind of its own, even when it leads nowhere; a file and a
    // FIFO share the general one.
    const struct {
        std::string name;
        Kind expected;
    } cases[] = {{"file", Kind::targetAlreadyExists},
                 {"dangling", Kind::existingSymlinkAtTarget},
                 {"pipe", Kind::targetAlreadyExists}};
    for (const auto& c : cases) {
        const auto at = path({c.name});
        // Composed before the local `target` below hides the fixture's path.
        const std::string planted = target + "/" + c.name;
        const std::uint8_t target[] = {'x'};
        // A reader lets a writer's open of the FIFO through.
        const auto releaseWriter = [&] {
            // With O_NONBLOCK a read-only open of a FIFO returns at once even without a writer, so
            // the release cannot get stuck itself.
            const int reader = ::open(planted.c_str(), O_RDONLY | O_NONBLOCK);
            if (reader >= 0) ::close(reader);
        };
        // Only creating a file runs under the time limit, since that may open the FIFO; making a
        // symlink or a hard link does not open what already bears the name.
        const auto created = violationWithinBound(
            "Creating a file over \"" + c.name + "\"", [&] { root.createFile(at, 0644); },
            releaseWriter);
        EXPECT_TRUE(created) << c.name;
        if (created) {
            EXPECT_EQ(created->kind(), c.expected) << c.name;
        }
        EXPECT_EQ(violation([&] { root.createSymlink(at, target); })->kind(), c.expected) << c.name;
        EXPECT_EQ(violation([&] { root.createHardLink(at, path({"file"})); })->kind(), c.expected)
            << c.name;
    }
    // The refusals alone would not show that the old objects survived, so content, link target and
    // type are read back.
    EXPECT_EQ(contents(target + "/file"), "keep");
    EXPECT_EQ(fs::read_symlink(target + "/dangling"), "nowhere");
    EXPECT_TRUE(fs::is_fifo(target + "/pipe"));
}

TEST_F(RestoreRootTest, RefusesAnythingButAFolderWhereAFolderShouldBe) {
    std::ofstream(target + "/plain") << "x";
    ASSERT_EQ(::mkfifo((target + "/pipe").c_str(), 0644), 0);  // must not block the walk
    fs::create_symlink("plain", target + "/to-file");
    auto root = open();
    // "to-file" is reported as a link and not as the plain file it leads to: the walk judges the
    // component itself without following it.
    const struct {
        std::string name;
        Kind expected;
    } cases[] = {{"plain", Kind::unexpectedNonDirectory},
                 {"pipe", Kind::unexpectedNonDirectory},
                 {"to-file", Kind::symlinkComponent}};
    for (const auto& c : cases) {
        const auto v = violation([&] { root.createFile(path({c.name, "f"}), 0644); });
        ASSERT_TRUE(v) << c.name;
        EXPECT_EQ(v->kind(), c.expected) << c.name;
        EXPECT_EQ(v->name(), c.name);
    }
}

TEST_F(RestoreRootTest, RefusesHardLinksWithoutTheirSource) {
    auto root = open();
    // When only the last name of the source is absent, the source itself is reported missing; in
    // the next case a folder on the way to it is, which has a different kind and names that
    // folder.
    auto v = violation([&] { root.createHardLink(path({"new"}), path({"missing"})); });
    EXPECT_EQ(v->kind(), Kind::linkSourceDoesNotExist);
    EXPECT_EQ(v->name(), "missing");

    v = violation([&] { root.createHardLink(path({"d", "new"}), path({"nodir", "src"})); });
    EXPECT_EQ(v->kind(), Kind::componentDoesNotExist);
    EXPECT_EQ(v->name(), "nodir");
    // The source is looked up before the parents of the new name are made, so a failed link leaves
    // no empty "d".
    EXPECT_FALSE(exists(target + "/d"));
}

TEST_F(RestoreRootTest, RefusesANulInALinkTargetBeforeCreatingAnything) {
    auto root = open();
    // The system call takes a C string and would end this target at "a", silently making a
    // different link. The refusal comes before the parent "dir" is created.
    const std::uint8_t target[] = {'a', 0, 'b'};
    const auto v = violation([&] { root.createSymlink(path({"dir", "link"}), target); });
    EXPECT_EQ(v->kind(), Kind::nulByteInSymlinkTarget);
    EXPECT_EQ(v->name(), "link");
    EXPECT_FALSE(exists(this->target + "/dir"));
}

TEST_F(RestoreRootTest, EnforcesItsLimitsBeforeTouchingTheDisk) {
    auto root = open();
    // The limit is inclusive: 512 components pass, and the one added below makes 513 and is
    // refused.
    RestorePath deep(512, SafeName(std::string_view("d")));
    EXPECT_FALSE(violation([&] { root.validateLimits(deep); }));
    deep.emplace_back(std::string_view("d"));
    const auto tooDeep = violation([&] { root.ensureDirectoryExists(deep, 0755); });
    EXPECT_EQ(tooDeep->kind(), Kind::tooManyComponents);
    EXPECT_EQ(tooDeep->limit(), 512);
    // Had the walk begun before the count was checked, the first "d" would be on the disk.
    EXPECT_FALSE(exists(target + "/d"));

    // One byte counted per component: 16 components of 255 bytes make exactly 4096.
    RestorePath longPath(16, SafeName(std::string(255, 'n')));
    EXPECT_FALSE(violation([&] { root.validateLimits(longPath); }));
    // One more byte in the last name gives 15 * 256 + 257 = 4097, just over the limit. The length
    // of the whole path is reported, so it is checked before the file system can object to a
    // 256-byte name.
    longPath.back() = SafeName(std::string(256, 'n'));
    const auto tooLong = violation([&] { root.createFile(longPath, 0644); });
    EXPECT_EQ(tooLong->kind(), Kind::pathTooLong);
    EXPECT_EQ(tooLong->limit(), 4096);

    // A path without components has no last name to create or to link from, so both calls report
    // an empty name.
    EXPECT_EQ(violation([&] { root.createFile({}, 0644); })->kind(), Kind::emptyName);
    EXPECT_EQ(violation([&] { root.createHardLink(path({"x"}), {}); })->kind(), Kind::emptyName);
}

TEST_F(RestoreRootTest, NeverGivesSetIDBitsToAFile) {
    auto root = open();
    // With a mask of zero nothing but the root's own code can take bits away from the requested
    // mode.
    const testing::ScopedUmask noMask(0);
    // 06755 asks for set-user-ID (04000) and set-group-ID (02000) on top of 0755; only 0755 may
    // arrive.
    auto fd = root.createFile(path({"tool"}), 06755);
    struct stat status {};
    ASSERT_EQ(::fstat(fd.get(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u);
}

TEST_F(RestoreRootTest, RefusesNamesTheVolumeFoldsOntoAnother) {
    fs::create_directory(target + "/docs");
    std::ofstream(target + "/readme") << "x";
    // Stands in for a case-insensitive volume: the listing knows each item by its
    // lower-case name.
    auto folding = [](int, std::string_view wanted, std::uint64_t,
                      std::uint64_t) -> std::optional<std::string> {
        std::string lower(wanted);
        for (auto& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return lower;
    };
    // For "Docs" this reader answers "docs". The two differ, so the volume is taken to have folded
    // the name and the walk stops there.
    auto root = open(folding);
    auto v = violation([&] { root.createFile(path({"Docs", "f"}), 0644); });
    ASSERT_TRUE(v);
    EXPECT_EQ(v->kind(), Kind::nameFoldsOnThisVolume);
    EXPECT_EQ(v->name(), "Docs");
    EXPECT_EQ(v->existing(), "docs");

    // The real create cannot collide here, so the collision path is checked directly
    // with an item of the wanted name already present.
    std::ofstream(target + "/NOTES") << "x";
    auto notes = open([](int, std::string_view, std::uint64_t,
                         std::uint64_t) -> std::optional<std::string> { return "notes"; });
    // "NOTES" exists, so the create collides. The reader then says the item is stored as "notes",
    // which turns a plain "already exists" into the folding refusal and supplies the name to show.
    v = violation([&] { notes.createFile(path({"NOTES"}), 0644); });
    EXPECT_EQ(v->kind(), Kind::nameFoldsOnThisVolume);
    EXPECT_EQ(v->existing(), "notes");

    // A case-sensitive volume keeps both.
    auto plain = open();
    // With the system's own reader the stored names match the wanted ones, so names differing only
    // in case can live side by side.
    plain.createFile(path({"README"}), 0644);
    plain.ensureDirectoryExists(path({"Docs"}), 0755);
    EXPECT_TRUE(exists(target + "/README") && exists(target + "/readme"));
}

// The calls that work in a held folder keep every refusal of the calls that walk
// from the root: a link is never followed, nothing is replaced, a folded name is
// refused, the limits hold, and a closed root refuses.
TEST_F(RestoreRootTest, WorksInAHeldFolderWithTheSameRefusals) {
    const std::string outside = folder / "outside";
    fs::create_directory(outside);
    auto root = open();
    // Each folder is held and passed to the next call as the parent. The path given along with it
    // is still the full one from the root, and its last name is the item to make.
    const auto top = root.top();
    const auto a = root.directoryIn(top, path({"a"}), 0700);
    const auto b = root.directoryIn(a, path({"a", "b"}), 0755);
    {
        auto fd = root.createFileIn(b, path({"a", "b", "f"}), 06755);
        ASSERT_EQ(::write(fd.get(), "hi", 2), 2);
    }
    const std::uint8_t target[] = {'f'};
    root.createSymlinkIn(b, path({"a", "b", "l"}), target);
    EXPECT_EQ(contents(this->target + "/a/b/f"), "hi");
    EXPECT_EQ(fs::status(this->target + "/a").permissions(), fs::perms(0700));
    EXPECT_EQ(fs::status(this->target + "/a/b/f").permissions() & fs::perms(07000),
              fs::perms::none);
    EXPECT_EQ(fs::read_symlink(this->target + "/a/b/l"), "f");
    // An existing folder is opened, not made again.
    const auto again = root.directoryIn(top, path({"a"}), 0755);
    EXPECT_EQ(fs::status(this->target + "/a").permissions(), fs::perms(0700));

    fs::create_directory_symlink(outside, this->target + "/a/docs");
    const std::uint8_t nul[] = {'x', 0};
    struct Case {
        const char* what;
        std::function<void()> call;
        Kind kind;
    };
    // The lambdas refer to `root` and the held folders, so the table has to run before the root is
    // closed further down.
    const std::vector<Case> cases = {
        {"folder over a link",
         [&] {
             root.directoryIn(a, path({"a", "docs"}), 0755);
         },
         Kind::symlinkComponent},
        {"file over a link",
         [&] {
             // The same link gets a different kind here than in the case above: as a folder to
             // enter it is a link on the way, as the name of a new file it is an existing link at
             // the target.
             root.createFileIn(a, path({"a", "docs"}), 0644);
         },
         Kind::existingSymlinkAtTarget},
        {"file over a file",
         [&] {
             root.createFileIn(b, path({"a", "b", "f"}), 0644);
         },
         Kind::targetAlreadyExists},
        {"link over a file",
         [&] {
             root.createSymlinkIn(b, path({"a", "b", "f"}), target);
         },
         Kind::targetAlreadyExists},
        {"folder over a file",
         [&] {
             root.directoryIn(b, path({"a", "b", "f"}), 0755);
         },
         Kind::unexpectedNonDirectory},
        {"NUL in a link target",
         [&] {
             root.createSymlinkIn(b, path({"a", "b", "n"}), nul);
         },
         Kind::nulByteInSymlinkTarget},
    };
    for (const auto& c : cases) {
        const auto v = violation(c.call);
        ASSERT_TRUE(v) << c.what;
        EXPECT_EQ(v->kind(), c.kind) << c.what;
    }
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(contents(this->target + "/a/b/f"), "hi");
    EXPECT_FALSE(exists(this->target + "/a/b/n"));

    // The limit counts the whole path and not the one step taken from the held folder: "a/b/c" has
    // three components against a limit of two.
    RestoreRoot tight(this->target, 2, 4096);
    const auto tightTop = tight.top();
    EXPECT_EQ(violation([&] {
                  tight.directoryIn(tightTop, path({"a", "b", "c"}), 0755);
              })->kind(),
              Kind::tooManyComponents);

    // On a volume that folds, a folder made here is checked as well as one found.
    auto folding = open([](int, std::string_view wanted, std::uint64_t,
                           std::uint64_t) -> std::optional<std::string> {
        return wanted == "Docs" ? std::optional<std::string>("docs") : std::nullopt;
    });
    const auto foldingTop = folding.top();
    // No "Docs" exists yet, so the folder is made first and its stored name compared afterwards.
    const auto v = violation([&] { folding.directoryIn(foldingTop, path({"Docs"}), 0755); });
    ASSERT_TRUE(v);
    EXPECT_EQ(v->kind(), Kind::nameFoldsOnThisVolume);

    root.close();
    // `b` was obtained before the close, but holding it does not outlast the root: work in it is
    // refused too.
    EXPECT_EQ(violation([&] {
                  root.createFileIn(b, path({"a", "b", "g"}), 0644);
              })->kind(),
              Kind::restoreRootUnavailable);
    EXPECT_FALSE(exists(this->target + "/a/b/g"));
}

// A parked folder is taken up again only as the very folder it was: through ".." of
// the folder within while that still lies in it, else by its names from the root,
// never through a link, and never a folder put in its place.
TEST_F(RestoreRootTest, TakesUpAParkedFolderOnlyAsTheSameFolder) {
    RestoreRoot root = open();
    const auto top = root.top();
    const auto a = path({"a"});
    const auto ab = path({"a", "b"});
    {
        // Moved with the folder within it: ".." still leads to it.
        auto outer = root.directoryIn(top, a, 0755);
        const auto inner = root.directoryIn(outer, ab, 0755);
        // Parking closes the folder's descriptor, which is why it no longer counts as open until
        // `reopen` succeeds.
        ASSERT_TRUE(root.park(outer));
        EXPECT_FALSE(outer.isOpen());
        fs::rename(target + "/a", target + "/moved");
        // No "a" is left under the root now, so only ".." of `inner` can lead back to the folder.
        root.reopen(outer, inner, a);
        ASSERT_TRUE(outer.isOpen());
        // The held folder decides where the file goes: although the path says "a/f", it appears in
        // "moved".
        root.createFileIn(outer, path({"a", "f"}), 0644);
        EXPECT_TRUE(exists(target + "/moved/f"));
        // Put back so that the next case starts from the same layout.
        fs::rename(target + "/moved", target + "/a");
    }
    {
        // The folder within moved out: the way down by names still holds.
        auto outer = root.directoryIn(top, a, 0755);
        const auto inner = root.directoryIn(outer, ab, 0755);
        ASSERT_TRUE(root.park(outer));
        fs::rename(target + "/a/b", target + "/b");
        // ".." of `inner` now leads to the target folder, which is not the parked one; the walk by
        // name still finds "a".
        root.reopen(outer, inner, a);
        root.createFileIn(outer, path({"a", "g"}), 0644);
        EXPECT_TRUE(exists(target + "/a/g"));
        fs::rename(target + "/b", target + "/a/b");
    }
    // With "b" moved out, ".." leads to the target folder, and "a" names either a new folder or a
    // link. The link does lead to the parked folder, yet is refused because links are not
    // followed.
    for (const bool byLink : {false, true}) {
        // Both ways lead elsewhere: another folder, or a link to the very folder.
        auto outer = root.directoryIn(top, a, 0755);
        const auto inner = root.directoryIn(outer, ab, 0755);
        ASSERT_TRUE(root.park(outer));
        fs::rename(target + "/a/b", target + "/b");
        fs::rename(target + "/a", target + "/old");
        if (byLink)
            fs::create_directory_symlink("old", target + "/a");
        else
            fs::create_directory(target + "/a");
        const auto refused = violation([&] { root.reopen(outer, inner, a); });
        ASSERT_TRUE(refused) << byLink;
        EXPECT_EQ(refused->kind(), Kind::folderMoved);
        EXPECT_EQ(refused->description(),
                  "The folder \"a\" was moved or replaced while it was being restored, so "
                  "nothing more was put into it.");
        // A refused reopen leaves the folder parked, so no later call can write through it by
        // accident.
        EXPECT_FALSE(outer.isOpen());
        // Removes the link itself, not the folder behind it. The substitute folder can be removed
        // this way only while empty, as it should be after the refusal.
        fs::remove(target + "/a");
        fs::rename(target + "/old", target + "/a");
        fs::rename(target + "/b", target + "/a/b");
    }
}

TEST_F(RestoreRootTest, ReportsARootThatCannotBeOpenedAndRefusesWorkAfterClosing) {
    // Opening happens in the constructor, so a missing folder is reported before there is an
    // object to work with.
    const auto v = violation([&] { RestoreRoot(folder / "missing", 512, 4096); });
    EXPECT_EQ(v->description(),
              "The chosen restore folder could not be opened: No such file or directory.");

    fs::create_directory_symlink(target, folder / "link");
    // The chosen folder may itself be reached through a link; the refusal of links applies to the
    // components below it.
    RestoreRoot viaLink(folder / "link", 512, 4096);
    viaLink.ensureDirectoryExists(path({"through"}), 0755);
    EXPECT_TRUE(fs::is_directory(target + "/through"));
    viaLink.close();
    // Closing twice is allowed and changes nothing.
    viaLink.close();
    EXPECT_EQ(violation([&] { viaLink.ensureDirectoryExists(path({"later"}), 0755); })->kind(),
              Kind::restoreRootUnavailable);
    EXPECT_FALSE(exists(target + "/later"));
}

TEST(SpecialFileOutcome, NamesTheKindsRestoreDoesNotRecreate) {
    using T = TreeObject::EntryType;
    const SafeName name(std::string_view("p"));
    EXPECT_EQ(RestoreRoot::specialFileOutcome(T::fifo, name)->description(),
              "\"p\" was a named pipe (FIFO) in the backup. It was not recreated: Tandrel does not "
              "recreate special "
              "file types on restore.");
    EXPECT_EQ(RestoreRoot::specialFileOutcome(T::blockDevice, name)->kind,
              SpecialFileOutcome::Kind::skippedBlockDevice);
    // Kinds that restore does recreate yield no outcome, so a caller can tell from an empty result
    // that the entry is to be restored.
    for (auto type : {T::file, T::directory, T::symlink})
        EXPECT_FALSE(RestoreRoot::specialFileOutcome(type, name));
}

}  // namespace
}  // namespace tandrel::restoreRootTests
