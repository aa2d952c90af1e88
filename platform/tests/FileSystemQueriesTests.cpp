/*
 * Checks path resolution, folder listing and home folder lookup against the real file system,
 * environment and user database. Refused paths and unknown users come back as nullopt, and a
 * folder that cannot be listed as false.
 */
#include "platform/files/FileSystemQueries.hpp"
#include "platform/files/HomeFolder.hpp"
#include "platform/testing/ScopedEnvironment.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tandrel::fileSystemQueriesTests {
namespace {

using namespace std::string_literals;

TEST(FileSystemQueries, ResolvesLinksAlongTheExistingPartOfAPath) {
    const TemporaryFolder folder;
    // The temporary folder may itself lie below a link, so expected paths start from its canonical
    // form.
    const std::string real = std::filesystem::canonical(folder.path()).string();
    std::filesystem::create_directory((folder / "repository"));
    std::filesystem::create_directory_symlink((folder / "repository"), (folder / "link"));

    EXPECT_EQ(FileSystemQueries::resolvingSymbolicLinks((folder / "link")), real + "/repository");
    // Only "link" exists here: it is replaced by its target, and the missing "new/deeper" is
    // appended as it stands.
    EXPECT_EQ(FileSystemQueries::resolvingSymbolicLinks((folder / "link/new/deeper")),
              real + "/repository/new/deeper");
    // A missing last part is no failure, and its trailing slash is dropped.
    EXPECT_EQ(FileSystemQueries::resolvingSymbolicLinks((folder / "missing/")), real + "/missing");
    EXPECT_EQ(FileSystemQueries::resolvingSymbolicLinks("/"), "/");
    EXPECT_EQ(FileSystemQueries::resolvingSymbolicLinks("relative/path"), std::nullopt);
    EXPECT_EQ(FileSystemQueries::resolvingSymbolicLinks(""), std::nullopt);
    // Cut at the NUL this would be "/tmp", an absolute path that resolves, so the whole string has
    // to be looked at.
    EXPECT_EQ(FileSystemQueries::resolvingSymbolicLinks("/tmp\0/x"s), std::nullopt);
}

TEST(FileSystemQueries, ListingSucceedsOnlyForReadableFolders) {
    const TemporaryFolder folder;
    std::filesystem::create_directory((folder / "empty"));
    std::ofstream((folder / "file")) << "x";
    EXPECT_TRUE(FileSystemQueries::canList(folder.path()));
    EXPECT_TRUE(FileSystemQueries::canList((folder / "empty")));
    EXPECT_FALSE(FileSystemQueries::canList((folder / "file")));
    EXPECT_FALSE(FileSystemQueries::canList((folder / "missing")));
    // Five characters, the last a NUL. A C call would read "/tmp" and could list it.
    EXPECT_FALSE(FileSystemQueries::canList("/tmp\0"s));
    if (::geteuid() != 0) {
        std::filesystem::create_directory((folder / "shut"));
        ::chmod((folder / "shut").c_str(), 0);
        EXPECT_FALSE(FileSystemQueries::canList((folder / "shut")));
    }
}

TEST(HomeFolder, PrefersAnAbsoluteHomeVariable) {
    {
        // Each value of HOME has its own block, so the first override ends before the next begins.
        const testing::ScopedEnvironment home("HOME", "/home/ann");
        EXPECT_EQ(HomeFolder::current(), "/home/ann");
    }
    {
        // A relative HOME would change meaning with the working directory, so it is passed over.
        const testing::ScopedEnvironment home("HOME", "relative");
        EXPECT_EQ(HomeFolder::current().front(), '/');  // falls back to the password database
    }
    EXPECT_EQ(HomeFolder::ofUser("no-such-user-here"), std::nullopt);
    EXPECT_EQ(HomeFolder::ofUser(""), std::nullopt);
    // Relies on the machine that runs the test having a user named root.
    EXPECT_NE(HomeFolder::ofUser("root"), std::nullopt);
}

}  // namespace
}  // namespace tandrel::fileSystemQueriesTests
