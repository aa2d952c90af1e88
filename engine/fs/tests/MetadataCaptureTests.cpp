/*
 * Captures metadata from real files, links, folders and special files, and compares the record
 * with what lstat reports or with what the test wrote. Most cases create an item in a temporary
 * folder, capture it by path and look at the optional fields. There an absent value and an empty
 * one mean different things, above all for the hole map: absent means unknown or not a regular
 * file, empty means known to have no holes. Cases skip where the file system or the user's rights
 * cannot provide the setup.
 */
#include "engine/fs/MetadataCapture.hpp"
#include "engine/fs/RawPOSIX.hpp"
#include "engine/fs/tests/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tandrel::metadataCaptureTests {
namespace {

using testing::TemporaryFolder;
using testing::writeFile;
using Type = FileMetadata::FileType;
using Ranges = std::vector<FileMetadata::SparseRange>;

using testing::MiB;

TEST(MetadataCapture, AMissingPathFailsWithTheStatusError) {
    const TemporaryFolder folder;
    const std::string gone = folder / "gone.txt";
    try {
        MetadataCapture::capture(gone);
        FAIL();
    } catch (const MetadataCapture::Error& error) {
        // The error carries the path as its own value too, so a caller need not cut it out of the
        // message.
        EXPECT_EQ(error.path(), gone);
        EXPECT_STREQ(error.what(), ("could not capture metadata for " + gone + ": lstat on " +
                                    gone + " failed: No such file or directory")
                                       .c_str());
    }
}

TEST(MetadataCapture, ARegularFileGivesItsWholeStatus) {
    const TemporaryFolder folder;
    const std::string file = folder / "tool";
    writeFile(file, "#!/bin/sh\n", 04755);
    // Set again explicitly because chmod, unlike creating a file, is not reduced by the umask. The
    // check below wants exactly 04755, including the set-user-ID bit that a restore would drop.
    ASSERT_EQ(::chmod(file.c_str(), 04755), 0);
    const RawPOSIX::Status status = RawPOSIX::lstat(file);

    const FileMetadata metadata = MetadataCapture::capture(file);
    EXPECT_EQ(metadata.fileType, Type::regular);
    EXPECT_EQ(metadata.mode, 04755u);
    EXPECT_EQ(metadata.uid, ::geteuid());
    EXPECT_EQ(metadata.userName, RawPOSIX::userName(::geteuid()));
    // The script line is nine characters and a newline.
    EXPECT_EQ(metadata.size, 10u);
    EXPECT_EQ(metadata.modificationTime.seconds, status.modificationTime.tv_sec);
    EXPECT_EQ(metadata.modificationTime.nanoseconds,
              static_cast<std::uint32_t>(status.modificationTime.tv_nsec));
    EXPECT_TRUE(metadata.accessTime.has_value());
    EXPECT_EQ(metadata.identity, (FileMetadata::HardLinkIdentity{status.device, status.inode}));
    EXPECT_EQ(metadata.linkCount, 1u);
    // An empty list and not an absent one: the file was examined and has no holes.
    EXPECT_EQ(metadata.sparseRanges, Ranges{});
    EXPECT_FALSE(metadata.symlinkTarget.has_value());
    // Plain mode bits do not count as an access list, so nothing is recorded.
    EXPECT_FALSE(metadata.acl.has_value());
    EXPECT_EQ(metadata.bsdFlags, 0u);
}

TEST(MetadataCapture, BirthTimeWhereTheFileSystemKeepsOne) {
    const TemporaryFolder folder;
    if (!testing::supportsBirthTime(folder.path()))
        GTEST_SKIP() << "the temporary folder's file system keeps no birth time";
    writeFile(folder / "f", "x");
    EXPECT_TRUE(MetadataCapture::capture(folder / "f").birthTime.has_value());
}

TEST(MetadataCapture, ALinkIsCapturedAsALinkEvenWithoutItsTarget) {
    const TemporaryFolder folder;
    const std::string link = folder / "dangling";
    // The target is never created, so a capture that followed the link would fail outright.
    ASSERT_EQ(::symlink("missing/target", link.c_str()), 0);
    const FileMetadata metadata = MetadataCapture::capture(link);
    EXPECT_EQ(metadata.fileType, Type::symlink);
    EXPECT_EQ(metadata.symlinkTarget, "missing/target");
    // A link's size is the length of its target text: "missing/target" has 14 characters.
    EXPECT_EQ(metadata.size, 14u);
    EXPECT_FALSE(metadata.sparseRanges.has_value());
    EXPECT_EQ(metadata.identity.inode, RawPOSIX::lstat(link).inode);
}

TEST(MetadataCapture, OnlyRegularFilesHaveAHoleMap) {
    const TemporaryFolder folder;
    ASSERT_EQ(::mkdir((folder / "dir").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0644), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = folder / "sock";
    // The folder's path has to fit into sun_path. snprintf would cut a longer one, and the socket
    // would appear under another name than the one captured below.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    // Binding is what creates the entry in the folder. It stays there after the descriptor is
    // closed, so the capture still finds a socket.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(sock);

    const struct {
        const char* name;
        Type type;
    } cases[] = {{"dir", Type::directory}, {"fifo", Type::fifo}, {"sock", Type::socket}};
    for (const auto& c : cases) {
        const FileMetadata metadata = MetadataCapture::capture(folder / c.name);
        EXPECT_EQ(metadata.fileType, c.type) << c.name;
        EXPECT_FALSE(metadata.sparseRanges.has_value()) << c.name;
    }
    // Creating a device node needs root, so one that the system already provides is used.
    EXPECT_EQ(MetadataCapture::capture("/dev/null").fileType, Type::characterDevice);
}

TEST(MetadataCapture, HolesFollowTheTrustRules) {
    const TemporaryFolder folder;
    if (!testing::supportsHoles(folder.path()))
        GTEST_SKIP() << "the temporary folder's file system stores no holes";
    // Data and holes are pairs of offset and length, and the holes are what the data leaves free.
    // In "middle-hole" the data covers 0 to 3 MiB and 7 to 10 MiB, which leaves a hole at 3 MiB of
    // length 4 MiB. A fully allocated file and an empty one both give an empty list.
    const struct {
        const char* name;
        std::uint64_t size;
        testing::DataRegions data;
        Ranges holes;
    } cases[] = {
        {"middle-hole", 10 * MiB, {{0, 3 * MiB}, {7 * MiB, 3 * MiB}}, {{3 * MiB, 4 * MiB}}},
        {"two-regions", 10 * MiB, {{0, MiB}, {5 * MiB, MiB}}, {{MiB, 4 * MiB}, {6 * MiB, 4 * MiB}}},
        {"all-hole", 10 * MiB, {}, {{0, 10 * MiB}}},
        {"allocated", 10 * MiB, {{0, 10 * MiB}}, {}},
        {"empty", 0, {}, {}},
    };
    for (const auto& c : cases) {
        const auto path = folder / c.name;
        testing::writeSparseFile(path, c.size, c.data);
        EXPECT_EQ(MetadataCapture::capture(path).sparseRanges, c.holes) << c.name;
    }
}

TEST(MetadataCapture, AnUnreadableSparseFileHasNoHoleMapButAnAllocatedOneDoes) {
    const TemporaryFolder folder;
    if (!testing::supportsHoles(folder.path()))
        GTEST_SKIP() << "the temporary folder's file system stores no holes";
    // Mode 0000 keeps an ordinary user from opening either file, though lstat still works on them.
    // Root would get past it, so the captures run as an ordinary user.
    testing::writeSparseFile(folder / "sparse", 4 * MiB, {{0, MiB}}, 0000);
    testing::writeSparseFile(folder / "dense", 2 * MiB, {{0, 2 * MiB}}, 0000);
    const std::string result = testing::runAsOrdinaryUser([&] {
        const auto sparse = MetadataCapture::capture(folder / "sparse");
        const auto dense = MetadataCapture::capture(folder / "dense");
        // The dense file must have a map that is present and empty. A missing map would read
        // "dense:other", so the two cases cannot be confused.
        return std::string(sparse.sparseRanges ? "sparse:present" : "sparse:absent") + " " +
               (dense.sparseRanges && dense.sparseRanges->empty() ? "dense:empty" : "dense:other");
    });
    EXPECT_EQ(result, "sparse:absent dense:empty");
}

TEST(MetadataCapture, AttributesAndAccessListsAreKeptApart) {
    const TemporaryFolder folder;
    if (!testing::supportsACLs(folder.path()))
        GTEST_SKIP() << "the temporary folder's file system keeps no access control lists";
    const std::string file = folder / "file";
    writeFile(file, "x", 0640);
    const std::string acl = "user::rw-\nuser:root:r--\ngroup::r--\nmask::r--\nother::---";
    RawPOSIX::setACLText(acl, file);
    const bool userAttributes = testing::supportsUserAttributes(folder.path());
    if (userAttributes) {
        ASSERT_EQ(::setxattr(file.c_str(), "user.first", "1", 1, 0), 0);
        // A value of zero length is still an attribute and has to be captured as one, not taken
        // for missing.
        ASSERT_EQ(::setxattr(file.c_str(), "user.empty", "", 0, 0), 0);
    }
    const FileMetadata metadata = MetadataCapture::capture(file);
    EXPECT_EQ(metadata.acl, std::vector<std::uint8_t>(acl.begin(), acl.end()));
    std::vector<std::string> names;
    for (const auto& attribute : metadata.extendedAttributes)
        names.push_back(attribute.name);
    // Linux also exposes access lists as attributes under this prefix. Recording them there as
    // well would store the same list twice.
    for (const auto& name : names)
        EXPECT_FALSE(name.starts_with("system.posix_acl_")) << name;
    if (userAttributes) {
        EXPECT_EQ(names.size(), 2u);
        EXPECT_NE(std::find(metadata.extendedAttributes.begin(), metadata.extendedAttributes.end(),
                            FileMetadata::ExtendedAttribute{"user.empty", {}}),
                  metadata.extendedAttributes.end());
    }
}

TEST(MetadataCapture, AnOwnerWithoutAnAccountKeepsOnlyTheNumber) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
    const TemporaryFolder folder;
    writeFile(folder / "f", "x");
    // The numbers are chosen to belong to no account. The user and group differ, so a mix-up of
    // the two would show.
    ASSERT_EQ(::chown((folder / "f").c_str(), 3999999, 3999998), 0);
    // Shared by both captures, so the second one also covers a remembered "no such account".
    AccountNames names;
    const FileMetadata metadata = MetadataCapture::capture(folder / "f", names);
    EXPECT_EQ(metadata.uid, 3999999u);
    EXPECT_EQ(metadata.gid, 3999998u);
    EXPECT_FALSE(metadata.userName.has_value());
    EXPECT_FALSE(metadata.groupName.has_value());
    EXPECT_EQ(MetadataCapture::capture(folder / "f", names), metadata);  // remembered answers agree
}

}  // namespace
}  // namespace tandrel::metadataCaptureTests
