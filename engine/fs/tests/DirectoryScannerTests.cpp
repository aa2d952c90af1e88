#include "engine/fs/Cancellation.hpp"
#include "engine/fs/DirectoryScanner.hpp"
#include "engine/fs/tests/TestSupport.hpp"
#include "platform/testing/DeepTrees.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>

namespace tandrel::directoryScannerTests {
namespace {

using testing::TemporaryFolder;
using testing::writeFile;
using Scanner = DirectoryScanner;
using Path = Scanner::RelativePath;

std::vector<Scanner::Entry> scanAll(const Scanner& scanner) {
    auto iterator = scanner.makeIterator();
    std::vector<Scanner::Entry> entries;
    while (auto entry = iterator.next())
        entries.push_back(std::move(*entry));
    return entries;
}

std::string joined(const Path& path) {
    std::string text;
    for (const auto& name : path)
        text += (text.empty() ? "" : "/") + name;
    return text;
}

// Each entry's text: its path and, for an unreadable one, its reason.
std::map<std::string, std::string> summary(const std::vector<Scanner::Entry>& entries) {
    std::map<std::string, std::string> result;
    for (const auto& entry : entries) {
        result[joined(entry.relativePath)] =
            entry.status.isOK() ? "ok" : *entry.status.unreadableReason();
    }
    return result;
}

void makeDirectory(const std::string& path, unsigned mode = 0755) {
    ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
    ::chmod(path.c_str(), mode);
}

TEST(DirectoryScanner, AMissingRootFailsOnceThenTheWalkIsOver) {
    const TemporaryFolder folder;
    const std::string gone = folder / "Gone";
    auto iterator = Scanner(gone, {}).makeIterator();
    try {
        iterator.next();
        FAIL();
    } catch (const Scanner::ScanError& error) {
        EXPECT_STREQ(error.what(), ("cannot scan " + gone + ": lstat on " + gone +
                                    " failed: No such file or directory")
                                       .c_str());
    }
    EXPECT_EQ(iterator.next(), std::nullopt);
}

TEST(DirectoryScanner, ARootThatIsNoFolderIsRefused) {
    const TemporaryFolder folder;
    writeFile(folder / "file", "x");
    makeDirectory(folder / "dir");
    ASSERT_EQ(::symlink("dir", (folder / "link").c_str()), 0);
    for (const char* name : {"file", "link"}) {
        auto iterator = Scanner(folder / name, {}).makeIterator();
        try {
            iterator.next();
            FAIL() << name;
        } catch (const Scanner::ScanError& error) {
            EXPECT_EQ(error.reason(), "not a directory");
            EXPECT_EQ(error.path(), folder / name);
        }
    }
    EXPECT_TRUE(scanAll(Scanner(folder / "dir", {})).empty());
}

TEST(DirectoryScanner, WalksDepthFirstWithEachFolderBeforeItsChildren) {
    const TemporaryFolder folder;
    makeDirectory(folder / "d");
    makeDirectory(folder / "d/e");
    for (const char* name : {"a", "b", "d/x", "d/y", "d/e/z"})
        writeFile(folder / name, name);
    ASSERT_EQ(::symlink("d", (folder / "link").c_str()), 0);

    const auto entries = scanAll(Scanner(folder.path(), {}));
    EXPECT_EQ(summary(entries), (std::map<std::string, std::string>{{"a", "ok"},
                                                                    {"b", "ok"},
                                                                    {"d", "ok"},
                                                                    {"d/e", "ok"},
                                                                    {"d/e/z", "ok"},
                                                                    {"d/x", "ok"},
                                                                    {"d/y", "ok"},
                                                                    {"link", "ok"}}));
    // Listing order is the file system's; what holds is that a folder's subtree
    // follows it at once and in one piece.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& path = entries[i].relativePath;
        if (path.size() > 1) {
            const Path parent(path.begin(), path.end() - 1);
            std::size_t j = i;
            while (j > 0 && entries[j - 1].relativePath != parent) {
                const auto& between = entries[j - 1].relativePath;
                ASSERT_TRUE(between.size() >= parent.size() &&
                            std::equal(parent.begin(), parent.end(), between.begin()))
                    << joined(path) << " is separated from " << joined(parent);
                --j;
            }
            ASSERT_GT(j, 0u) << joined(path) << " came before its folder";
        }
        EXPECT_EQ(entries[i].absolutePath, folder.path() + "/" + joined(path));
        ASSERT_TRUE(entries[i].metadata.has_value());
    }
    for (const auto& entry : entries) {
        if (joined(entry.relativePath) == "link") {
            EXPECT_EQ(entry.metadata->fileType, FileMetadata::FileType::symlink);  // not entered
        }
    }
}

TEST(DirectoryScanner, ExcludedItemsAreNeverExaminedOrListed) {
    const TemporaryFolder folder;
    makeDirectory(folder / "Library");
    makeDirectory(folder / "Library/Caches");
    writeFile(folder / "Library/Caches/big", "x");
    writeFile(folder / "Library/keep", "x");
    std::vector<std::string> asked;
    const Scanner scanner(folder.path(), {}, [&](const Path& path) {
        asked.push_back(joined(path));
        return path == Path{"Library", "Caches"};
    });
    const auto entries = summary(scanAll(scanner));
    EXPECT_EQ(entries,
              (std::map<std::string, std::string>{{"Library", "ok"}, {"Library/keep", "ok"}}));
    EXPECT_EQ(asked.front(), "Library");
    EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()),
              (std::set<std::string>{"Library", "Library/Caches", "Library/keep"}));
}

// An item gone between the listing and its visit is told as changed, without metadata,
// after the rest of its folder; so is the folder, whose listing changed meanwhile.
TEST(DirectoryScanner, AnItemGoneBeforeItsVisitIsToldAsChangedWithItsFolder) {
    const TemporaryFolder folder;
    writeFile(folder / "vanishing", "x");
    // The exclusion test runs between listing and visiting: remove the item there.
    const Scanner scanner(folder.path(), {}, [&](const Path&) {
        ::unlink((folder / "vanishing").c_str());
        return false;
    });
    const auto entries = scanAll(scanner);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].relativePath, Path{"vanishing"});
    EXPECT_EQ(entries[0].status, Scanner::Status::changed(Scanner::vanishedReason));
    EXPECT_FALSE(entries[0].metadata.has_value());
    EXPECT_EQ(entries[1].relativePath, Path{});
    EXPECT_EQ(entries[1].status, Scanner::Status::changed(Scanner::changedReason));
}

TEST(DirectoryScanner, AFolderItMayNotReadIsReportedAndItsSiblingsStillFollow) {
    const TemporaryFolder folder;
    for (const char* name : {"a", "locked", "m", "z"})
        makeDirectory(folder / name);
    writeFile(folder / "locked/secret", "x");
    writeFile(folder / "z/last", "x");
    ::chmod((folder / "locked").c_str(), 0);

    const std::string result = testing::runAsOrdinaryUser([&] {
        std::string text;
        for (const auto& entry : scanAll(Scanner(folder.path(), {}))) {
            text += joined(entry.relativePath) + "=" +
                    (entry.status.isOK() ? "ok" : *entry.status.unreadableReason()) +
                    (entry.status.errorNumber() ? " #" + std::to_string(entry.status.errorNumber())
                                                : "") +
                    (entry.metadata ? "+metadata" : "") + "\n";
        }
        return text;
    });
    std::set<std::string> lines;
    for (std::size_t start = 0, end; (end = result.find('\n', start)) != std::string::npos;
         start = end + 1) {
        lines.insert(result.substr(start, end - start));
    }
    EXPECT_EQ(lines,
              (std::set<std::string>{"a=ok+metadata",
                                     "locked=opendir failed: Permission denied #" +
                                         std::to_string(EACCES) + "+metadata",
                                     "m=ok+metadata", "z=ok+metadata", "z/last=ok+metadata"}))
        << result;
}

// The descriptor this process holds open on `path`, or -1.
int openDescriptorOf(const std::string& path) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == path)
            return std::stoi(entry.path().filename());
    }
    return -1;
}

TEST(DirectoryScanner, AListingThatBreaksOffIsReportedNotTakenForItsEnd) {
    const TemporaryFolder folder;
    makeDirectory(folder / "d");
    writeFile(folder / "d/x", "x");
    writeFile(folder / "d/y", "y");
    writeFile(folder / "plain", "p");
    const int plain = ::open((folder / "plain").c_str(), O_RDONLY | O_CLOEXEC);
    bool broken = false;
    // Once the folder's first names are read, its descriptor is made to name a plain
    // file, so reading on fails.
    const Scanner scanner(folder.path(), {}, [&](const Path& path) {
        if (path.size() == 2 && !broken) {
            const int listing = openDescriptorOf(folder / "d");
            broken = listing >= 0 && ::dup2(plain, listing) == listing;
        }
        return false;
    });
    const auto entries = scanAll(scanner);
    ::close(plain);
    ASSERT_TRUE(broken);
    // The folder is told twice: listed, then as a listing that broke off, after the
    // children it did list.
    const auto broke = std::find_if(entries.begin(), entries.end(), [](const Scanner::Entry& e) {
        return e.relativePath == Path{"d"} && !e.status.isOK();
    });
    ASSERT_NE(broke, entries.end());
    EXPECT_EQ(broke->status,
              Scanner::Status::unreadable(
                  "readdir on " + (folder / "d") + " failed: Not a directory", ENOTDIR));
    EXPECT_FALSE(broke->metadata.has_value());
    EXPECT_EQ(std::count_if(entries.begin(), broke,
                            [](const Scanner::Entry& e) { return e.relativePath.size() == 2; }),
              2);
    // The walk goes on with the folder's siblings.
    EXPECT_EQ(summary(entries).count("plain"), 1u);
}

TEST(DirectoryScanner, AFolderSwappedForALinkMidWalkNeverLeadsOutOfTheRoot) {
    const TemporaryFolder folder;
    const TemporaryFolder outside;
    makeDirectory(folder / "d");
    writeFile(folder / "d/x", "inside");
    writeFile(outside / "x", "outside, longer");
    // Once inside d, put a link to the outside folder in its place.
    const Scanner scanner(folder.path(), {}, [&](const Path& path) {
        if (path == Path{"d", "x"}) {
            ::rename((folder / "d").c_str(), (folder / "moved").c_str());
            ::symlink(outside.path().c_str(), (folder / "d").c_str());
        }
        return false;
    });
    std::vector<Scanner::Entry> entries;
    auto iterator = scanner.makeIterator();
    while (auto entry = iterator.next()) {
        if (entry->relativePath == Path{"d", "x"}) {
            ASSERT_TRUE(entry->metadata.has_value());
            EXPECT_EQ(entry->metadata->size, 6u);  // the file that was in the root
            EXPECT_EQ(entry->metadata->identity.inode, RawPOSIX::lstat(folder / "moved/x").inode);
        }
        entries.push_back(std::move(*entry));
    }
    EXPECT_EQ(summary(entries).count("d/x"), 1u);
}

std::size_t openDescriptorCount() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator()));
}

TEST(DirectoryScanner, DroppingAWalkClosesEveryListingItHolds) {
    const TemporaryFolder folder;
    makeDirectory(folder / "a");
    makeDirectory(folder / "a/b");
    makeDirectory(folder / "a/b/c");
    writeFile(folder / "a/b/c/file", "x");
    const std::size_t before = openDescriptorCount();
    {
        auto iterator = Scanner(folder.path(), {}).makeIterator();
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(iterator.next().has_value());  // a, a/b, a/b/c
        EXPECT_EQ(openDescriptorCount(), before + 4);  // root, a, b, c
    }
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST(DirectoryScanner, ATrailingSlashDoublesTheSeparatorOnly) {
    const TemporaryFolder folder;
    writeFile(folder / "a", "x");
    const auto entries = scanAll(Scanner(folder.path() + "/", {}));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].absolutePath, folder.path() + "//a");
    EXPECT_EQ(entries[0].relativePath, Path{"a"});
}

TEST(DirectoryScanner, CancellationThrowsAndTheWalkCanGoOn) {
    const TemporaryFolder folder;
    writeFile(folder / "a", "x");
    writeFile(folder / "b", "x");
    auto iterator = Scanner(folder.path(), {}).makeIterator();
    std::stop_source source;
    source.request_stop();
    EXPECT_THROW(iterator.next(source.get_token()), CancellationError);
    ASSERT_TRUE(iterator.next().has_value());
    EXPECT_THROW(iterator.next(source.get_token()), CancellationError);
    ASSERT_TRUE(iterator.next().has_value());
    EXPECT_EQ(iterator.next(), std::nullopt);
}

// Mount points and cycles need a mount namespace of their own, so they run in a child.
TEST(DirectoryScanner, OtherVolumesAreNotEnteredAndCyclesAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    const TemporaryFolder folder;
    makeDirectory(folder / "volume");
    makeDirectory(folder / "a");
    makeDirectory(folder / "a/loop");
    const std::string result = testing::runInChild([&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", (folder / "volume").c_str(), "tmpfs", 0, "size=1m") != 0 ||
            ::mount((folder / "a").c_str(), (folder / "a/loop").c_str(), nullptr, MS_BIND,
                    nullptr) != 0) {
            return std::string("skip");
        }
        writeFile(folder / "volume/inside", "x");
        std::string text;
        for (const bool cross : {false, true}) {
            text += cross ? "cross:" : "stay:";
            for (const auto& [path, status] : summary(scanAll(Scanner(folder.path(), {cross})))) {
                text += " " + path + "=" + status;
            }
            text += "\n";
        }
        return text;
    });
    if (result == "skip") GTEST_SKIP() << "this machine does not allow a private mount namespace";
    const std::string cycle = "a/loop=directory cycle detected, not re-entered";
    EXPECT_EQ(result, "stay: a=ok " + cycle + " volume=ok\ncross: a=ok " + cycle +
                          " volume=ok volume/inside=ok\n");
}

// However deep the tree, the walk holds a bounded number of folders open and reads
// every item, so a low open-files limit decides nothing; a folder set aside is taken up
// again where its listing was left.
TEST(DirectoryScanner, AnyDepthIsWalkedWholeWithABoundedNumberOfOpenFolders) {
    struct Case {
        std::size_t depth;
        std::string name;
        rlim_t openFiles;
    };
    const Case cases[] = {
        {600, "d", 1024},
        {3000, "d", 64},
        {40, std::string(255, 'n'), 64},  // paths far past what one call takes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("depth " + std::to_string(c.depth) + ", names of " +
                     std::to_string(c.name.size()) + " bytes");
        const TemporaryFolder folder;
        const std::set<std::size_t> filesAt = {1, 2, 17, c.depth / 2, c.depth};
        testing::makeChain(folder.path(), c.depth, c.name, filesAt);
        // Siblings listed after the chain at the top and half way down, so that a
        // listing set aside must be taken up again to reach them.
        writeFile(folder / "top-sibling", "t");
        const testing::ScopedOpenFilesLimit limit(c.openFiles);
        const std::size_t before = openDescriptorCount();
        std::size_t mostOpen = 0;
        std::size_t folders = 0;
        std::set<std::string> files;
        auto iterator = Scanner(folder.path(), {}).makeIterator();
        const auto started = std::chrono::steady_clock::now();
        while (auto entry = iterator.next()) {
            ASSERT_TRUE(entry->status.isOK())
                << entry->relativePath.size() << ": " << *entry->status.unreadableReason();
            if (entry->relativePath.size() % 97 == 0 || entry->relativePath.size() == c.depth)
                mostOpen = std::max(mostOpen, openDescriptorCount() - before);
            if (entry->metadata->fileType == FileMetadata::FileType::directory) {
                ++folders;
                EXPECT_EQ(entry->relativePath.size(), folders);
            } else {
                files.insert(entry->relativePath.back());
            }
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::cout << "walked " << c.depth << " levels in " << seconds << " s\n";
        EXPECT_EQ(folders, c.depth);
        std::set<std::string> expected = {"top-sibling"};
        for (const std::size_t level : filesAt)
            expected.insert("file-" + std::to_string(level));
        EXPECT_EQ(files, expected);
        EXPECT_LE(mostOpen, Scanner::mostOpenFolders);
        EXPECT_EQ(openDescriptorCount(), before);
    }
}

// A folder set aside is opened again only if it is still the very folder: through the
// child's "..", else by its path; a link put in its place never leads out of the root.
// Every folder the change touched is told as changed, and one that gained a folder while
// it was read is listed again, so what was moved into it is read where it is now.
TEST(DirectoryScanner, AFolderMovedOrReplacedWhileTheWalkIsDeepBelowIt) {
    constexpr std::size_t depth = Scanner::mostOpenFolders * 3;
    const std::string changed(Scanner::changedReason);
    struct Case {
        std::string name;
        // What happens to the chain while the walk is at its bottom: "a-sibling" lies
        // in the folder at level 1, "b-sibling" in the one at level 2 (both set aside
        // by then), each beside the next folder of the chain.
        std::function<void(const std::string& root, const std::string& outside)> change;
        // Where "b-sibling" is read again after the change; nothing when it is not.
        std::optional<std::string> bReadAgainIn;
        std::map<std::string, std::string> told;  // folder (the root is "") and reason
    };
    const Case cases[] = {
        {"the folder renamed",
         [](const std::string& root, const std::string&) {
             ::rename((root + "/c/c").c_str(), (root + "/c/renamed").c_str());
         },
         "c/renamed",
         // c/c/c: its parent's change time moved while it was read.
         {{"c/c/c", changed}, {"c/c", changed}, {"c", changed}}},
        {"its child moved elsewhere",
         [](const std::string& root, const std::string&) {
             ::rename((root + "/c/c/c").c_str(), (root + "/moved-child").c_str());
         },
         std::nullopt,
         {{"c/c/c/c", changed},
          {"c/c/c", changed},
          {"c/c", changed},
          {"c", changed},
          {"", changed}}},
        {"its child moved and the folder replaced by a link",
         [](const std::string& root, const std::string& outside) {
             ::rename((root + "/c/c/c").c_str(), (root + "/moved-child").c_str());
             ::rename((root + "/c/c").c_str(), (root + "/moved-folder").c_str());
             ::symlink(outside.c_str(), (root + "/c/c").c_str());
         },
         "moved-folder",
         {{"c/c/c/c", changed},
          {"c/c/c", changed},
          {"c/c", std::string(Scanner::movedReason)},
          {"c", changed},
          {"", changed}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TemporaryFolder folder;
        const TemporaryFolder outside;
        testing::makeChain(folder.path(), depth, "c", {depth});
        writeFile(folder / "c/a-sibling", "a");
        writeFile(folder / "c/c/b-sibling", "b");
        writeFile(outside / "b-sibling", "outside");
        writeFile(outside / "a-sibling", "outside");
        bool changedYet = false;
        const Scanner scanner(folder.path(), {}, [&](const Path& path) {
            if (path.size() == depth + 1 && !changedYet) {
                c.change(folder.path(), outside.path());
                changedYet = true;
            }
            return false;
        });
        // Siblings and where they were read, before the change and after it.
        std::set<std::string> early;
        std::set<std::string> late;
        std::map<std::string, std::string> told;
        auto iterator = scanner.makeIterator();
        while (const auto entry = iterator.next()) {
            if (!entry->status.isOK()) {
                told[joined(entry->relativePath)] = *entry->status.unreadableReason();
                continue;
            }
            const std::string& name = entry->relativePath.back();
            if (name.ends_with("-sibling")) {
                (changedYet ? late : early).insert(joined(entry->relativePath));
                EXPECT_EQ(entry->metadata->size, 1u) << "read outside the root";
            }
        }
        ASSERT_TRUE(changedYet);
        std::set<std::string> read = early;
        read.insert(late.begin(), late.end());
        std::set<std::string> expected = {"c/a-sibling", "c/c/b-sibling"};
        if (c.bReadAgainIn) expected.insert(*c.bReadAgainIn + "/b-sibling");
        // Not taken up again, the folder set aside leaves a sibling not yet read unread.
        if (c.told.at("c/c") == Scanner::movedReason && !early.contains("c/c/b-sibling"))
            expected.erase("c/c/b-sibling");
        EXPECT_EQ(read, expected);
        EXPECT_EQ(told, c.told);
    }
}

}  // namespace
}  // namespace tandrel::directoryScannerTests
