// A folder captured with the engine's own metadata capture, stored as trees and
// blobs, and restored: what comes back must read and look like what went in.

#include "restore/RestoreCoordinator.hpp"
#include "restore/tests/FakeRestoreSource.hpp"
#include "restore/tests/RestoreComparison.hpp"

#include "core/model/SparseLayout.hpp"
#include "engine/fs/MetadataCapture.hpp"

#include "platform/testing/TemporaryFolder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

namespace tandrel::restoreRoundTripTests {
namespace {

namespace fs = std::filesystem;
using testing::contents;
using testing::expectSameItems;
using testing::FakeRestoreSource;
using testing::names;
using Entry = TreeObject::Entry;

// Copies both parts; dropping the nanoseconds would lose the 123 microseconds that the test below
// sets.
TreeObject::Timestamp timestamp(const FileMetadata::Timestamp& t) {
    return {t.seconds, t.nanoseconds};
}

// Just enough of a backup to feed a restore: one tree per folder, the data regions
// of each file as one blob, hard-link groups by identity with content on the first.
class MiniBackup {
public:
    // Only a reference is kept, so the source has to outlive this object.
    explicit MiniBackup(FakeRestoreSource& source) : source_(source) {}

    // Works from the bottom up: a subfolder is met in `entry`, which calls back here, so its tree
    // is stored and its ID known before the tree of the parent is written.
    BlobID folder(const std::string& path) {
        std::vector<Entry> entries;
        for (const auto& name : names(path))
            entries.push_back(entry(path + "/" + name, name));
        return source_.tree(entries);
    }

private:
    Entry entry(const std::string& path, const std::string& name) {
        const FileMetadata m = MetadataCapture::capture(path);
        Entry e;
        e.name.assign(name.begin(), name.end());
        e.mode = m.mode;
        e.uid = m.uid;
        e.gid = m.gid;
        e.userName = m.userName;
        e.groupName = m.groupName;
        e.modificationTime = timestamp(m.modificationTime);
        e.changeTime = timestamp(m.changeTime);
        e.size = m.size;
        e.bsdFlags = m.bsdFlags;
        // Set even when there are no attributes, so that the entry says "none" and not "not
        // recorded".
        e.extendedAttributes.emplace();
        for (const auto& a : m.extendedAttributes)
            e.extendedAttributes->push_back(
                {TreeObject::Bytes(a.name.begin(), a.name.end()), a.value});
        e.acl = m.acl;
        using F = FileMetadata::FileType;
        using T = TreeObject::EntryType;
        // The kind decides which optional field is filled: a child tree for a folder, a target for
        // a link, content for a file. A FIFO gets none.
        switch (m.fileType) {
            case F::directory:
                e.entryType = T::directory;
                e.childTree = folder(path);
                break;
            case F::symlink:
                e.entryType = T::symlink;
                e.symlinkTarget =
                    TreeObject::Bytes(m.symlinkTarget->begin(), m.symlinkTarget->end());
                break;
            case F::fifo:
                e.entryType = T::fifo;
                break;
            case F::regular:
                file(path, m, e);
                break;
            default:
                e.entryType = T::socket;
                break;
        }
        return e;
    }

    // Fills in what only a regular file has. The holes are recorded on the entry and left out of
    // the blob, so both are needed to rebuild the file.
    void file(const std::string& path, const FileMetadata& m, Entry& e) {
        e.entryType = TreeObject::EntryType::file;
        std::vector<SparseLayout::Region> holes;
        if (m.sparseRanges) {
            e.sparseRanges.emplace();
            for (const auto& h : *m.sparseRanges) {
                e.sparseRanges->push_back({h.offset, h.length});
                holes.push_back({h.offset, h.length});
            }
        }
        if (m.linkCount > 1) {
            // The number is worked out before the insertion, so the first group is 1 and the next
            // 2. When the inode is known already, the existing number stays and `isNew` is false.
            const auto [group, isNew] = groups_.try_emplace(m.identity.inode, groups_.size() + 1);
            e.hardlinkGroup = group->second;
            if (!isNew) return;  // later members carry no content
        }
        const std::string all = contents(path);
        // The data regions are joined without gaps. If a 16777216-byte file has one hole from 4096
        // to 16773120, the blob holds 4096 + 4096 = 8192 bytes.
        std::string data;
        for (const auto& region : SparseLayout::dataRegions(m.size, holes))
            data += all.substr(region.offset, region.length);
        // An empty list marks a file that has its content recorded but holds no data, as "/empty"
        // does; later members of a hard-link group leave the field unset.
        e.contentBlobs = std::vector<BlobID>{};
        if (!data.empty()) e.contentBlobs->push_back(source_.put(data));
    }

    FakeRestoreSource& source_;
    // Maps an inode to its group number and is shared by the whole walk, since links to one file
    // can lie in different folders. Inode numbers are unique only within a volume, so the captured
    // folder must not span two.
    std::map<std::uint64_t, std::uint64_t> groups_;
};

TEST(RestoreRoundTrip, PutsBackAFolderByteForByteWithItsMetadata) {
    TemporaryFolder folder;
    const std::string original = folder / "original";
    fs::create_directories(original + "/sub/deeper");
    std::ofstream(original + "/regular") << "some content\n";
    std::ofstream(original + "/empty");
    std::ofstream(original + "/sub/deeper/\xff\xfe name") << "not UTF-8";
    {
        const int fd = ::open((original + "/sparse").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
        // Ends exactly at 16 MiB. The space between the two writes is never written, which lets
        // the file system leave it as a hole.
        ASSERT_EQ(::pwrite(fd, "tail", 4, 16 * 1024 * 1024 - 4), 4);
        ::close(fd);
    }
    fs::create_hard_link(original + "/regular", original + "/sub/hard");
    fs::create_symlink("../regular", original + "/sub/link");
    ASSERT_EQ(::mkfifo((original + "/pipe").c_str(), 0600), 0);
    ASSERT_EQ(::setxattr((original + "/regular").c_str(), "user.colour", "blue", 4, 0), 0);
    ::chmod((original + "/regular").c_str(), 0640);
    ::chmod((original + "/sub").c_str(), 0711);
    // The first value is the access time, the second the modification time. They are set after
    // everything has been created, because adding an item to a folder updates that folder's
    // modification time.
    const timespec times[2] = {{1'500'000'000, 0}, {1'500'000'000, 123'000}};
    for (auto p : {"/regular", "/sub", "/sparse", "/sub/deeper"})
        ::utimensat(AT_FDCWD, (original + p).c_str(), times, AT_SYMLINK_NOFOLLOW);

    FakeRestoreSource source;
    source.setRoot(MiniBackup(source).folder(original));
    const std::string restored = folder / "restored";
    const auto result =
        RestoreCoordinator().restore(SnapshotID(UUID::random()), source, restored, {});

    EXPECT_TRUE(result.isComplete());
    // "regular", "empty", "sparse" and the name that is not UTF-8. The second name of "regular"
    // counts as a hard link, and the top folder is not among the two directories.
    EXPECT_EQ(result.filesRestored, 4u);
    EXPECT_EQ(result.hardLinksRestored, 1u);
    EXPECT_EQ(result.directoriesRestored, 2u);
    EXPECT_EQ(result.symlinksRestored, 1u);
    // A skipped pipe is reported, yet the result above still counts as complete.
    EXPECT_THAT(result.skipped, ::testing::ElementsAre(RestoreCoordinator::Result::Skipped{
                                    "pipe", "this was a named pipe and was not recreated"}));
    EXPECT_THAT(result.unpreserved, ::testing::IsEmpty());

    expectSameItems(original, restored,
                    {"/regular", "/empty", "/sparse", "/sub/hard", "/sub/link", "/sub",
                     "/sub/deeper", "/sub/deeper/\xff\xfe name"});
    struct stat sparse {};
    ASSERT_EQ(::stat((restored + "/sparse").c_str(), &sparse), 0);
    // `st_blocks` counts units of 512 bytes. A filled 16 MiB file would need 32768 of them; fewer
    // than 2048 are allowed here.
    EXPECT_LT(sparse.st_blocks * 512, 1024 * 1024) << "the sparse file was filled in";
    // Looks at the name without following a link, so a link left in place of the pipe would be
    // noticed too.
    EXPECT_FALSE(fs::exists(fs::symlink_status(restored + "/pipe")));
}

}  // namespace
}  // namespace tandrel::restoreRoundTripTests
