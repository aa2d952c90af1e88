#include "engine/SpreadReading.hpp"
#include "engine/fs/tests/TestSupport.hpp"
#include "platform/files/FileDescriptor.hpp"
#include "platform/files/SystemCalls.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace tandrel::spreadReadingTests {
namespace {

using testing::MiB;

// Long reads go in parts on several threads, short ones in one: either way the bytes
// are those of the file from the offset on, in order, and the count stops at its end.
TEST(SpreadReading, ReadsTheSameBytesAsOneReadUpToTheEndOfTheFile) {
    TemporaryFolder folder;
    const std::string path = folder / "file";
    std::string content(5 * MiB + 12345, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 2654435761u) >> 13);
    testing::writeFile(path, content);
    const FileDescriptor file = SystemCalls::open(path.c_str(), O_RDONLY);
    ASSERT_TRUE(file.isOpen());

    struct Case {
        std::uint64_t offset;
        std::size_t count;
    };
    const Case cases[] = {
        {0, 100},               // one part
        {0, 2 * MiB},           // as many parts as threads
        {7, 3 * MiB + 5},       // parts that do not divide evenly
        {4 * MiB, 2 * MiB},     // the file ends in the last part
        {3 * MiB, 4 * MiB},     // ... in the second of four
        {content.size(), MiB},  // nothing left
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> into(c.count, 0xEE);
        const ssize_t read = SpreadReading::readAt(file.get(), into.data(), c.count, c.offset);
        const std::size_t expected = std::min<std::size_t>(
            c.count, content.size() - std::min<std::size_t>(content.size(), c.offset));
        ASSERT_EQ(read, static_cast<ssize_t>(expected)) << c.offset << "+" << c.count;
        EXPECT_TRUE(
            std::equal(into.begin(), into.begin() + static_cast<std::ptrdiff_t>(expected),
                       content.begin() + static_cast<std::ptrdiff_t>(c.offset),
                       [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }))
            << c.offset << "+" << c.count;
    }

    std::vector<std::uint8_t> into(2 * MiB);
    errno = 0;
    EXPECT_EQ(SpreadReading::readAt(-1, into.data(), into.size(), 0), -1);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace tandrel::spreadReadingTests
