#include "platform/files/FolderBytes.hpp"
#include "platform/testing/DeepTrees.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace tandrel::folderBytesTests {
namespace {

// A file of `size` bytes named `name` in the open folder.
void writeFile(int folder, const char* name, std::size_t size) {
    const int file = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    const std::string bytes(size, 'x');
    ASSERT_EQ(::write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(file);
}

// A folder nested far deeper than the limit on open files lets a walk hold one
// descriptor per folder; each level holds a file of its own size, a hidden one and a
// link that is counted as itself. A folder beside the chain is counted too.
TEST(FolderBytes, CountsEveryFileOfAChainDeeperThanTheOpenFilesLimit) {
    constexpr std::size_t depth = 300;
    TemporaryFolder top;
    int folder = ::open(top.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    writeFile(folder, ".hidden", 7);
    ASSERT_EQ(::mkdirat(folder, "beside", 0755), 0);
    std::int64_t expected = 7;
    for (std::size_t level = 1; level <= depth; ++level) {
        ASSERT_EQ(::mkdirat(folder, "d", 0755), 0);
        const int inner = ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        ASSERT_GE(inner, 0);
        folder = inner;
        writeFile(folder, "f", level);
        ASSERT_EQ(::symlinkat("/etc/passwd", folder, "link"), 0);
        expected += static_cast<std::int64_t>(level);
    }
    ::close(folder);
    folder = ::open((top.path() + "/beside").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    writeFile(folder, "g", 1000);
    ::close(folder);
    expected += 1000;

    std::int64_t counted = 0;
    std::int64_t stopped = 0;
    {
        const testing::ScopedOpenFilesLimit limit(64);
        counted = FolderBytes::regularFiles(top.path());
        std::size_t asked = 0;
        stopped = FolderBytes::regularFiles(top.path(), [&] { return ++asked > 3; });
    }

    EXPECT_EQ(counted, expected);
    EXPECT_LT(stopped, expected);
    EXPECT_EQ(FolderBytes::regularFiles(top.path() + "/missing"), 0);
}

}  // namespace
}  // namespace tandrel::folderBytesTests
