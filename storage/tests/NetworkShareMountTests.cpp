#include "core/model/NetworkShare.hpp"
#include "platform/testing/TemporaryFolder.hpp"
#include "storage/VolumeIdentity.hpp"
#include "storage/tests/StorageTestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tandrel::networkShareMountTests {
namespace {

namespace fs = std::filesystem;
using NetworkShare::Kind;

// A location's share kind is read from the source of the mount that holds it, as the
// kernel's mount table lists it.
TEST(NetworkShareMounts, LocationsOnSharesAreToldFromTheMountTable) {
    const TemporaryFolder folder;
    const std::string root = fs::canonical(folder.path()).string();
    for (const char* mount : {"smb", "smb space", "nfs", "disk"})
        fs::create_directories(root + "/" + mount + "/Tandrel");
    testing::writeFile(folder / "mountinfo",
                       "27 1 254:1 / / rw - ext4 /dev/vda1 rw\n"
                       "80 27 0:51 / " +
                           root +
                           "/smb rw,relatime - cifs //nas.local/Backups "
                           "rw,vers=3.1.1\n"
                           "81 27 0:52 / " +
                           root +
                           "/smb\\040space rw - smb3 //NAS/Family\\040Photos rw\n"
                           "82 27 0:53 / " +
                           root +
                           "/nfs rw - nfs4 nas.local:/export/backups rw\n"
                           "83 27 8:17 / " +
                           root + "/disk rw - exfat /dev/sdb1 rw\n");
    MountSources sources;
    sources.mountInfo = folder / "mountinfo";

    struct Case {
        std::string location;
        std::string source;
        std::optional<Kind> kind;
    };
    const Case cases[] = {
        {"smb/Tandrel", "//nas.local/Backups", Kind::smb},
        {"smb space/Tandrel", "//NAS/Family Photos", Kind::smb},
        {"nfs/Tandrel", "nas.local:/export/backups", Kind::nfs},
        {"disk/Tandrel", "/dev/sdb1", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto source = VolumeIdentity::mountDevice(root + "/" + c.location, sources);
        ASSERT_EQ(source, c.source) << c.location;
        EXPECT_EQ(NetworkShare::kind(*source), c.kind) << c.location;
    }
}

}  // namespace
}  // namespace tandrel::networkShareMountTests
