/*
 * Checks the reading of mounts twice: from a fixed text, with a lambda deciding what is removable
 * so that no real device matters, and from the running system, where only the root mount is
 * expected.
 */
#include "platform/system/MountTable.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tandrel::mountTableTests {
namespace {

TEST(MountTable, ParsesMountinfoWithEscapesAndOptionalFields) {
    // Optional fields number none, one or two here, so the type must be found from the lone "-",
    // not by a fixed column. The last line has no newline and must still be read.
    const std::string mountinfo =
        "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
        "27 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
        "30 27 8:17 / /media/ann/My\\040Stick rw shared:5 master:2 - vfat /dev/sdb1 rw\n"
        "31 27 0:50 / /mnt/share rw - nfs4 server:/export rw,vers=4.2\n"
        "garbage line\n"
        "32 27 0:51 / relative rw - tmpfs tmpfs rw\n"
        "33 27 0:52 / /run/user/1000/gvfs rw,nosuid - fuse.gvfsd-fuse gvfsd-fuse rw";
    std::vector<std::string> asked;
    const auto mounts = MountTable::parse(mountinfo, [&](std::string_view source) {
        asked.emplace_back(source);
        return source == "/dev/sdb1";
    });
    // Order follows the text, and \040 (octal for 32) becomes a space. The garbage line and the
    // relative mount point are dropped without ending the parse.
    EXPECT_EQ(mounts, (std::vector<Mount>{
                          {"/proc", "proc", "proc", false},
                          {"/", "ext4", "/dev/sda2", false},
                          {"/media/ann/My Stick", "vfat", "/dev/sdb1", true},
                          {"/mnt/share", "nfs4", "server:/export", false},
                          {"/run/user/1000/gvfs", "fuse.gvfsd-fuse", "gvfsd-fuse", false},
                      }));
    // Seven lines less two dropped: the lambda is asked once per mount kept, even for sources that
    // are no device path.
    EXPECT_EQ(asked.size(), 5u);
}

TEST(MountTable, ThisProcessSeesItsRootAndNothingNamesAFileAsRemovable) {
    const auto mounts = MountTable::current();
    EXPECT_TRUE(std::any_of(mounts.begin(), mounts.end(),
                            [](const Mount& mount) { return mount.mountPoint == "/"; }));
    for (const char* source : {"proc", "server:/export", "/dev/null", "/dev/no-such-disk"})
        EXPECT_FALSE(MountTable::removableDevice(source)) << source;
}

}  // namespace
}  // namespace tandrel::mountTableTests
