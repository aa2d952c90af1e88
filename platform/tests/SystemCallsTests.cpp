/*
 * Runs the file system wrappers against real files, links, pipes and folders, mostly inside a
 * temporary folder made for each test. Two conventions recur: calls that return an int answer 0 or
 * the error number itself, while those returning a descriptor, a bool or a byte count signal
 * failure in that value and leave the reason in errno. Steps within a test build on each other, as
 * names made early are moved, linked or removed later, so their order matters. Descriptors are
 * held by FileDescriptor, whose closing at the end of a scope or statement several tests rely on.
 */
#include "platform/files/FileSystemType.hpp"
#include "platform/files/SystemCalls.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <clocale>
#include <map>
#include <string>
#include <thread>

namespace tandrel::systemCallsTests {
namespace {

// The span borrows the string's memory. Passing a temporary, as in bytesOf("XY"), works because it
// lives until the end of the full call expression; storing the span of a temporary would leave it
// dangling.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string textOf(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// F_GETFD changes nothing and fails on a closed number. The kernel reuses numbers, so the answer
// is meaningful only if nothing was opened since the close.
bool isOpenDescriptor(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(FileDescriptor, ClosesOnceAndHandsOverOnMove) {
    TemporaryFolder folder;
    FileDescriptor first = SystemCalls::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(first.isOpen());
    // The raw number is kept to follow one kernel descriptor through all its owners.
    const int fd = first.get();

    FileDescriptor second(std::move(first));
    // A moved-from descriptor must report itself closed; if it kept the number, both destructors
    // would close it.
    EXPECT_FALSE(first.isOpen());
    EXPECT_EQ(second.get(), fd);
    FileDescriptor third;
    third = std::move(second);
    EXPECT_EQ(third.get(), fd);
    EXPECT_TRUE(isOpenDescriptor(fd));

    const int released = third.release();
    EXPECT_FALSE(third.isOpen());
    EXPECT_TRUE(isOpenDescriptor(released));  // released, not closed
    // After release nobody owns the number, so a new owner takes it over and closes it.
    FileDescriptor owner(released);
    owner.reset();
    EXPECT_FALSE(isOpenDescriptor(released));
}

TEST(SystemCalls, OpensNeverLeakIntoChildProcesses) {
    TemporaryFolder folder;
    const FileDescriptor opened = SystemCalls::open(folder.path().c_str(), O_RDONLY);
    // The system's plain dup leaves close-on-exec off on the copy, so this flag has to be set for
    // the duplicate as well as for the opened descriptor.
    const FileDescriptor copy = SystemCalls::duplicate(opened.get());
    for (const FileDescriptor* descriptor : {&opened, &copy}) {
        ASSERT_TRUE(descriptor->isOpen());
        EXPECT_TRUE(::fcntl(descriptor->get(), F_GETFD) & FD_CLOEXEC);
    }
    EXPECT_FALSE(SystemCalls::open((folder / "missing").c_str(), O_RDONLY).isOpen());
    // errno is read after the temporary, unopened descriptor has been destroyed, so its destructor
    // must leave errno alone.
    EXPECT_EQ(errno, ENOENT);
}

TEST(SystemCalls, ErrorTextIsEnglishWhateverTheLocale) {
    const char* before = std::setlocale(LC_ALL, nullptr);
    // The returned pointer refers to storage that the next setlocale call may overwrite, so the
    // name is copied before the locale changes. The locale belongs to the whole process and is put
    // back at the end.
    const std::string saved = before != nullptr ? before : "C";
    std::setlocale(LC_ALL, "de_DE.UTF-8");  // may not exist; the text must not care
    EXPECT_EQ(SystemCalls::errorText(ENOENT), "No such file or directory");
    EXPECT_EQ(SystemCalls::errorText(ENOSPC), "No space left on device");
    EXPECT_EQ(SystemCalls::errorText(987654), "Unknown error 987654");
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(SystemCalls, WritesAndReadsEveryByte) {
    TemporaryFolder folder;
    const std::string path = folder / "file";
    std::string content;
    // Counting upward gives "0,1,2,3," and so on, so a misplaced or repeated piece would show in
    // the comparison, which it would not with one repeated byte.
    for (int i = 0; content.size() < 200'000; ++i)
        content += std::to_string(i) + ",";
    {
        // The inner scope closes the writing descriptor before the file is opened again for
        // reading.
        const FileDescriptor file = SystemCalls::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
        std::size_t written = 0;
        EXPECT_EQ(SystemCalls::writeAll(file.get(), bytesOf(content), written), 0);
        EXPECT_EQ(written, content.size());
        // The text starts "0,1,2,3", so offset 3 holds ",2" and the file then starts "0,1XY,3".
        // The same change is made to `content` below to keep the two equal.
        EXPECT_EQ(SystemCalls::writeAllAt(file.get(), bytesOf("XY"), 3), 0);
        EXPECT_EQ(SystemCalls::flushData(file.get()), 0);
        // This offset is 2^64 - 2, beyond the signed range of a file offset. It must be refused
        // before a conversion turns it negative.
        EXPECT_EQ(SystemCalls::writeAllAt(file.get(), bytesOf("Z"), ~std::uint64_t{0} - 1), EFBIG);
    }
    content.replace(3, 2, "XY");

    const FileDescriptor file = SystemCalls::open(path.c_str(), O_RDONLY);
    std::vector<std::uint8_t> whole;
    // A limit equal to the file's size is enough; the limit is inclusive.
    EXPECT_EQ(SystemCalls::readToEnd(file.get(), whole, content.size()), 0);
    EXPECT_EQ(textOf(whole), content);

    std::vector<std::uint8_t> slice(10);
    // The previous call left the file position at the end, so getting bytes 2 to 11 shows that
    // this read goes by its own offset.
    EXPECT_EQ(SystemCalls::readAt(file.get(), slice.data(), slice.size(), 2), 10);
    EXPECT_EQ(textOf(slice), content.substr(2, 10));
    // Reading at the end of the file is no error and answers 0 bytes.
    EXPECT_EQ(SystemCalls::readAt(file.get(), slice.data(), slice.size(), content.size()), 0);

    // One byte over the limit refuses the read rather than hold more than allowed.
    const FileDescriptor again = SystemCalls::open(path.c_str(), O_RDONLY);
    std::vector<std::uint8_t> capped;
    // A second open starts at position 0, whereas `file` has already been read to its end and
    // would yield nothing.
    EXPECT_EQ(SystemCalls::readToEnd(again.get(), capped, content.size() - 1), EFBIG);
    EXPECT_LE(capped.size(), content.size() - 1);

    struct stat status {};
    EXPECT_TRUE(SystemCalls::status(file.get(), status));
    EXPECT_EQ(static_cast<std::size_t>(status.st_size), content.size());
}

TEST(SystemCalls, AFullDeviceAnswersWithItsErrorAndTheBytesWritten) {
    const FileDescriptor full = SystemCalls::open("/dev/full", O_WRONLY);
    if (!full.isOpen()) GTEST_SKIP() << "no /dev/full here";
    // Starting from 99 shows that the call sets the count itself, even when no byte was written.
    std::size_t written = 99;
    EXPECT_EQ(SystemCalls::writeAll(full.get(), bytesOf("data"), written), ENOSPC);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(SystemCalls::writeAllAt(full.get(), bytesOf("data"), 0), ENOSPC);
}

TEST(SystemCalls, StatusAtExaminesALinkWithoutFollowingIt) {
    TemporaryFolder folder;
    // The link points to a folder, so its own type and that of its target differ, and the two
    // checks below cannot be confused.
    ASSERT_EQ(::symlink("/", (folder / "link").c_str()), 0);
    const FileDescriptor directory = SystemCalls::open(folder.path().c_str(), O_RDONLY);
    struct stat status {};
    ASSERT_TRUE(SystemCalls::statusAt(directory.get(), "link", status));
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    // With the flags left out the link itself is examined; passing 0 explicitly follows it.
    ASSERT_TRUE(SystemCalls::statusAt(directory.get(), "link", status, 0));
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_FALSE(SystemCalls::statusAt(directory.get(), "missing", status));
    EXPECT_EQ(errno, ENOENT);
}

TEST(SystemCalls, MakesMovesAndRemovesNamesAnsweringWithTheirErrors) {
    TemporaryFolder folder;
    const FileDescriptor top = SystemCalls::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(SystemCalls::makeFolderAt(top.get(), "sub", 0755), 0);
    EXPECT_EQ(SystemCalls::makeFolderAt(top.get(), "sub", 0755), EEXIST);
    const FileDescriptor sub = SystemCalls::openAt(top.get(), "sub", O_RDONLY | O_DIRECTORY);
    // The temporary descriptor closes at the end of this statement and leaves an empty file
    // behind.
    ASSERT_TRUE(SystemCalls::openAt(top.get(), "file", O_WRONLY | O_CREAT, 0600).isOpen());
    // The link dangles until the rename below creates its target. It is stored relative to the
    // folder holding it, not to the working folder.
    ASSERT_EQ(::symlink("sub/moved", (folder / "link").c_str()), 0);

    EXPECT_EQ(SystemCalls::renameAt(top.get(), "file", sub.get(), "moved"), 0);
    // The first rename took the name away from the top folder, so repeating it finds no source.
    EXPECT_EQ(SystemCalls::renameAt(top.get(), "file", sub.get(), "moved"), ENOENT);
    struct stat status {};
    EXPECT_TRUE(SystemCalls::statusAt(sub.get(), "moved", status));

    // A file of its own under a fresh name, private once asked, never replacing
    // another when told not to.
    std::string temporary = folder / "staging.XXXXXX";
    // The argument is both input and output: the trailing X characters are replaced in place, and
    // the string then holds the name to use in the renames below.
    const FileDescriptor staged = SystemCalls::makeTemporaryFile(temporary);
    ASSERT_TRUE(staged.isOpen());
    EXPECT_TRUE(::fcntl(staged.get(), F_GETFD) & FD_CLOEXEC);
    EXPECT_FALSE(temporary.ends_with("XXXXXX"));
    // The mode differs from the 0600 asked for when "moved" was created, so finding 0640 under
    // that name later shows that the staged file took its place.
    EXPECT_EQ(SystemCalls::changeMode(staged.get(), 0640), 0);
    ASSERT_TRUE(SystemCalls::status(staged.get(), status));
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    const std::string moved = folder / "sub/moved";
    // The target exists, so this attempt must change neither name; the plain rename that follows
    // needs both still in place.
    EXPECT_EQ(SystemCalls::renameAt(AT_FDCWD, temporary.c_str(), AT_FDCWD, moved.c_str(),
                                    RENAME_NOREPLACE),
              EEXIST);
    EXPECT_EQ(SystemCalls::renameAt(AT_FDCWD, temporary.c_str(), AT_FDCWD, moved.c_str()), 0);
    ASSERT_TRUE(SystemCalls::statusAt(sub.get(), "moved", status));
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    std::string impossible = folder / "missing/staging.XXXXXX";
    EXPECT_FALSE(SystemCalls::makeTemporaryFile(impossible).isOpen());
    // On failure the pattern comes back unchanged, so the caller can still name it in a message or
    // try again.
    EXPECT_EQ(impossible, folder / "missing/staging.XXXXXX");

    // A link goes itself, never what it points to.
    EXPECT_EQ(SystemCalls::removeAt(top.get(), "link"), 0);
    EXPECT_TRUE(SystemCalls::statusAt(sub.get(), "moved", status));
    // Without AT_REMOVEDIR just non-folders can be removed, and with it just an empty folder. That
    // is why "moved" has to go before "sub" can.
    EXPECT_EQ(SystemCalls::removeAt(top.get(), "sub"), EISDIR);
    EXPECT_EQ(SystemCalls::removeAt(top.get(), "sub", AT_REMOVEDIR), ENOTEMPTY);
    EXPECT_EQ(SystemCalls::removeAt(sub.get(), "moved"), 0);
    EXPECT_EQ(SystemCalls::removeAt(top.get(), "sub", AT_REMOVEDIR), 0);
    EXPECT_EQ(SystemCalls::removeAt(top.get(), "sub", AT_REMOVEDIR), ENOENT);
    // One level is made at a time: the parent "a" is missing, and it is not created along the way.
    EXPECT_EQ(SystemCalls::makeFolderAt(AT_FDCWD, (folder / "a/b").c_str(), 0755), ENOENT);
}

TEST(SystemCalls, ResolvesPathsAndReadsLinksAsStored) {
    TemporaryFolder folder;
    // The temporary folder may itself be reached through links, so its resolved path is the base
    // for the comparison below.
    std::string real;
    ASSERT_EQ(SystemCalls::resolvedPath(folder.path().c_str(), real), 0);
    ASSERT_EQ(SystemCalls::makeFolderAt(AT_FDCWD, (folder / "target").c_str(), 0755), 0);
    // Longer than the first buffer the reading tries.
    const std::string longTarget = "./" + std::string(600, 'x') + "/../target";
    // The long target has 2 + 600 + 10 = 612 characters. It names a component that does not exist,
    // which does not matter as links are stored and read back as plain text.
    const struct {
        std::string name, target;
    } links[] = {{"short", "target"}, {"long", longTarget}, {"dangling", "../nowhere"}};
    for (const auto& link : links)
        ASSERT_EQ(::symlink(link.target.c_str(), (folder / link.name).c_str()), 0);

    const FileDescriptor top = SystemCalls::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
    for (const auto& link : links) {
        std::string target;
        EXPECT_EQ(SystemCalls::linkTargetAt(top.get(), link.name.c_str(), target), 0);
        EXPECT_EQ(target, link.target);
    }
    // "target" is a folder and not a link. The preset text shows that a failed call leaves the
    // output string alone.
    std::string target = "unchanged";
    EXPECT_EQ(SystemCalls::linkTargetAt(top.get(), "target", target), EINVAL);
    EXPECT_EQ(target, "unchanged");

    std::string resolved;
    // The path enters the target through the link, goes back up to the temporary folder and
    // through the link again, so one folder name remains after the real base.
    EXPECT_EQ(SystemCalls::resolvedPath((folder / "short/./../short").c_str(), resolved), 0);
    EXPECT_EQ(resolved, real + "/target");
    EXPECT_EQ(SystemCalls::resolvedPath((folder / "dangling").c_str(), resolved), ENOENT);
}

TEST(SystemCalls, ReadsWholeFilesTheVolumeAndItsPathLimit) {
    TemporaryFolder folder;
    const std::string path = folder / "file";
    // The temporary descriptor lives until the whole call has finished, so its number stays valid
    // for the write and is closed right after it.
    ASSERT_EQ(SystemCalls::writeAll(SystemCalls::open(path.c_str(), O_WRONLY | O_CREAT, 0600).get(),
                                    bytesOf("abc")),
              0);
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(SystemCalls::readFile(path.c_str(), bytes, 3), 0);
    EXPECT_EQ(textOf(bytes), "abc");
    bytes.clear();
    EXPECT_EQ(SystemCalls::readFile(path.c_str(), bytes, 2), EFBIG);
    EXPECT_EQ(SystemCalls::readFile((folder / "missing").c_str(), bytes, 10), ENOENT);
    // The kernel's own files say they are empty, and are not.
    std::vector<std::uint8_t> mounts;
    // A size taken from the status would be 0 here, so the reading has to go on until the end of
    // the file. The limit is 16 MiB.
    EXPECT_EQ(SystemCalls::readFile("/proc/self/mountinfo", mounts, 1 << 24), 0);
    EXPECT_FALSE(mounts.empty());

    const FileDescriptor top = SystemCalls::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
    struct statvfs byDescriptor {
    }, byPath{};
    ASSERT_TRUE(SystemCalls::volumeStatus(top.get(), byDescriptor));
    ASSERT_TRUE(SystemCalls::volumeStatus(folder.path().c_str(), byPath));
    // Asking by descriptor and by path must reach the same volume, which the equal identifiers
    // show.
    EXPECT_EQ(byDescriptor.f_fsid, byPath.f_fsid);
    EXPECT_GT(byPath.f_frsize, 0u);
    EXPECT_FALSE(SystemCalls::volumeStatus((folder / "missing").c_str(), byPath));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_GE(SystemCalls::pathLimit(top.get()), 1024);
    // An unusable descriptor gives 0 rather than -1, so callers need to treat 0 as no known limit.
    EXPECT_EQ(SystemCalls::pathLimit(-1), 0);
}

TEST(SystemCalls, AWaitingLockIsHeldAgainstOtherOpens) {
    TemporaryFolder folder;
    const std::string path = folder / "locked";
    FileDescriptor first = SystemCalls::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    const FileDescriptor second = SystemCalls::open(path.c_str(), O_RDONLY);
    ASSERT_EQ(SystemCalls::lockExclusive(first.get()), 0);
    // Both opens are in this process and still conflict, so the lock belongs to the open file and
    // not to the process. The variant that does not wait answers at once instead of blocking the
    // test forever.
    EXPECT_EQ(SystemCalls::lockExclusiveNow(second.get()), EWOULDBLOCK);
    // Closing the only descriptor of that open gives up its lock, with no separate unlocking call.
    first.reset();
    EXPECT_EQ(SystemCalls::lockExclusiveNow(second.get()), 0);
    EXPECT_EQ(SystemCalls::lockExclusive(-1), EBADF);
}

TEST(SystemCalls, MakesLinksWithoutReplacingAnything) {
    TemporaryFolder folder;
    const FileDescriptor top = SystemCalls::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(SystemCalls::openAt(top.get(), "file", O_WRONLY | O_CREAT, 0600).isOpen());
    // The rows run in order and depend on it: "soft" must exist before the two rows that collide
    // with it, and "dangling" before the row that links to it.
    const struct {
        bool hard;
        const char* from;  // the target of a symbolic link, the existing name of a hard one
        const char* name;
        int expected;
    } cases[] = {
        {false, "file", "soft", 0},
        {false, "anything", "soft", EEXIST},
        {false, "../nowhere", "dangling", 0},  // stored as given, never looked at
        {true, "file", "hard", 0},
        {true, "file", "soft", EEXIST},
        {true, "missing", "other", ENOENT},
        {true, "dangling", "hardToLink", 0},  // the link itself, not what it names
    };
    for (const auto& one : cases) {
        const int error =
            one.hard ? SystemCalls::makeHardLinkAt(top.get(), one.from, top.get(), one.name)
                     : SystemCalls::makeSymbolicLinkAt(one.from, top.get(), one.name);
        EXPECT_EQ(error, one.expected) << one.from << " -> " << one.name;
    }
    std::string target;
    EXPECT_EQ(SystemCalls::linkTargetAt(top.get(), "soft", target), 0);
    EXPECT_EQ(target, "file");  // the refused second link left the first alone
    EXPECT_EQ(SystemCalls::linkTargetAt(top.get(), "hardToLink", target), 0);
    EXPECT_EQ(target, "../nowhere");
    struct stat file {
    }, hard{};
    ASSERT_TRUE(SystemCalls::statusAt(top.get(), "file", file));
    ASSERT_TRUE(SystemCalls::statusAt(top.get(), "hard", hard));
    EXPECT_EQ(file.st_ino, hard.st_ino);
    // The count covers the names "file" and "hard". A symbolic link such as "soft" is a file of
    // its own and adds nothing.
    EXPECT_EQ(file.st_nlink, 2u);
}

TEST(SystemCalls, SetsSizesThatReadAsZerosAndRefusesWhatCannotBe) {
    TemporaryFolder folder;
    const std::string path = folder / "file";
    const FileDescriptor file = SystemCalls::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    const FileDescriptor readOnly = SystemCalls::open(path.c_str(), O_RDONLY);
    ASSERT_EQ(SystemCalls::writeAll(file.get(), bytesOf("abc")), 0);
    // The rows work on one file in order: "abc" grows to six bytes, is cut to two, and the three
    // refused calls must then leave "ab" as it was.
    const struct {
        int fd;
        std::uint64_t size;
        int expected;
        std::string content;  // what the file then holds
    } cases[] = {
        {file.get(), 6, 0, std::string("abc\0\0\0", 6)},
        {file.get(), 2, 0, "ab"},
        {file.get(), ~std::uint64_t{0}, EFBIG, "ab"},
        {readOnly.get(), 10, EINVAL, "ab"},
        {-1, 10, EBADF, "ab"},
    };
    for (const auto& one : cases) {
        EXPECT_EQ(SystemCalls::setSize(one.fd, one.size), one.expected) << one.size;
        std::vector<std::uint8_t> bytes;
        ASSERT_EQ(SystemCalls::readFile(path.c_str(), bytes, 100), 0);
        EXPECT_EQ(textOf(bytes), one.content) << one.size;
    }
    // What the file grew by takes no room.
    ASSERT_EQ(SystemCalls::setSize(file.get(), std::uint64_t{1} << 30), 0);
    struct stat status {};
    ASSERT_TRUE(SystemCalls::status(file.get(), status));
    // st_blocks counts units of 512 bytes whatever the block size of the volume.
    EXPECT_LT(status.st_blocks * 512, std::int64_t{1} << 20);
}

// The body can stay empty, as the handler exists just to interrupt the read. The default action of
// SIGUSR1 would end the process, and an ignored signal would not interrupt anything.
extern "C" void ignoreSignal(int) {}

TEST(SystemCalls, APipeCarriesBytesAndReadsGoOnAfterAnInterruption) {
    FileDescriptor readEnd;
    FileDescriptor writeEnd;
    ASSERT_EQ(SystemCalls::makePipe(readEnd, writeEnd), 0);
    for (const FileDescriptor* end : {&readEnd, &writeEnd})
        EXPECT_TRUE(::fcntl(end->get(), F_GETFD) & FD_CLOEXEC);

    // A signal that does not restart calls arrives while the read waits; the read
    // waits on and returns the byte written after it.
    struct sigaction action {
    }, before{};
    // The braces above left the flags at zero, so SA_RESTART is off and a waiting read fails with
    // EINTR. With it on, the kernel would restart the read and the wrapper's own retry would go
    // untested.
    action.sa_handler = ignoreSignal;
    ::sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);
    // The signal is sent to this thread by its identifier. Sent to the whole process, it could be
    // handled by the writer thread and leave the read undisturbed.
    const pthread_t reader = ::pthread_self();
    std::thread writer([&] {
        // The pause gives the main thread time to enter the read, and the second one lets the
        // signal arrive before the byte. Should the main thread be late, the test still passes but
        // the interruption is not exercised.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::pthread_kill(reader, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(SystemCalls::writeAll(writeEnd.get(), bytesOf("x")), 0);
    });
    char byte = 0;
    EXPECT_EQ(SystemCalls::readSome(readEnd.get(), &byte, 1), 1);
    EXPECT_EQ(byte, 'x');
    // The thread uses `writeEnd` by reference, so it has to finish before that end is reset below.
    writer.join();
    ::sigaction(SIGUSR1, &before, nullptr);

    // An end that does not wait says so; a closed writing end is the end.
    ASSERT_EQ(SystemCalls::setNonBlocking(readEnd.get()), 0);
    // The pipe is empty but its writing end is still open, which makes this a case of nothing yet
    // (-1 with EAGAIN) and not the end of the data (0).
    EXPECT_EQ(SystemCalls::readSome(readEnd.get(), &byte, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    // This is the last writing end, so closing it turns the same read from EAGAIN into an end of
    // data.
    writeEnd.reset();
    EXPECT_EQ(SystemCalls::readSome(readEnd.get(), &byte, 1), 0);
    EXPECT_EQ(SystemCalls::setNonBlocking(-1), EBADF);
}

TEST(SystemCalls, VisitsAFoldersEntriesWithTheirInodesAndStopsWhenAsked) {
    TemporaryFolder folder;
    const FileDescriptor top = SystemCalls::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
    std::map<std::string, ino_t> made;
    for (const char* name : {"a", "b", "c"}) {
        const FileDescriptor file = SystemCalls::openAt(top.get(), name, O_WRONLY | O_CREAT, 0600);
        struct stat status {};
        ASSERT_TRUE(SystemCalls::status(file.get(), status));
        made[name] = status.st_ino;
    }
    std::map<std::string, ino_t> seen;
    EXPECT_EQ(SystemCalls::eachFolderEntry(top.get(),
                                           [&](std::string_view name, ino_t inode) {
                                               seen[std::string(name)] = inode;
                                               return true;
                                           }),
              0);
    // Comparing the whole maps also shows that "." and ".." are not handed to the visitor.
    EXPECT_EQ(seen, made);

    // Stopping is no failure, even with errno left set by the visit; the next reading
    // starts from the top again.
    int visits = 0;
    // The count goes to 1 and the visitor asks to go on, then to 2 and it asks to stop. Folder
    // reading reports its own failures through errno, so a value left there by the visitor must
    // not be taken for one.
    EXPECT_EQ(SystemCalls::eachFolderEntry(top.get(),
                                           [&](std::string_view, ino_t) {
                                               errno = EIO;
                                               return ++visits < 2;
                                           }),
              0);
    EXPECT_EQ(visits, 2);
    std::vector<std::string> names;
    // The stopped visit consumed part of the folder through the same descriptor. Finding three
    // names shows that the position is set back before reading.
    EXPECT_EQ(SystemCalls::folderNames(top.get(), names), 0);
    EXPECT_EQ(names.size(), 3u);

    // A regular file opens without trouble, so the refusal has to come from the attempt to list
    // it.
    const FileDescriptor file = SystemCalls::openAt(top.get(), "a", O_RDONLY);
    EXPECT_EQ(
        SystemCalls::eachFolderEntry(file.get(), [](std::string_view, ino_t) { return true; }),
        ENOTDIR);
}

TEST(SystemCalls, AnswersQuestionsAboutPathsWithTheirErrors) {
    TemporaryFolder folder;
    const std::string path = folder / "file";
    const FileDescriptor file = SystemCalls::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(SystemCalls::writeAll(file.get(), bytesOf("12345")), 0);
    ASSERT_EQ(::symlink("file", (folder / "link").c_str()), 0);

    // Refused for anyone, root included: no execute bit is set.
    const struct {
        std::string path;
        int mode;
        int expected;
    } access[] = {{folder.path(), W_OK | X_OK, 0},
                  {path, R_OK | W_OK, 0},
                  {path, X_OK, EACCES},
                  {folder / "missing", F_OK, ENOENT},
                  {path + "/below", F_OK, ENOTDIR}};
    for (const auto& one : access)
        EXPECT_EQ(SystemCalls::checkAccess(one.path.c_str(), one.mode), one.expected) << one.path;

    struct statx status {};
    ASSERT_TRUE(
        SystemCalls::extendedStatusAt(AT_FDCWD, path.c_str(), STATX_SIZE | STATX_BLOCKS, status));
    EXPECT_EQ(status.stx_size, 5u);
    ASSERT_TRUE(
        SystemCalls::extendedStatusAt(AT_FDCWD, (folder / "link").c_str(), STATX_SIZE, status));
    EXPECT_TRUE(S_ISLNK(status.stx_mode));  // examined, not followed
    EXPECT_FALSE(
        SystemCalls::extendedStatusAt(AT_FDCWD, (folder / "missing").c_str(), STATX_SIZE, status));
    EXPECT_EQ(errno, ENOENT);

    std::string here;
    std::string real;
    ASSERT_EQ(SystemCalls::workingFolder(here), 0);
    ASSERT_EQ(SystemCalls::resolvedPath(".", real), 0);
    // Both are absolute paths with links resolved, so they can be compared as text.
    EXPECT_EQ(here, real);

    // An ordinary folder keeps names that differ in case apart; a descriptor that is
    // no folder cannot tell, and says no.
    const FileDescriptor top = SystemCalls::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
    // A FAT volume may treat names that differ in case as the same, so the expectation is left out
    // when the temporary folder lies on one.
    if (FileSystemType::nameOf(folder.path()) != "FAT") {
        EXPECT_FALSE(FileSystemType::foldsNames(top.get()));
    }
    EXPECT_FALSE(FileSystemType::foldsNames(-1));
}

}  // namespace
}  // namespace tandrel::systemCallsTests
