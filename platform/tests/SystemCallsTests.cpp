#include "platform/files/SystemCalls.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace tandrel {
namespace {

std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string textOf(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

bool isOpenDescriptor(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(FileDescriptor, ClosesOnceAndHandsOverOnMove) {
    TemporaryFolder folder;
    FileDescriptor first = SystemCalls::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(first.isOpen());
    const int fd = first.get();

    FileDescriptor second(std::move(first));
    EXPECT_FALSE(first.isOpen());
    EXPECT_EQ(second.get(), fd);
    FileDescriptor third;
    third = std::move(second);
    EXPECT_EQ(third.get(), fd);
    EXPECT_TRUE(isOpenDescriptor(fd));

    const int released = third.release();
    EXPECT_FALSE(third.isOpen());
    EXPECT_TRUE(isOpenDescriptor(released));  // released, not closed
    FileDescriptor owner(released);
    owner.reset();
    EXPECT_FALSE(isOpenDescriptor(released));
}

TEST(SystemCalls, OpensNeverLeakIntoChildProcesses) {
    TemporaryFolder folder;
    const FileDescriptor opened = SystemCalls::open(folder.path().c_str(), O_RDONLY);
    const FileDescriptor copy = SystemCalls::duplicate(opened.get());
    for (const FileDescriptor* descriptor : {&opened, &copy}) {
        ASSERT_TRUE(descriptor->isOpen());
        EXPECT_TRUE(::fcntl(descriptor->get(), F_GETFD) & FD_CLOEXEC);
    }
    EXPECT_FALSE(SystemCalls::open((folder / "missing").c_str(), O_RDONLY).isOpen());
    EXPECT_EQ(errno, ENOENT);
}

TEST(SystemCalls, ErrorTextIsEnglishWhateverTheLocale) {
    const char* before = std::setlocale(LC_ALL, nullptr);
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
    for (int i = 0; content.size() < 200'000; ++i)
        content += std::to_string(i) + ",";
    {
        const FileDescriptor file = SystemCalls::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
        std::size_t written = 0;
        EXPECT_EQ(SystemCalls::writeAll(file.get(), bytesOf(content), written), 0);
        EXPECT_EQ(written, content.size());
        EXPECT_EQ(SystemCalls::writeAllAt(file.get(), bytesOf("XY"), 3), 0);
        EXPECT_EQ(SystemCalls::flushData(file.get()), 0);
        EXPECT_EQ(SystemCalls::writeAllAt(file.get(), bytesOf("Z"), ~std::uint64_t{0} - 1), EFBIG);
    }
    content.replace(3, 2, "XY");

    const FileDescriptor file = SystemCalls::open(path.c_str(), O_RDONLY);
    std::vector<std::uint8_t> whole;
    EXPECT_EQ(SystemCalls::readToEnd(file.get(), whole, content.size()), 0);
    EXPECT_EQ(textOf(whole), content);

    std::vector<std::uint8_t> slice(10);
    EXPECT_EQ(SystemCalls::readAt(file.get(), slice.data(), slice.size(), 2), 10);
    EXPECT_EQ(textOf(slice), content.substr(2, 10));
    EXPECT_EQ(SystemCalls::readAt(file.get(), slice.data(), slice.size(), content.size()), 0);

    // One byte over the limit refuses the read rather than hold more than allowed.
    const FileDescriptor again = SystemCalls::open(path.c_str(), O_RDONLY);
    std::vector<std::uint8_t> capped;
    EXPECT_EQ(SystemCalls::readToEnd(again.get(), capped, content.size() - 1), EFBIG);
    EXPECT_LE(capped.size(), content.size() - 1);

    struct stat status {};
    EXPECT_TRUE(SystemCalls::status(file.get(), status));
    EXPECT_EQ(static_cast<std::size_t>(status.st_size), content.size());
}

TEST(SystemCalls, AFullDeviceAnswersWithItsErrorAndTheBytesWritten) {
    const FileDescriptor full = SystemCalls::open("/dev/full", O_WRONLY);
    if (!full.isOpen()) GTEST_SKIP() << "no /dev/full here";
    std::size_t written = 99;
    EXPECT_EQ(SystemCalls::writeAll(full.get(), bytesOf("data"), written), ENOSPC);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(SystemCalls::writeAllAt(full.get(), bytesOf("data"), 0), ENOSPC);
}

TEST(SystemCalls, StatusAtExaminesALinkWithoutFollowingIt) {
    TemporaryFolder folder;
    ASSERT_EQ(::symlink("/", (folder / "link").c_str()), 0);
    const FileDescriptor directory = SystemCalls::open(folder.path().c_str(), O_RDONLY);
    struct stat status {};
    ASSERT_TRUE(SystemCalls::statusAt(directory.get(), "link", status));
    EXPECT_TRUE(S_ISLNK(status.st_mode));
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
    ASSERT_TRUE(SystemCalls::openAt(top.get(), "file", O_WRONLY | O_CREAT, 0600).isOpen());
    ASSERT_EQ(::symlink("sub/moved", (folder / "link").c_str()), 0);

    EXPECT_EQ(SystemCalls::renameAt(top.get(), "file", sub.get(), "moved"), 0);
    EXPECT_EQ(SystemCalls::renameAt(top.get(), "file", sub.get(), "moved"), ENOENT);
    struct stat status {};
    EXPECT_TRUE(SystemCalls::statusAt(sub.get(), "moved", status));

    // A file of its own under a fresh name, private once asked, never replacing
    // another when told not to.
    std::string temporary = folder / "staging.XXXXXX";
    const FileDescriptor staged = SystemCalls::makeTemporaryFile(temporary);
    ASSERT_TRUE(staged.isOpen());
    EXPECT_TRUE(::fcntl(staged.get(), F_GETFD) & FD_CLOEXEC);
    EXPECT_FALSE(temporary.ends_with("XXXXXX"));
    EXPECT_EQ(SystemCalls::changeMode(staged.get(), 0640), 0);
    ASSERT_TRUE(SystemCalls::status(staged.get(), status));
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    const std::string moved = folder / "sub/moved";
    EXPECT_EQ(SystemCalls::renameAt(AT_FDCWD, temporary.c_str(), AT_FDCWD, moved.c_str(),
                                    RENAME_NOREPLACE),
              EEXIST);
    EXPECT_EQ(SystemCalls::renameAt(AT_FDCWD, temporary.c_str(), AT_FDCWD, moved.c_str()), 0);
    ASSERT_TRUE(SystemCalls::statusAt(sub.get(), "moved", status));
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    std::string impossible = folder / "missing/staging.XXXXXX";
    EXPECT_FALSE(SystemCalls::makeTemporaryFile(impossible).isOpen());
    EXPECT_EQ(impossible, folder / "missing/staging.XXXXXX");

    // A link goes itself, never what it points to.
    EXPECT_EQ(SystemCalls::removeAt(top.get(), "link"), 0);
    EXPECT_TRUE(SystemCalls::statusAt(sub.get(), "moved", status));
    EXPECT_EQ(SystemCalls::removeAt(top.get(), "sub"), EISDIR);
    EXPECT_EQ(SystemCalls::removeAt(top.get(), "sub", AT_REMOVEDIR), ENOTEMPTY);
    EXPECT_EQ(SystemCalls::removeAt(sub.get(), "moved"), 0);
    EXPECT_EQ(SystemCalls::removeAt(top.get(), "sub", AT_REMOVEDIR), 0);
    EXPECT_EQ(SystemCalls::removeAt(top.get(), "sub", AT_REMOVEDIR), ENOENT);
    EXPECT_EQ(SystemCalls::makeFolderAt(AT_FDCWD, (folder / "a/b").c_str(), 0755), ENOENT);
}

TEST(SystemCalls, ResolvesPathsAndReadsLinksAsStored) {
    TemporaryFolder folder;
    std::string real;
    ASSERT_EQ(SystemCalls::resolvedPath(folder.path().c_str(), real), 0);
    ASSERT_EQ(SystemCalls::makeFolderAt(AT_FDCWD, (folder / "target").c_str(), 0755), 0);
    // Longer than the first buffer the reading tries.
    const std::string longTarget = "./" + std::string(600, 'x') + "/../target";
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
    std::string target = "unchanged";
    EXPECT_EQ(SystemCalls::linkTargetAt(top.get(), "target", target), EINVAL);
    EXPECT_EQ(target, "unchanged");

    std::string resolved;
    EXPECT_EQ(SystemCalls::resolvedPath((folder / "short/./../short").c_str(), resolved), 0);
    EXPECT_EQ(resolved, real + "/target");
    EXPECT_EQ(SystemCalls::resolvedPath((folder / "dangling").c_str(), resolved), ENOENT);
}

TEST(SystemCalls, ReadsWholeFilesTheVolumeAndItsPathLimit) {
    TemporaryFolder folder;
    const std::string path = folder / "file";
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
    EXPECT_EQ(SystemCalls::readFile("/proc/self/mountinfo", mounts, 1 << 24), 0);
    EXPECT_FALSE(mounts.empty());

    const FileDescriptor top = SystemCalls::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
    struct statvfs byDescriptor {
    }, byPath{};
    ASSERT_TRUE(SystemCalls::volumeStatus(top.get(), byDescriptor));
    ASSERT_TRUE(SystemCalls::volumeStatus(folder.path().c_str(), byPath));
    EXPECT_EQ(byDescriptor.f_fsid, byPath.f_fsid);
    EXPECT_GT(byPath.f_frsize, 0u);
    EXPECT_FALSE(SystemCalls::volumeStatus((folder / "missing").c_str(), byPath));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_GE(SystemCalls::pathLimit(top.get()), 1024);
    EXPECT_EQ(SystemCalls::pathLimit(-1), 0);
}

TEST(SystemCalls, AWaitingLockIsHeldAgainstOtherOpens) {
    TemporaryFolder folder;
    const std::string path = folder / "locked";
    FileDescriptor first = SystemCalls::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    const FileDescriptor second = SystemCalls::open(path.c_str(), O_RDONLY);
    ASSERT_EQ(SystemCalls::lockExclusive(first.get()), 0);
    EXPECT_EQ(SystemCalls::lockExclusiveNow(second.get()), EWOULDBLOCK);
    first.reset();
    EXPECT_EQ(SystemCalls::lockExclusiveNow(second.get()), 0);
    EXPECT_EQ(SystemCalls::lockExclusive(-1), EBADF);
}

}  // namespace
}  // namespace tandrel
