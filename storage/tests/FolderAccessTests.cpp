/*
 * Checks that a folder remembered as bookmark bytes can be found again after changes on disk, and
 * that access to it is started and stopped in pairs. The tests make real folders, take a bookmark
 * with FolderAccess::remember, rename or replace things, then call resolve and compare path and
 * staleness. ScopedFolder is tested with CountingGrants, which counts starts and stops by path, so
 * an unpaired stop shows as a wrong number.
 */
#include "platform/testing/TemporaryFolder.hpp"
#include "storage/FolderAccess.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace tandrel::folderAccessTests {
namespace {

namespace fs = std::filesystem;
using FolderAccess::Error;

// Expected paths go through realpath because resolve answers with the canonical path, while the
// temporary folder may be reached through a link. A path that cannot be resolved gives an empty
// string.
std::string realPath(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) != nullptr ? buffer : "";
}

class CountingGrants final : public FolderGrants {
public:
    explicit CountingGrants(bool grants) : grants_(grants) {}
    bool startAccessing(const std::string& path) override {
        // Counted before the answer is given, so a refused start is counted as well.
        ++started[path];
        return grants_;
    }
    void stopAccessing(const std::string& path) override { ++stopped[path]; }
    std::map<std::string, int> started, stopped;

private:
    bool grants_;
};

TEST(FolderAccess, ResolvesAFolderItRemembered) {
    TemporaryFolder folder;
    fs::create_directory(folder / "Backups");
    // The trailing "/." names the same folder; the resolved path must come back without it.
    const auto bookmark = FolderAccess::remember(folder / "Backups/.");
    const FolderAccess::Resolved resolved = FolderAccess::resolve(bookmark);
    EXPECT_EQ(resolved.url, realPath(folder / "Backups"));
    EXPECT_FALSE(resolved.isStale);
}

TEST(FolderAccess, AFolderRenamedInPlaceIsFoundUnderItsNewName) {
    TemporaryFolder folder;
    fs::create_directory(folder / "Backups");
    const auto bookmark = FolderAccess::remember(folder / "Backups");
    fs::rename(folder / "Backups", folder / "Renamed");
    const FolderAccess::Resolved renamed = FolderAccess::resolve(bookmark);
    EXPECT_EQ(renamed.url, realPath(folder / "Renamed"));
    EXPECT_TRUE(renamed.isStale);
    // Also when another folder has taken the old name meanwhile.
    fs::create_directory(folder / "Backups");
    // The folder that was remembered wins over the one that now carries its old name.
    EXPECT_EQ(FolderAccess::resolve(bookmark).url, realPath(folder / "Renamed"));
}

TEST(FolderAccess, AFolderReplacedByAnotherOfTheSameNameIsStale) {
    TemporaryFolder folder;
    fs::create_directories(folder / "Backups");
    fs::create_directories(folder / "elsewhere");
    const auto bookmark = FolderAccess::remember(folder / "Backups");
    // Both exist at once while swapping, so the new one cannot reuse the old inode.
    fs::create_directory(folder / "Replacement");
    // The original leaves its parent folder here, so the folder now standing at the old name is
    // the answer, marked stale.
    fs::rename(folder / "Backups", folder / "elsewhere/Old");
    fs::rename(folder / "Replacement", folder / "Backups");
    const FolderAccess::Resolved resolved = FolderAccess::resolve(bookmark);
    EXPECT_EQ(resolved.url, realPath(folder / "Backups"));
    EXPECT_TRUE(resolved.isStale);
}

TEST(FolderAccess, AFolderThatWentAwayIsNoLongerAllowed) {
    TemporaryFolder folder;
    fs::create_directory(folder / "Backups");
    fs::create_directory(folder / "elsewhere");
    const auto bookmark = FolderAccess::remember(folder / "Backups");
    // The folder still exists, but under another parent, and that counts as gone: only a rename in
    // place is followed.
    fs::rename(folder / "Backups", folder / "elsewhere/Moved");
    try {
        FolderAccess::resolve(bookmark);
        FAIL() << "resolved a folder that is gone";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), Error::Kind::noLongerAllowed);
        EXPECT_NE(error.description().find("No such file or directory"), std::string::npos)
            << error.description();
    }
}

TEST(FolderAccess, RefusesWhatItCannotRememberOrRead) {
    TemporaryFolder folder;
    try {
        FolderAccess::remember(folder / "missing");
        FAIL() << "remembered a missing folder";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), Error::Kind::couldNotRemember);
        EXPECT_NE(error.description().find("No such file or directory"), std::string::npos)
            << error.description();
    }
    fs::create_directory(folder / "Backups");
    const auto good = FolderAccess::remember(folder / "Backups");
    std::vector<std::vector<std::uint8_t>> damaged = {
        {}, {'n', 'o', 't', ' ', 'a', ' ', 'b', 'o', 'o', 'k'}};
    // One byte short, then one byte too many: a bookmark of the wrong length is refused either
    // way.
    damaged.emplace_back(good.begin(), good.end() - 1);
    damaged.push_back(good);
    damaged.back().push_back(0);
    damaged.push_back(good);
    damaged.back()[4] = 2;  // a version this program does not know
    for (const auto& bytes : damaged) {
        EXPECT_THROW(FolderAccess::resolve(bytes), Error) << bytes.size();
        // An access started before the bytes were checked would be counted here, and no object
        // would exist to stop it.
        CountingGrants grants(true);
        try {
            ScopedFolder scoped(bytes, grants);
            // ADD_FAILURE does not leave the test, so the remaining damaged cases still run.
            ADD_FAILURE() << "made a scoped folder from damaged data";
        } catch (const Error& error) {
            EXPECT_EQ(error, Error::noLongerAllowed(
                                 "The bookmark is damaged or was not made by Tandrel."));
        }
        EXPECT_TRUE(grants.started.empty());
    }
}

TEST(ScopedFolder, EachObjectStopsExactlyTheAccessItStarted) {
    TemporaryFolder folder;
    fs::create_directory(folder / "Backups");
    const std::string path = realPath(folder / "Backups");
    // The path is already canonical, so the bookmark, url() and the keys of the counting maps are
    // the same string.
    const auto bookmark = FolderAccess::remember(path);
    CountingGrants grants(true);
    {
        ScopedFolder first(bookmark, grants);
        {
            // Both objects hold the same folder: two starts while both live, one stop when the
            // inner one ends, two after the outer one.
            ScopedFolder second(bookmark, grants);
            EXPECT_TRUE(second.needsRelease());
            EXPECT_EQ(grants.started[path], 2);
        }
        EXPECT_EQ(grants.stopped[path], 1);
        EXPECT_EQ(first.url(), path);
        EXPECT_FALSE(first.isStale());
    }
    EXPECT_EQ(grants.stopped[path], 2);

    CountingGrants refusing(false);
    {
        // A refused start still gives a usable object, but it has nothing to release, so its end
        // must not call stopAccessing.
        ScopedFolder refused(bookmark, refusing);
        EXPECT_FALSE(refused.needsRelease());
    }
    EXPECT_TRUE(refusing.stopped.empty());

    {
        // Made from a plain path, the object takes no bookmark and starts no access.
        ScopedFolder open(path);
        EXPECT_FALSE(open.needsRelease());
        EXPECT_EQ(open.url(), path);
    }
    {
        ScopedFolder system(bookmark);
        EXPECT_FALSE(system.needsRelease());
    }
}

}  // namespace
}  // namespace tandrel::folderAccessTests
