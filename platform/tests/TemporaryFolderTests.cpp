#include "platform/testing/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

namespace tandrel {
namespace {

// A test program holds its scratch folder past main, so a forked child that ends by
// exit() destroys a copy of it: the folder stays for the process that made it, and goes
// when that one is done with it.
TEST(TemporaryFolder, AForkedCopyLeavesTheFolderToTheProcessThatMadeIt) {
    std::optional<TemporaryFolder> folder(std::in_place);
    const std::string path = folder->path();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        folder.reset();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(std::filesystem::is_directory(path));
    folder.reset();
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace tandrel
