/*
 * Exercises the thin layer over the system calls against real files, and checks results as well as
 * the exact error numbers and texts. Three ways of failing appear: most calls throw an error that
 * carries the call, the path and errno; opening returns an empty optional for items it will not
 * hand out; and the hole search gives an empty list. Many cases write through one call and read
 * back through another, and those about links also check that the target is unchanged. Tests that
 * need attributes, access lists, holes or inode flags skip where the file system lacks them.
 */
#include "engine/fs/RawPOSIX.hpp"
#include "engine/fs/RawPOSIXDetail.hpp"
#include "engine/fs/tests/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

namespace tandrel::rawPOSIXTests {
namespace {

using namespace std::string_literals;
using testing::TemporaryFolder;
using testing::writeFile;
namespace P = RawPOSIX;

using testing::MiB;

// Runs the body and turns its error into a number that can be compared. 0 means that nothing was
// thrown, since errno values are positive. Exceptions of other types are not caught and fail the
// test.
template <class Body>
int errorOf(Body&& body) {
    try {
        body();
    } catch (const P::POSIXError& error) {
        return error.errorNumber();
    }
    return 0;
}

TEST(RawPOSIX, ErrorsNameTheCallThePathAndTheSystemText) {
    const TemporaryFolder folder;
    const std::string missing = folder / "gone.txt";
    try {
        P::lstat(missing);
        FAIL() << "lstat of a missing path succeeded";
    } catch (const P::POSIXError& error) {
        EXPECT_EQ(error.call(), "lstat");
        EXPECT_EQ(error.errorNumber(), ENOENT);
        EXPECT_EQ(error.description(),
                  "lstat on " + missing + " failed: No such file or directory");
    }
    // Built by hand to show that the subject need not be a path: calls on a descriptor put "file
    // descriptor 7" in its place.
    EXPECT_STREQ(P::POSIXError("fchown", "file descriptor 7", EPERM).what(),
                 "fchown on file descriptor 7 failed: Operation not permitted");

    // Bad bytes show as U+FFFD in the text, but still name the file for the system.
    const std::string badName = folder / "bad\xFFname";
    writeFile(badName, "x");
    // The size proves that the raw 0xFF byte reached the system unchanged; a cleaned-up name would
    // not have found the file.
    EXPECT_EQ(P::lstat(badName).size, 1);
    try {
        // readlink on a regular file is sure to fail, which gives an error holding the odd name.
        P::readlink(badName);
        FAIL();
    } catch (const P::POSIXError& error) {
        EXPECT_EQ(error.path(), folder.path() + "/bad\xEF\xBF\xBDname");
    }
    // A NUL byte cannot name anything: refused, never cut short.
    EXPECT_EQ(errorOf([&] { P::lstat(folder.path() + "\0/x"s); }), EINVAL);
    // Attribute names follow the same rule. Handed over as a C string, this one would end early
    // and ask for "user.a".
    EXPECT_EQ(errorOf([&] { P::getxattr(badName, "user.a\0b"s); }), EINVAL);
}

TEST(RawPOSIX, LinksAreExaminedAndChangedThemselvesNeverTheirTargets) {
    const TemporaryFolder folder;
    const std::string target = folder / "target";
    const std::string link = folder / "link";
    writeFile(target, "hello", 0640);
    ASSERT_EQ(::symlink("target", link.c_str()), 0);
    const P::Status before = P::lstat(target);

    const P::Status status = P::lstat(link);
    EXPECT_TRUE(S_ISLNK(status.mode));
    // The length of the text "target"; the file behind the link has 5 bytes, so following it would
    // show.
    EXPECT_EQ(status.size, 6);
    EXPECT_EQ(P::readlink(link), "target");
    EXPECT_FALSE(P::openReadNoFollow(link).has_value());

    // Access time comes first and modification time second, so 2000 is the value to look for.
    P::setTimes(link, {1000, 1}, {2000, 2});
    EXPECT_EQ(P::lstat(link).modificationTime.tv_sec, 2000);
    EXPECT_EQ(P::lstat(target).modificationTime.tv_sec, before.modificationTime.tv_sec);

    // Any failure will do here, whatever its number. What matters is the next line, where the
    // target keeps its mode.
    EXPECT_NE(errorOf([&] { P::lchmod(link, 0600); }), 0);
    EXPECT_EQ(P::lstat(target).mode & 07777, 0640);
    EXPECT_EQ(errorOf([&] { P::lchflags(link, P::FileFlags::noDump); }), EOPNOTSUPP);
    EXPECT_THROW(P::setACLText("user::rw-\ngroup::---\nother::---", link), P::ACLApplyError);
    EXPECT_EQ(P::lstat(target).mode & 07777, 0640);
    // Root created the target, so its owner is 0 unless the change went through the link.
    if (::geteuid() == 0) {
        P::lchown(link, 1234, 5678);
        EXPECT_EQ(P::lstat(link).uid, 1234u);
        EXPECT_EQ(P::lstat(target).uid, 0u);
    }
}

TEST(RawPOSIX, ReadOnlyOpenHandsOutOnlyRegularFilesAndNeverBlocks) {
    const TemporaryFolder folder;
    const std::string fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_FALSE(P::openReadNoFollow(fifo).has_value());  // would hang without O_NONBLOCK
    // The system itself would open a folder for reading, so the type has to be checked apart from
    // whether the open succeeds.
    EXPECT_FALSE(P::openReadNoFollow(folder.path()).has_value());
    writeFile(folder / "file", "x");
    EXPECT_TRUE(P::openReadNoFollow(folder / "file").has_value());
}

// A listing longer than one read of the folder comes whole, each name once.
TEST(RawPOSIX, ListingsLongerThanOneReadComeWhole) {
    const TemporaryFolder folder;
    ASSERT_EQ(::mkdir((folder / "d").c_str(), 0755), 0);
    std::set<std::string> written;
    // The names are 121 to 123 bytes long, close to 86,000 bytes in total, which is more than one
    // read of the folder returns.
    for (int i = 0; i < 700; ++i) {
        const std::string name = std::to_string(i) + std::string(120, 'n');
        writeFile(folder / ("d/" + name), "");
        written.insert(name);
    }
    auto stream = P::opendir(folder / "d");
    ASSERT_TRUE(stream.has_value());
    std::set<std::string> listed;
    // Counted separately because the set would hide a name that was returned twice.
    std::size_t count = 0;
    while (auto name = P::readNextName(*stream)) {
        listed.insert(*name);
        ++count;
    }
    EXPECT_EQ(count, written.size());
    EXPECT_EQ(listed, written);
    // Asking again after the end must give the end again, not an error or a restart.
    EXPECT_FALSE(P::readNextName(*stream).has_value());
}

TEST(RawPOSIX, ListingsSkipDotEntriesAndRefuseSwappedFolders) {
    const TemporaryFolder folder;
    ASSERT_EQ(::mkdir((folder / "d").c_str(), 0755), 0);
    writeFile(folder / "d/a", "");
    writeFile(folder / "d/b", "");
    ASSERT_EQ(::symlink("d", (folder / "l").c_str()), 0);

    auto stream = P::opendir(folder / "d");
    ASSERT_TRUE(stream.has_value());
    std::set<std::string> names;
    while (auto name = P::readNextName(*stream))
        names.insert(*name);
    EXPECT_EQ(names, (std::set<std::string>{"a", "b"}));

    auto root = P::opendir(folder.path());
    ASSERT_TRUE(root.has_value());
    // The identity noted here is what the opened folder is compared with, which is how a folder
    // exchanged between listing and opening is noticed.
    const P::Status d = P::lstat(folder / "d");
    EXPECT_TRUE(P::openDirectory(root->fd(), "d", folder / "d", d.device, d.inode).has_value());
    // A link in the folder's place is never followed; another folder is refused too.
    EXPECT_FALSE(P::openDirectory(root->fd(), "l", folder / "l", d.device, d.inode).has_value());
    // A refusal returns an empty optional and leaves its reason in errno, so errno has to be read
    // before another call can change it. Either number may come back for a link.
    EXPECT_TRUE(errno == ENOTDIR || errno == ELOOP) << errno;
    // Inode plus one stands for a folder that was swapped: the name still opens, but the identity
    // no longer matches, and the result is ESTALE.
    EXPECT_FALSE(
        P::openDirectory(root->fd(), "d", folder / "d", d.device, d.inode + 1).has_value());
    EXPECT_EQ(errno, ESTALE);
}

TEST(RawPOSIX, ExtendedAttributesOfAnySizeRoundTrip) {
    const TemporaryFolder folder;
    if (!testing::supportsUserAttributes(folder.path()))
        GTEST_SKIP() << "the temporary folder's file system keeps no user extended attributes";
    const std::string file = folder / "file";
    writeFile(file, "x");
    EXPECT_TRUE(P::listxattr(file).empty());

    // One file per size: ext4 keeps all of an item's attributes in one block.
    const std::size_t sizes[] = {0, 1, 1023, 1024, 1025, 3000};
    // Size 0 must come back as an empty value, not as an error. 1023, 1024 and 1025 test one byte
    // to either side of a round size, where a length error would show.
    for (const std::size_t size : sizes) {
        const std::string sized = folder / ("sized" + std::to_string(size));
        writeFile(sized, "");
        std::vector<std::uint8_t> value(size);
        // The bytes run 1, 8, 15 and so on, and repeat only after 256, so a value that is shifted
        // by a few bytes or filled with zeros does not compare equal.
        for (std::size_t i = 0; i < size; ++i)
            value[i] = static_cast<std::uint8_t>(i * 7 + 1);
        P::setxattr(sized, "user.value", value);
        P::setxattr(sized, "user.other", std::vector<std::uint8_t>{1});
        EXPECT_EQ(P::getxattr(sized, "user.value"), value) << size;
        const auto names = P::listxattr(sized);
        // Compared as sets, since the system promises no order for the names.
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
                  (std::set<std::string>{"user.value", "user.other"}));
    }

    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // Setting an attribute works through a read-only descriptor, because the file's permissions
    // decide and not the open mode.
    P::fsetxattr(fd, "user.fd", std::vector<std::uint8_t>{9});
    ::close(fd);
    EXPECT_EQ(P::getxattr(file, "user.fd"), std::vector<std::uint8_t>{9});
    EXPECT_EQ(errorOf([&] { P::getxattr(file, "user.missing"); }), ENODATA);
    try {
        P::getxattr(file, "user.missing");
    } catch (const P::POSIXError& error) {
        // The attribute's name is part of the call's text, so the error tells which attribute of
        // the file was meant.
        EXPECT_EQ(error.call(), "getxattr(user.missing)");
    }
}

TEST(RawPOSIX, AttributeNameListsSplitAtEveryNUL) {
    using Names = std::vector<std::string>;
    // Two NULs in a row enclose an empty name, which is dropped.
    EXPECT_EQ(P::detail::attributeNames("a\0\0b\0"s), (Names{"a", "b"}));
    // A name without its closing NUL is left out, since it may have been cut short.
    EXPECT_EQ(P::detail::attributeNames("user.a\0user.b"s), (Names{"user.a"}));
    EXPECT_EQ(P::detail::attributeNames(""s), Names{});
}

TEST(RawPOSIX, HolesAreFoundWithDataAndHoleSeeks) {
    const TemporaryFolder folder;
    if (!testing::supportsHoles(folder.path()))
        GTEST_SKIP() << "the temporary folder's file system stores no holes";
    using Holes = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    // Regions are pairs of offset and length. "two-regions" has data at 0 and at 5 MiB, 1 MiB
    // each, which leaves 4 MiB free after either one; the last hole ends at the file's size.
    const struct {
        const char* name;
        std::uint64_t size;
        testing::DataRegions data;
        Holes holes;
    } cases[] = {
        {"two-regions", 10 * MiB, {{0, MiB}, {5 * MiB, MiB}}, {{MiB, 4 * MiB}, {6 * MiB, 4 * MiB}}},
        {"all-hole", 10 * MiB, {}, {{0, 10 * MiB}}},
        {"no-holes", 2 * MiB, {{0, 2 * MiB}}, {}},
        {"leading-hole", 3 * MiB, {{2 * MiB, MiB}}, {{0, 2 * MiB}}},
    };
    for (const auto& c : cases) {
        const auto path = folder / c.name;
        testing::writeSparseFile(path, c.size, c.data);
        const auto fd = P::openReadNoFollow(path);
        ASSERT_TRUE(fd.has_value());
        EXPECT_EQ(P::holeRanges(fd->get(), static_cast<std::int64_t>(c.size)), c.holes) << c.name;
    }
    // A bad descriptor gives an empty list and no exception, so an empty result alone does not
    // prove that a file has no holes.
    EXPECT_TRUE(P::holeRanges(-1, 100).empty());
}

TEST(RawPOSIX, AccessControlListsRoundTripAndUnknownNamesAreSkipped) {
    const TemporaryFolder folder;
    if (!testing::supportsACLs(folder.path()))
        GTEST_SKIP() << "the temporary folder's file system keeps no access control lists";
    const std::string file = folder / "file";
    writeFile(file, "x", 0640);
    EXPECT_EQ(P::aclText(file), std::nullopt);  // mode bits only

    const std::string text = "user::rw-\nuser:root:r--\ngroup::r--\nmask::r--\nother::---";
    const auto applied = P::setACLText(text, file);
    // Five entries applied and none skipped.
    EXPECT_EQ(applied, (P::ACLApplication{5, {}}));
    EXPECT_EQ(P::aclText(file), text);

    const std::string other = folder / "other";
    writeFile(other, "x", 0640);
    const std::string unknown = "user:no-such-user-tandrel:rw-";
    const int fd = ::open(other.c_str(), O_RDONLY | O_CLOEXEC);
    // The text ends with a newline here and not above; both forms are accepted, and the newline
    // adds no entry to the count.
    const auto partly = P::fsetACLText("user::rw-\n" + unknown + "\ngroup::r--\nother::---\n", fd);
    ::close(fd);
    EXPECT_EQ(partly.appliedCount, 3);
    EXPECT_EQ(partly.skippedEntries, std::vector<std::string>{unknown});

    // With no known name left there is nothing to set, so the call reports two skipped entries and
    // leaves the earlier list in place instead of clearing it.
    const auto none = P::setACLText(unknown + "\ngroup:no-such-group-tandrel:r--", file);
    EXPECT_EQ(none.appliedCount, 0);
    EXPECT_EQ(none.skippedEntries.size(), 2u);
    EXPECT_EQ(P::aclText(file), text);  // nothing was set

    // A folder's default list travels with it.
    const std::string dir = folder / "dir";
    ASSERT_EQ(::mkdir(dir.c_str(), 0750), 0);
    // Three entries for the folder itself and five defaults, which new items inside inherit, make
    // the 8 that are counted. Only the defaults name a user, so only they need a mask.
    const std::string withDefaults =
        "user::rwx\ngroup::r-x\nother::---\ndefault:user::rwx\ndefault:user:root:r-x\ndefault:"
        "group::r-x\n"
        "default:mask::r-x\ndefault:other::---";
    EXPECT_EQ(P::setACLText(withDefaults, dir).appliedCount, 8);
    EXPECT_EQ(P::aclText(dir), withDefaults);

    // A link never shows its target's list.
    ASSERT_EQ(::symlink("file", (folder / "link").c_str()), 0);
    EXPECT_EQ(P::aclText(folder / "link"), std::nullopt);
}

TEST(RawPOSIX, FlagsWithAMeaningHereAreSetAndKept) {
    const TemporaryFolder folder;
    const std::string file = folder / "file";
    writeFile(file, "x");
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    int probe = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &probe) != 0) {
        ::close(fd);
        GTEST_SKIP() << "the temporary folder's file system keeps no inode flags";
    }
    P::fchflags(fd, P::FileFlags::noDump);
    EXPECT_EQ(P::lstat(file).flags, P::FileFlags::noDump);
    EXPECT_EQ(errorOf([&] { P::fchflags(fd, 0x8000); }), EOPNOTSUPP);  // hidden: no meaning here
    // The refused call must not have cleared the flag that was set before it.
    EXPECT_EQ(P::lstat(file).flags, P::FileFlags::noDump);
    P::lchflags(file, 0);
    EXPECT_EQ(P::lstat(file).flags, 0u);
    ::close(fd);
}

TEST(RawPOSIX, CreationTimeCannotBeSetHere) {
    EXPECT_EQ(errorOf([] { P::setCreationTime("/tmp", {1, 0}); }), EOPNOTSUPP);
    // Descriptor 3 need not be open: the refusal is the same whatever it refers to.
    EXPECT_EQ(errorOf([] { P::fsetCreationTime(3, {1, 0}); }), EOPNOTSUPP);
}

TEST(RawPOSIX, AccountNames) {
    EXPECT_EQ(P::userName(0), "root");
    EXPECT_EQ(P::groupName(0), "root");
    // Larger than a signed 32-bit number can hold, so an id that passes through int on the way
    // would be changed. An unknown id gives an empty result and not an error.
    EXPECT_EQ(P::userName(3999999999u), std::nullopt);
    EXPECT_EQ(P::groupName(3999999999u), std::nullopt);
}

}  // namespace
}  // namespace tandrel::rawPOSIXTests
