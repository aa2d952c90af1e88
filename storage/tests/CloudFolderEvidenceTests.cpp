/*
 * Checks how evidence about a backup folder becomes a claim about the copy in it. A path, with or
 * without a mount table, gives a provider; a file's size, allocated bytes and flags give a
 * durability. The two together decide whether a copy counts as independent and which sentence
 * describes it. Most cases are tables run through one loop, and the failing row is named by its
 * path or numbers where the message adds them. The mount tests pass a table of their own, so they
 * don't depend on the mounts of the machine.
 */
#include "platform/testing/ScopedEnvironment.hpp"
#include "platform/testing/TemporaryFolder.hpp"
#include "storage/CloudFolderEvidence.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace tandrel::cloudFolderEvidenceTests {
namespace {

using CloudFolderEvidence::Provider;
using namespace std::string_literals;

TEST(CloudFolderEvidence, ProviderFromPath) {
    // The current user's home lies where no rule of names would look for one.
    const testing::ScopedEnvironment realHome("HOME", "/srv/homes/cleo");
    const struct {
        std::string path;
        Provider expected;
    } cases[] = {
        // Where the Linux clients keep their folders: directly in a home folder.
        {"/home/ann/Dropbox/Backups", Provider::dropbox},
        {"/home/ann/Dropbox (Personal)/Backups", Provider::dropbox},
        {"/home/ann/OneDrive/Backups", Provider::oneDrive},
        {"/root/Dropbox/x", Provider::dropbox},
        {"/run/user/1000/gvfs/google-drive:host=example.com,user=ann/x", Provider::googleDrive},
        {"/home/ann/Nextcloud/Backups", Provider::nextcloud},
        {"/home/ann/Nextcloud2/Backups", Provider::nextcloud},
        {"/home/ann/NEXTCLOUD/x", Provider::nextcloud},
        {"/home/ann/ownCloud/x", Provider::ownCloud},
        {"/home/ann/ownCloud - ann@cloud.example.com/x", Provider::ownCloud},
        {"/home/ann/pCloudDrive/Backups", Provider::pCloud},
        {"/home/ann/MEGA/Backups", Provider::mega},
        {"/home/ann/MEGAsync/Backups", Provider::mega},
        {"/home/ann/Insync/ann@example.com/Google Drive/Backups", Provider::insync},
        {"/home/ann/Sync/Backups", Provider::syncthing},
        // Homes elsewhere: Fedora Silverblue's and Kinoite's, and the user's real home.
        {"/var/home/alice/Dropbox/Backups", Provider::dropbox},
        {"/srv/homes/cleo/Nextcloud/Backups", Provider::nextcloud},
        {"/srv/homes/cleo/Documents/Dropbox", Provider::unknown},
        {"/srv/homes/dan/Dropbox/Backups", Provider::unknown},
        {"/var/home/alice/Syncing/x", Provider::unknown},
        // The same names anywhere else, or beginning alike, are ordinary folders.
        {"/home/ann/Documents/Dropbox/x", Provider::unknown},
        {"/home/ann/Documents/Nextcloud/x", Provider::unknown},
        {"/home/ann/Nextcloud-old/x", Provider::unknown},
        {"/home/ann/Megaphone/x", Provider::unknown},
        {"/media/ann/External/Dropbox/Backups", Provider::unknown},
        {"/media/ann/External/Nextcloud", Provider::unknown},
        {"/home/ann/Documents/Backups", Provider::unknown},
        {"/home/ann", Provider::unknown},
        {"/home/ann/\xff\xfe/x", Provider::unknown},
        // Another system's cloud folders are never found here.
        {"/home/ann/Library/Mobile Documents/com~apple~CloudDocs/Backups", Provider::unknown},
        {"/home/ann/Library/CloudStorage/Dropbox/Backups", Provider::unknown},
    };
    // Leaving out the mount table and passing an empty one must give the same answer, so each row
    // is checked both ways.
    for (const auto& c : cases) {
        EXPECT_EQ(CloudFolderEvidence::provider(c.path), c.expected) << c.path;
        EXPECT_EQ(CloudFolderEvidence::provider(c.path, {}), c.expected) << c.path;
    }
}

// Cloud file systems found in the mount table: the innermost mount holding the path
// decides, and a folder's name decides only on an ordinary disk.
TEST(CloudFolderEvidence, ProviderFromTheMountTable) {
    // Each entry starts with the mount point, the file system type and the source. The ext4 disk
    // mounted inside the rclone mount is there to tell the innermost mount from an outer one that
    // also holds the path.
    const std::vector<Mount> mounts{
        {"/", "ext4", "/dev/sda2", false},
        {"/home", "btrfs", "/dev/sda3", false},
        {"/home/ann/remote", "fuse.rclone", "b2:backups", false},
        {"/home/ann/remote/local", "ext4", "/dev/sdb1", false},
        {"/home/ann/OneDrive", "fuse.onedriver", "onedriver", false},
        {"/mnt/gdrive", "fuse.google-drive-ocamlfuse", "google-drive-ocamlfuse", false},
        {"/mnt/sshfs", "fuse.sshfs", "ann@server:", false},
    };
    // /home/ann/remote/local/Backups lies under four of these mounts; the innermost is ext4, so
    // only names are left to go by, and none fits. /home/ann/remotely shares letters with the
    // rclone mount point but is not inside it, so a match has to end at a folder boundary. sshfs
    // is a network mount but belongs to no provider.
    const struct {
        std::string path;
        Provider expected;
    } cases[] = {
        {"/home/ann/remote", Provider::rclone},
        {"/home/ann/remote/Backups/Tandrel", Provider::rclone},
        {"/home/ann/remote/local/Backups", Provider::unknown},
        {"/home/ann/remotely/Backups", Provider::unknown},
        {"/home/ann/OneDrive/Backups", Provider::oneDrive},
        {"/mnt/gdrive/Backups", Provider::googleDrive},
        {"/mnt/sshfs/Backups", Provider::unknown},
        {"/home/ann/Nextcloud/Backups", Provider::nextcloud},
        {"/srv/backups", Provider::unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CloudFolderEvidence::provider(c.path, mounts), c.expected) << c.path;
    // The same path and durability are asked about with and without the table. With it, the rclone
    // mount makes a copy that is only written locally not count; without it, nothing in the path's
    // names points to a cloud, so the copy counts.
    EXPECT_FALSE(CloudFolderEvidence::countsAsIndependentCopy("/home/ann/remote/Backups",
                                                              Durability::writtenLocally, mounts));
    EXPECT_TRUE(CloudFolderEvidence::countsAsIndependentCopy("/home/ann/remote/Backups",
                                                             Durability::writtenLocally));
    EXPECT_EQ(CloudFolderEvidence::sentence(Durability::writtenLocally, Provider::rclone),
              "Copy written to the rclone mount. Upload not confirmed.");
}

// Raw values have to survive the way to text and back, while display names are worded to fit
// inside a sentence, which is why two of them bring their own "the" or "that".
TEST(CloudFolderEvidence, ProviderRawValuesAndNames) {
    const struct {
        Provider provider;
        const char* raw;
        const char* name;
    } cases[] = {
        {Provider::iCloudDrive, "iCloudDrive", "iCloud Drive"},
        {Provider::protonDrive, "protonDrive", "Proton Drive"},
        {Provider::dropbox, "dropbox", "Dropbox"},
        {Provider::oneDrive, "oneDrive", "OneDrive"},
        {Provider::googleDrive, "googleDrive", "Google Drive"},
        {Provider::nextcloud, "nextcloud", "Nextcloud"},
        {Provider::ownCloud, "ownCloud", "ownCloud"},
        {Provider::pCloud, "pCloud", "pCloud"},
        {Provider::mega, "mega", "MEGA"},
        {Provider::rclone, "rclone", "the rclone mount"},
        {Provider::insync, "insync", "Insync"},
        {Provider::syncthing, "syncthing", "Syncthing"},
        {Provider::unknown, "unknown", "that folder"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CloudFolderEvidence::rawValue(c.provider), c.raw);
        EXPECT_EQ(CloudFolderEvidence::providerFromRawValue(c.raw), c.provider);
        EXPECT_EQ(CloudFolderEvidence::displayName(c.provider), c.name);
    }
    // Text that is not an exact raw value gives nullopt, not Provider::unknown, which has a raw
    // value of its own. "Dropbox" is the display name, so it fails here.
    EXPECT_EQ(CloudFolderEvidence::providerFromRawValue("Dropbox"), std::nullopt);
    EXPECT_EQ(CloudFolderEvidence::providerFromRawValue(""), std::nullopt);
}

// Pins both limits from each side. A file of 65,535 bytes is too small to judge even with nothing
// allocated; one byte more is enough. For 1,048,576 bytes, 102 blocks of 512 (52,224) look
// dehydrated and 103 (52,736) do not; a twentieth of the size, 52,428.8, lies between them. The
// compressed flag rules a file out even with nothing allocated, but flag 0x1 does not. The row of
// largest values would overflow a check that multiplies either number.
TEST(CloudFolderEvidence, DehydrationBoundaries) {
    const struct {
        std::int64_t size;
        std::int64_t allocated;
        std::uint32_t flags;
        bool expected;
    } cases[] = {
        {65'535, 0, 0, false},
        {65'536, 0, 0, true},
        {1'048'576, 102 * 512, 0, true},
        {1'048'576, 103 * 512, 0, false},
        {1'048'576, 0, CloudFolderEvidence::compressedFlag, false},
        {1'048'576, 0, 0x1, true},
        {1'048'576, 1'048'576, 0, false},
        {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(), 0,
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CloudFolderEvidence::looksDehydrated(c.size, c.allocated, c.flags), c.expected)
            << c.size << " " << c.allocated << " " << c.flags;
    }
}

TEST(CloudFolderEvidence, DurabilityOfFiles) {
    TemporaryFolder folder;
    const std::string sparse = folder / "sparse";
    const int fd = ::open(sparse.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Growing the file without writing gives it a size of 1,048,576 bytes and leaves a hole in
    // place of data, which is the state looksDehydrated reports.
    ASSERT_EQ(::ftruncate(fd, 1 << 20), 0);
    ::close(fd);
    ASSERT_EQ(::symlink(sparse.c_str(), (folder / "link").c_str()), 0);

    // A file whose data is not on disk reads as taken away by the sync client.
    EXPECT_EQ(CloudFolderEvidence::durability(sparse), Durability::believedUploaded);
    // The link points at the very file that reads as uploaded, so this answer shows that a link
    // does not take on its target's evidence.
    EXPECT_EQ(CloudFolderEvidence::durability(folder / "link"), Durability::writtenLocally);
    // A file that cannot be examined gets the weakest claim, not an error.
    EXPECT_EQ(CloudFolderEvidence::durability(folder / "missing"), Durability::writtenLocally);
    // The s suffix keeps the null byte in the string. Handed to a system call as it is, the path
    // would end at that byte and name the sparse file, giving believedUploaded.
    EXPECT_EQ(CloudFolderEvidence::durability(sparse + "\0x"s), Durability::writtenLocally);
}

// Outside a cloud folder a local write is enough. Inside one, the copy counts from
// believedUploaded upward, so the same Dropbox path changes its answer with the durability alone.
TEST(CloudFolderEvidence, IndependentCopies) {
    EXPECT_TRUE(CloudFolderEvidence::countsAsIndependentCopy("/media/ann/Backup",
                                                             Durability::writtenLocally));
    EXPECT_FALSE(CloudFolderEvidence::countsAsIndependentCopy("/home/ann/Dropbox/B",
                                                              Durability::writtenLocally));
    EXPECT_TRUE(CloudFolderEvidence::countsAsIndependentCopy("/home/ann/Dropbox/B",
                                                             Durability::believedUploaded));
    EXPECT_TRUE(
        CloudFolderEvidence::countsAsIndependentCopy("/home/ann/Dropbox/B", Durability::verified));
}

TEST(CloudFolderEvidence, SentencesAndDescriptions) {
    EXPECT_EQ(CloudFolderEvidence::sentence(Durability::writtenLocally, Provider::dropbox),
              "Copy written to Dropbox. Upload not confirmed.");
    EXPECT_EQ(CloudFolderEvidence::sentence(Durability::believedUploaded, Provider::googleDrive),
              "Uploaded to Google Drive, according to the sync app. Not read back.");
    // With no known provider, the display name "that folder" still makes a whole sentence.
    EXPECT_EQ(CloudFolderEvidence::sentence(Durability::verified, Provider::unknown),
              "Verified in that folder.");
    EXPECT_EQ(description(Durability::writtenLocally),
              "copy written to the folder, upload not confirmed");
    EXPECT_EQ(description(Durability::believedUploaded),
              "uploaded, on the sync app's word, nothing has read it back");
    EXPECT_EQ(description(Durability::verified), "verified");
    // Durability is ordered from the weakest claim to the strongest, so the order of its values
    // matters to code that compares them.
    EXPECT_LT(Durability::writtenLocally, Durability::believedUploaded);
    EXPECT_LT(Durability::believedUploaded, Durability::verified);
}

}  // namespace
}  // namespace tandrel::cloudFolderEvidenceTests
