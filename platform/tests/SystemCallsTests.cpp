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

}  // namespace
}  // namespace tandrel
