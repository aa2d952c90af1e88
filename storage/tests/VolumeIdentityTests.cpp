/*
 * Tests how a mounted volume is identified, stored, and explained when it cannot be reached. The
 * fixture builds device folders and symbolic links in a scratch folder and hands their locations
 * over in its sources member, so that listing, reading and path-based explanations run against
 * known disks. One test uses the machine's own mounts instead. The others work on identities built
 * by hand and compare the explanation, its sentence or its JSON text with an exact expectation.
 */
#include "core/util/JSONCoding.hpp"
#include "platform/testing/BuildPaths.hpp"
#include "platform/testing/TemporaryFolder.hpp"
#include "storage/VolumeIdentity.hpp"
#include "storage/tests/StorageTestSupport.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

namespace tandrel::volumeIdentityTests {
namespace {

namespace fs = std::filesystem;
using Absence = VolumeIdentity::Absence;

// The two flags are neighbouring bools, removable first and internal second. Swapping them still
// compiles and quietly describes another kind of drive.
VolumeIdentity volume(std::optional<std::string> uuid, std::optional<std::string> name,
                      bool removable, bool internal, std::string path) {
    return VolumeIdentity{std::move(uuid), std::move(name), removable, internal, std::move(path)};
}

// A sysfs and udev tree in a scratch folder, describing the devices of the mountinfo
// fixture: a virtio root disk, a USB disk, an SD card and an NVMe disk under btrfs.
class MountFixture {
public:
    MountFixture() {
        sources.mountInfo = std::string(TANDREL_TEST_DATA_DIR) + "/tests/fixtures/mountinfo";
        sources.diskByUUID = folder / "dev/disk/by-uuid";
        sources.diskByLabel = folder / "dev/disk/by-label";
        sources.sysDevBlock = folder / "sys/dev/block";
        sources.sysClassBlock = folder / "sys/class/block";
        device("254:1", "devices/pci0000:00/0000:00:04.0/virtio2/block/vda", "vda1", "0");
        // The USB disk reports 0 as its removable flag, just like the virtio and NVMe disks. What
        // sets it apart from them in this tree is its path through usb2, and the listing test
        // expects it not to be internal.
        device(
            "8:17",
            "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb",
            "sdb1", "0");
        device("179:1", "devices/platform/soc/mmc0/mmc0:0001/block/mmcblk0", "mmcblk0p1", "1");
        // A btrfs mount shows a device number of its own in mountinfo, with no entry under
        // sys/dev/block. This disk therefore gets no number link and has to be found by name
        // through sys/class/block.
        device("", "devices/pci0000:00/0000:00:1d.0/nvme/nvme0/nvme0n1", "nvme0n1p2", "0");
        // The targets, such as dev/vda1, are not created, so these links dangle. The name at the
        // end of the target is what ties a UUID or label to a partition.
        link("dev/disk/by-uuid/0b1c6a0e-root", "../../vda1");
        link("dev/disk/by-uuid/5E1F-0A2B", "../../sdb1");
        link("dev/disk/by-uuid/C0DE-CAFE", "../../mmcblk0p1");
        link("dev/disk/by-uuid/b7e1-home", "../../nvme0n1p2");
        // udev writes a space in a label as \x20, so this link is named Backup\x201 on disk and
        // has to be decoded to "Backup 1".
        link("dev/disk/by-label/Backup\\x201", "../../sdb1");
        link("dev/disk/by-label/fedora", "../../nvme0n1p2");
    }

    TemporaryFolder folder;
    MountSources sources;

private:
    // A partition of a disk; by number when `number` is given, always by name.
    void device(const std::string& number, const std::string& disk, const std::string& partition,
                const std::string& removable) {
        // The partition folder lies inside the disk folder, so one call creates both. This must
        // come first because writeFile creates no folders. The removable flag belongs to the disk,
        // so code that starts from a partition has to step up one folder to find it.
        fs::create_directories(folder / ("sys/" + disk + "/" + partition));
        testing::writeFile(folder / ("sys/" + disk + "/removable"), removable + "\n");
        testing::writeFile(folder / ("sys/" + disk + "/" + partition + "/partition"), "1\n");
        // The target is relative to the link's own folder: two steps up from sys/dev/block is sys,
        // where the devices folder lies. The same holds for sys/class/block below.
        if (!number.empty()) link("sys/dev/block/" + number, "../../" + disk + "/" + partition);
        link("sys/class/block/" + partition, "../../" + disk + "/" + partition);
    }
    // The target is stored as given and need not exist. The link itself must be new, since
    // create_symlink throws when the name is taken.
    void link(const std::string& at, const std::string& target) {
        fs::create_directories(fs::path(folder / at).parent_path());
        fs::create_symlink(target, folder / at);
    }
};

TEST(VolumeIdentity, MountInfoFixtureGivesTheVisibleVolumes) {
    MountFixture fixture;
    // Order is part of the comparison. CARD and nas have no label link in the fixture; their names
    // equal the last component of their mount paths. The root disk has no label either and stays
    // without a name.
    const std::vector<VolumeIdentity> expected = {
        volume("0b1c6a0e-root", std::nullopt, false, true, "/"),
        volume("b7e1-home", "fedora", false, true, "/home"),
        volume("5E1F-0A2B", "Backup 1", false, false, "/media/ann/Backup 1"),
        volume("C0DE-CAFE", "CARD", true, false, "/run/media/ann/CARD"),
        volume(std::nullopt, "nas", false, false, "/mnt/nas"),
    };
    EXPECT_EQ(VolumeIdentity::mountedVolumes(fixture.sources), expected);

    // An unreadable mount table gives an empty list, not an error.
    MountSources missing = fixture.sources;
    missing.mountInfo = fixture.folder / "no-such-file";
    EXPECT_TRUE(VolumeIdentity::mountedVolumes(missing).empty());
}

TEST(VolumeIdentity, ReadsTheVolumeHoldingAPath) {
    MountFixture fixture;
    // Mount tables hold resolved paths, while the temporary folder may be reached through a
    // symbolic link, so it is resolved before it goes into the table.
    char real[PATH_MAX];
    ASSERT_NE(::realpath(fixture.folder.path().c_str(), real), nullptr);
    const std::string drive = std::string(real) + "/drive";
    fs::create_directories(drive + "/Repo");
    // Both mounts contain drive/Repo, and both device numbers exist in the fixture. The longer
    // mount point must win: 8:17 leads to sdb1 and the UUID 5E1F-0A2B, whereas the root line would
    // give vda1.
    testing::writeFile(fixture.folder / "mountinfo",
                       "27 1 254:1 / / rw - ext4 /dev/vda1 rw\n"
                       "80 27 8:17 / " +
                           drive + " rw - exfat /dev/sdb1 rw\n");
    fixture.sources.mountInfo = fixture.folder / "mountinfo";

    // The identity keeps the path as it was passed, trailing slash included, not the mount point.
    const auto identity = VolumeIdentity::read(drive + "/Repo/", fixture.sources);
    EXPECT_EQ(identity, volume("5E1F-0A2B", "Backup 1", false, false, drive + "/Repo/"));
    EXPECT_EQ(VolumeIdentity::mountDevice(drive + "/Repo", fixture.sources), "/dev/sdb1");
    EXPECT_EQ(VolumeIdentity::read(fixture.folder.path(), fixture.sources)->volumeUUID,
              "0b1c6a0e-root");
    // A path that does not exist has no volume, even though its parent is on a mounted drive.
    EXPECT_EQ(VolumeIdentity::read(drive + "/missing", fixture.sources), std::nullopt);
    EXPECT_EQ(VolumeIdentity::mountDevice(drive + "/missing", fixture.sources), std::nullopt);
}

// Names and UUIDs differ between machines, so this checks only paths and that a root volume and
// its device are found.
TEST(VolumeIdentity, ReadsThisSystem) {
    const auto root = VolumeIdentity::read("/");
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->lastKnownPath, "/");
    EXPECT_EQ(VolumeIdentity::read(".")->lastKnownPath, ".");
    const auto volumes = VolumeIdentity::mountedVolumes();
    EXPECT_TRUE(std::any_of(volumes.begin(), volumes.end(),
                            [](const auto& v) { return v.lastKnownPath == "/"; }));
    EXPECT_TRUE(VolumeIdentity::mountDevice("/").has_value());
}

TEST(VolumeIdentity, ExplainsAbsenceOfAStoredIdentity) {
    // Two mounts share the UUID B1, and the move expected below names the first, so the order of
    // this list matters. The entry without a UUID must not match a stored identity that has none
    // either.
    const std::vector<VolumeIdentity> mounted = {
        volume(std::nullopt, "NoUUID", true, false, "/media/ann/NoUUID"),
        volume("ROOT", std::nullopt, false, true, "/"),
        volume("B", "Backup", false, false, "/Volumes/Backup"),
        volume("B1", "Backup 1", false, false, "/Volumes/Backup 1"),
        volume("B1", "Second mount", false, false, "/mnt/second"),
    };
    // A UUID that is not mounted means an unplugged drive, unless the stored volume was internal
    // and not removable, as with NVME. For a mounted UUID the stored path decides. B's path
    // /Volumes/Backup 1/Repo begins with the text /Volumes/Backup, so the folder is gone; B1's
    // path /Volumes/Backup/Repo does not begin with /Volumes/Backup 1, so the drive has moved.
    // Names in the answer come from the mounted volume, not from the stored one.
    const struct {
        VolumeIdentity stored;
        Absence expected;
    } cases[] = {
        {volume(std::nullopt, "Backup", true, false, "/Volumes/Backup/Repo"),
         Absence::pathMissing()},
        {volume("CARD", "Card", true, true, "/media/ann/Card/Repo"),
         Absence::driveNotConnected("Card")},
        {volume("USB", std::nullopt, false, false, "/media/ann/USB/Repo"),
         Absence::driveNotConnected(std::nullopt)},
        {volume("NVME", "Data", false, true, "/data/Repo"), Absence::pathMissing()},
        // Text prefixes, not path components.
        {volume("B", "Old name", false, false, "/Volumes/Backup 1/Repo"),
         Absence::folderMissingOnConnectedDrive("Backup")},
        {volume("B1", "Old name", false, false, "/Volumes/Backup/Repo"),
         Absence::driveMovedTo("/Volumes/Backup 1", "Backup 1")},
        {volume("B", "Backup", false, false, "/Volumes/Backup"),
         Absence::folderMissingOnConnectedDrive("Backup")},
        {volume("ROOT", std::nullopt, false, true, "/home/ann/Repo"),
         Absence::folderMissingOnConnectedDrive(std::nullopt)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VolumeIdentity::explainAbsence(c.stored, mounted), c.expected)
            << c.stored.lastKnownPath;
    }
}

TEST(VolumeIdentity, ExplainsAbsenceOfAPath) {
    MountFixture fixture;
    // With no stored identity, the drive's name is taken from the path: the component after
    // /Volumes, /mnt or /media/ann. It is matched by name, so /Volumes/Backup 1 finds the volume
    // mounted at /media/ann/Backup 1, while Backup alone does not. Dot components are resolved
    // first, and a path that ends before a drive name is simply missing.
    const struct {
        const char* path;
        Absence expected;
    } cases[] = {
        {"/Volumes/Backup 1/Repo", Absence::folderMissingOnConnectedDrive("Backup 1")},
        {"/media/ann/Backup 1/Repo", Absence::folderMissingOnConnectedDrive("Backup 1")},
        {"/Volumes/Other/../Backup 1/./Repo", Absence::folderMissingOnConnectedDrive("Backup 1")},
        {"/run/media/ann/CARD/Repo", Absence::folderMissingOnConnectedDrive("CARD")},
        {"/Volumes/Backup/Repo", Absence::driveNotConnected("Backup")},
        {"/media/ann/Backup/Repo", Absence::driveNotConnected("Backup")},
        {"/mnt/gone/Repo", Absence::driveNotConnected("gone")},
        {"/home/nobody-here/Repo", Absence::pathMissing()},
        {"/Volumes", Absence::pathMissing()},
        {"/media/ann", Absence::pathMissing()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VolumeIdentity::explainAbsence(std::string_view(c.path), fixture.sources),
                  c.expected)
            << c.path;
    }
}

TEST(VolumeIdentity, Sentences) {
    EXPECT_EQ(Absence::driveNotConnected("Backup").sentence(), "Backup is not connected.");
    EXPECT_EQ(Absence::driveNotConnected(std::nullopt).sentence(), "That drive is not connected.");
    EXPECT_EQ(Absence::folderMissingOnConnectedDrive("Backup").sentence(),
              "Backup is connected, but the backup folder on it is gone.");
    EXPECT_EQ(Absence::driveMovedTo("/media/ann/Backup1", std::nullopt).sentence(),
              "That drive is connected as /media/ann/Backup1 now.");
    EXPECT_EQ(Absence::pathMissing().sentence(), "That folder is not there.");
    EXPECT_EQ(VolumeIdentity::reachable(), "Ready to open");

    // A drive mounted elsewhere counts as unplugged too; a folder gone from a connected drive does
    // not.
    EXPECT_TRUE(Absence::driveNotConnected("A").isMerelyUnplugged());
    EXPECT_TRUE(Absence::driveMovedTo("/m", "A").isMerelyUnplugged());
    EXPECT_FALSE(Absence::folderMissingOnConnectedDrive("A").isMerelyUnplugged());
    EXPECT_FALSE(Absence::pathMissing().isMerelyUnplugged());
}

TEST(VolumeIdentity, JSONForm) {
    const JSONEncoder encoder(DateCodingStrategy::secondsSinceReferenceDate, false);
    const JSONDecoder decoder(DateCodingStrategy::secondsSinceReferenceDate);
    const VolumeIdentity full = volume("U", "N", true, false, "/media/a/N");
    // The text is compared exactly, so the alphabetical key order and the unescaped slashes are
    // part of the stored form.
    EXPECT_EQ(
        encoder.encode(full),
        R"({"isInternal":false,"isRemovable":true,"lastKnownPath":"/media/a/N","volumeName":"N","volumeUUID":"U"})");
    EXPECT_EQ(decoder.decode<VolumeIdentity>(encoder.encode(full)), full);

    // Empty optionals are left out, not written as null. Decoding ignores the unknown key x, but a
    // missing isInternal is an error.
    const VolumeIdentity bare = volume(std::nullopt, std::nullopt, false, true, "rel");
    EXPECT_EQ(encoder.encode(bare),
              R"({"isInternal":true,"isRemovable":false,"lastKnownPath":"rel"})");
    EXPECT_EQ(decoder.decode<VolumeIdentity>(
                  R"({"isInternal":true,"isRemovable":false,"lastKnownPath":"rel","x":1})"),
              bare);
    EXPECT_THROW(decoder.decode<VolumeIdentity>(R"({"isRemovable":false,"lastKnownPath":"rel"})"),
                 DecodingError);
}

}  // namespace
}  // namespace tandrel::volumeIdentityTests
