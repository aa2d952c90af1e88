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
    const struct {
        std::string path;
        Provider expected;
    } cases[] = {
        {"/Users/ann/Library/Mobile Documents/com~apple~CloudDocs/Backups", Provider::iCloudDrive},
        {"/USERS/ANN/LIBRARY/MOBILE DOCUMENTS/COM~APPLE~CLOUDDOCS/x", Provider::iCloudDrive},
        {"/somewhere/com~apple~clouddocs/x", Provider::iCloudDrive},
        {"/Users/ann/Library/CloudStorage/Dropbox/Backups", Provider::dropbox},
        {"/Users/ann/Library/CloudStorage/OneDrive-Personal/Backups", Provider::oneDrive},
        {"/Users/ann/Library/CloudStorage/GoogleDrive-ann@example.com/My Drive",
         Provider::googleDrive},
        {"/Users/ann/Library/CloudStorage/ProtonDrive-ann-dropbox/x", Provider::protonDrive},
        {"/Users/ann/Library/CloudStorage/iCloud-Share/x", Provider::iCloudDrive},
        {"/Users/ann/Library/CloudStorage/Box-Box/x", Provider::unknown},
        {"/Volumes/External/Dropbox/Backups", Provider::unknown},
        {"/media/ann/External/Dropbox/Backups", Provider::unknown},
        {"/home/ann/Documents/Backups", Provider::unknown},
        // Where the Linux clients keep their folders.
        {"/home/ann/Dropbox/Backups", Provider::dropbox},
        {"/home/ann/Dropbox (Personal)/Backups", Provider::dropbox},
        {"/home/ann/OneDrive/Backups", Provider::oneDrive},
        {"/root/Dropbox/x", Provider::dropbox},
        {"/run/user/1000/gvfs/google-drive:host=example.com,user=ann/x", Provider::googleDrive},
        {"/home/ann/Documents/Dropbox/x", Provider::unknown},
        {"/home/ann", Provider::unknown},
        {"/home/ann/\xff\xfe/x", Provider::unknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CloudFolderEvidence::provider(c.path), c.expected) << c.path;
    }
}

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
        {Provider::unknown, "unknown", "that folder"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CloudFolderEvidence::rawValue(c.provider), c.raw);
        EXPECT_EQ(CloudFolderEvidence::providerFromRawValue(c.raw), c.provider);
        EXPECT_EQ(CloudFolderEvidence::displayName(c.provider), c.name);
    }
    EXPECT_EQ(CloudFolderEvidence::providerFromRawValue("Dropbox"), std::nullopt);
    EXPECT_EQ(CloudFolderEvidence::providerFromRawValue(""), std::nullopt);
}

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
    ASSERT_EQ(::ftruncate(fd, 1 << 20), 0);
    ::close(fd);
    ASSERT_EQ(::symlink(sparse.c_str(), (folder / "link").c_str()), 0);

    // A file whose data is not on disk reads as taken away by the sync client.
    EXPECT_EQ(CloudFolderEvidence::durability(sparse), Durability::believedUploaded);
    EXPECT_EQ(CloudFolderEvidence::durability(folder / "link"), Durability::writtenLocally);
    EXPECT_EQ(CloudFolderEvidence::durability(folder / "missing"), Durability::writtenLocally);
    EXPECT_EQ(CloudFolderEvidence::durability(sparse + "\0x"s), Durability::writtenLocally);
}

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
    EXPECT_EQ(CloudFolderEvidence::sentence(Durability::verified, Provider::unknown),
              "Verified in that folder.");
    EXPECT_EQ(description(Durability::writtenLocally),
              "copy written to the folder, upload not confirmed");
    EXPECT_EQ(description(Durability::believedUploaded),
              "uploaded, on the sync app's word, nothing has read it back");
    EXPECT_EQ(description(Durability::verified), "verified");
    EXPECT_LT(Durability::writtenLocally, Durability::believedUploaded);
    EXPECT_LT(Durability::believedUploaded, Durability::verified);
}

}  // namespace
}  // namespace tandrel::cloudFolderEvidenceTests
