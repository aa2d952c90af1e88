// A repository folder may come from someone else: links planted inside it are
// refused, never followed, and nothing outside the folder is written or removed.

#include "platform/testing/TemporaryFolder.hpp"
#include "storage/LocalFolderDestination.hpp"
#include "storage/LocalFolderErrors.hpp"
#include "storage/tests/StorageTestSupport.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace tandrel::localFolderSafetyTests {
namespace {

using testing::bytesOf;
using testing::namesIn;
using testing::repoPath;
using testing::writeFile;
using Preparation = LocalFolderDestination::Preparation;
using Kind = DestinationError::Kind;

class LinksInsideTheFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(sibling);
        writeFile(sibling + "/precious", "keep me");
        LocalFolderDestination(id, DestinationKind::localFolder(), root, std::nullopt,
                               Preparation::preparing);
    }
    std::unique_ptr<LocalFolderDestination> open(Preparation preparation) {
        return std::make_unique<LocalFolderDestination>(id, DestinationKind::localFolder(), root,
                                                        std::nullopt, preparation);
    }
    void plantLink(const std::string& name) {
        std::filesystem::remove_all(root + "/" + name);
        std::filesystem::create_directory_symlink(sibling, root + "/" + name);
    }

    TemporaryFolder folder;
    std::string root = folder / "repo";
    std::string sibling = folder / "sibling";
    DestinationID id{UUID::random()};
};

TEST_F(LinksInsideTheFolder, TmpLinkIsNeverClearedThrough) {
    plantLink("tmp");
    try {
        open(Preparation::preparing);
        FAIL() << "a linked tmp was accepted";
    } catch (const DestinationError& error) {
        EXPECT_EQ(error,
                  DestinationError::unavailable(
                      id, Availability::unreachable(std::string(LocalFolderErrors::linkRefused))));
    }
    auto destination = open(Preparation::readingOnly);
    // What a read-write open of a repository does with tmp: list it, remove what is there.
    EXPECT_THROW(destination->list(repoPath({"tmp"})), DestinationError);
    EXPECT_THROW(destination->openWrite(repoPath({"config"})), DestinationError);
    EXPECT_THROW(destination->capabilities(), DestinationError);
    destination->remove(repoPath({"tmp"}));  // the link itself goes, not what it points to
    EXPECT_EQ(namesIn(sibling), std::vector<std::string>{"precious"});
    EXPECT_EQ(testing::readFile(sibling + "/precious"), "keep me");
}

TEST_F(LinksInsideTheFolder, LinkedFoldersAndFilesAreRefused) {
    plantLink("packs");
    std::filesystem::create_symlink(sibling + "/precious", root + "/config");
    auto destination = open(Preparation::preparing);
    const RepoPath pack = repoPath({"packs", "ab", "abcd.pack"});
    const RepoPath precious = repoPath({"packs", "precious"});
    const RepoPath config = repoPath({"config"});
    const auto refused = [](const RepoPath& path) {
        return DestinationError::ioFailed(path, std::string(LocalFolderErrors::linkRefused));
    };
    const auto errorOf = [](auto&& call) {
        try {
            call();
        } catch (const DestinationError& error) {
            return error;
        }
        return DestinationError::interrupted();
    };
    EXPECT_EQ(errorOf([&] { destination->list(repoPath({"packs"})); }),
              refused(repoPath({"packs"})));
    EXPECT_EQ(errorOf([&] { destination->openWrite(pack); }), refused(pack));
    EXPECT_EQ(errorOf([&] { destination->read(precious, std::nullopt); }), refused(precious));
    EXPECT_EQ(errorOf([&] { destination->exists(precious); }), refused(precious));
    EXPECT_EQ(errorOf([&] { destination->remove(precious); }), refused(precious));
    EXPECT_EQ(errorOf([&] { destination->read(config, std::nullopt); }), refused(config));
    EXPECT_EQ(errorOf([&] { destination->size(config); }), refused(config));
    EXPECT_EQ(namesIn(sibling), std::vector<std::string>{"precious"});

    // A commit replaces a linked file name with the file itself.
    auto writer = destination->openWrite(config);
    writer->write(bytesOf("fresh"));
    writer->commit();
    EXPECT_EQ(testing::readFile(root + "/config"), "fresh");
    EXPECT_EQ(testing::readFile(sibling + "/precious"), "keep me");
}

TEST_F(LinksInsideTheFolder, ClearingTmpRemovesOnlyRegularFiles) {
    writeFile(root + "/" + std::string(LocalFolderDestination::repositoryMarker), "{}");
    const std::string linkName = "0A6F54D2-1B3C-4D5E-8F90-A1B2C3D4E5F6";
    std::filesystem::create_symlink(sibling + "/precious", root + "/tmp/" + linkName);
    std::filesystem::create_directory_symlink(sibling, root + "/tmp/link-to-folder");
    writeFile(root + "/tmp/6F1C9A2E-0000-4000-8000-000000000000", "partial");
    open(Preparation::preparing);
    EXPECT_EQ(namesIn(root + "/tmp"), (std::vector<std::string>{linkName, "link-to-folder"}));
    EXPECT_EQ(namesIn(sibling), std::vector<std::string>{"precious"});
}

TEST(LocalFolderErrors, ErrnoTable) {
    const RepoPath path = *RepoPath::make({"a"});
    const DestinationID id(UUID::random());
    struct Case {
        int error;
        DestinationError expected;
    };
    const auto unreachable = [&](int error) {
        return DestinationError::unavailable(id, Availability::unreachable(std::strerror(error)));
    };
    const Case cases[] = {
        {ENOENT, DestinationError::notFound(path)},
        {EPERM, DestinationError::permissionDenied(path)},
        {EACCES, DestinationError::permissionDenied(path)},
        {EINTR, DestinationError::interrupted()},
        {ENXIO, unreachable(ENXIO)},
        {ENODEV, unreachable(ENODEV)},
        {ENETDOWN, unreachable(ENETDOWN)},
        {ECONNRESET, unreachable(ECONNRESET)},
        {ETIMEDOUT, unreachable(ETIMEDOUT)},
        {EHOSTDOWN, unreachable(EHOSTDOWN)},
        {EHOSTUNREACH, unreachable(EHOSTUNREACH)},
        {ENOSPC, DestinationError::outOfSpace(0, std::nullopt)},
        {EDQUOT, DestinationError::outOfSpace(0, std::nullopt)},
        {ENAMETOOLONG, DestinationError::pathTooLong(path, 4096)},
        {EIO, DestinationError::ioFailed(path, std::strerror(EIO))},
        {ENOTDIR, DestinationError::ioFailed(path, std::strerror(ENOTDIR))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LocalFolderErrors::map(c.error, path, id, 4096), c.expected) << c.error;
    }
}

}  // namespace
}  // namespace tandrel::localFolderSafetyTests
