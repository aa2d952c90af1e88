#include "platform/files/FileSystemQueries.hpp"
#include "platform/files/HomeFolder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tandrel {
namespace {

using namespace std::string_literals;

class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tandrel-fsq-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    std::string path(const std::string& relative = "") const { return relative.empty() ? path_ : path_ + "/" + relative; }

private:
    std::string path_;
};

TEST(FileSystemQueries, ResolvesLinksAlongTheExistingPartOfAPath) {
    const TemporaryFolder folder;
    const std::string real = std::filesystem::canonical(folder.path()).string();
    std::filesystem::create_directory(folder.path("repository"));
    std::filesystem::create_directory_symlink(folder.path("repository"), folder.path("link"));

    EXPECT_EQ(FileSystemQueries::resolvingSymbolicLinks(folder.path("link")), real + "/repository");
    EXPECT_EQ(FileSystemQueries::resolvingSymbolicLinks(folder.path("link/new/deeper")), real + "/repository/new/deeper");
    EXPECT_EQ(FileSystemQueries::resolvingSymbolicLinks(folder.path("missing/")), real + "/missing");
    EXPECT_EQ(FileSystemQueries::resolvingSymbolicLinks("/"), "/");
    EXPECT_EQ(FileSystemQueries::resolvingSymbolicLinks("relative/path"), std::nullopt);
    EXPECT_EQ(FileSystemQueries::resolvingSymbolicLinks(""), std::nullopt);
    EXPECT_EQ(FileSystemQueries::resolvingSymbolicLinks("/tmp\0/x"s), std::nullopt);
}

TEST(FileSystemQueries, ListingSucceedsOnlyForReadableFolders) {
    const TemporaryFolder folder;
    std::filesystem::create_directory(folder.path("empty"));
    std::ofstream(folder.path("file")) << "x";
    EXPECT_TRUE(FileSystemQueries::canList(folder.path()));
    EXPECT_TRUE(FileSystemQueries::canList(folder.path("empty")));
    EXPECT_FALSE(FileSystemQueries::canList(folder.path("file")));
    EXPECT_FALSE(FileSystemQueries::canList(folder.path("missing")));
    EXPECT_FALSE(FileSystemQueries::canList("/tmp\0"s));
    if (::geteuid() != 0) {
        std::filesystem::create_directory(folder.path("shut"));
        ::chmod(folder.path("shut").c_str(), 0);
        EXPECT_FALSE(FileSystemQueries::canList(folder.path("shut")));
    }
}

TEST(HomeFolder, PrefersAnAbsoluteHomeVariable) {
    const char* saved = std::getenv("HOME");
    const std::string previous = saved ? saved : "";
    ::setenv("HOME", "/home/ann", 1);
    EXPECT_EQ(HomeFolder::current(), "/home/ann");
    ::setenv("HOME", "relative", 1);
    EXPECT_EQ(HomeFolder::current().front(), '/');  // falls back to the password database
    if (saved) {
        ::setenv("HOME", previous.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
    EXPECT_EQ(HomeFolder::ofUser("no-such-user-here"), std::nullopt);
    EXPECT_EQ(HomeFolder::ofUser(""), std::nullopt);
    EXPECT_NE(HomeFolder::ofUser("root"), std::nullopt);
}

}  // namespace
}  // namespace tandrel
