#pragma once
// A server that acknowledged a pack's upload and lost it, and what a backup does then:
// it fails with a sentence, and the next backup on the same open repository stores
// that part again.

#include "core/util/Hex.hpp"
#include "engine/BackupCoordinator.hpp"
#include "engine/RepositoryBackupTarget.hpp"
#include "engine/fs/tests/TestSupport.hpp"
#include "object-storage/transport/S3Transport.hpp"
#include "platform/crypto/MD5.hpp"
#include "platform/testing/TemporaryFolder.hpp"
#include "repository/RepositoryDamage.hpp"
#include "repository/store/RepositoryPresentation.hpp"
#include "restore/RestoreCoordinator.hpp"
#include "restore/tests/RestoreComparison.hpp"
#include "restore/tests/TestRepository.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>

namespace tandrel::testing {

// In front of a real server: once armed, answers the first PUT of a pack as stored,
// with the tag of the bytes sent, and keeps nothing of it, or keeps only its first half.
class LostPackUpload final : public S3Transport {
public:
    LostPackUpload(std::shared_ptr<S3Transport> inner, bool keepsHalf)
        : inner_(std::move(inner)), keepsHalf_(keepsHalf) {}

    S3Response send(const std::string& method, const std::string& url, const HTTPHeaders& headers,
                    std::span<const std::uint8_t> body, std::size_t bodyLimit) override {
        if (!armed || method != "PUT" || url.find("/packs/") == std::string::npos ||
            lostOne_.exchange(true))
            return inner_->send(method, url, headers, body, bodyLimit);
        if (keepsHalf_) {
            (void)inner_->send(method, url, headers, body.first(body.size() / 2), bodyLimit);
        }
        const auto md5 = MD5::hash(body);
        return S3Response(200, {{"ETag", "\"" + Hex::encode(*md5) + "\""}}, {});
    }

    bool lostOne() const { return lostOne_; }
    std::atomic<bool> armed{false};

private:
    std::shared_ptr<S3Transport> inner_;
    bool keepsHalf_;
    std::atomic<bool> lostOne_{false};
};

inline const std::string packNotKeptSentence =
    "The storage said it had kept a part of this backup, but it does not hold it as it was "
    "sent, so this backup was not recorded. The next backup stores that part again; if this "
    "happens again, check the server.";

// For a server that loses one upload and one that keeps half of it, each in a place of
// its own reached through `through`: the backup whose pack was lost fails, with the
// sentence of a part not kept where `halfTold` or nothing was kept, and records nothing;
// the next backup on the same open repository completes, and its snapshot, opened
// afresh, verifies and restores byte for byte.
inline void expectALostUploadFailsOnlyItsOwnBackup(
    const std::function<std::shared_ptr<Destination>(std::shared_ptr<S3Transport>)>& placeThrough,
    const std::shared_ptr<S3Transport>& transport, bool halfTold) {
    TemporaryFolder folder;
    const std::string source = folder / "source";
    std::filesystem::create_directories(source);
    std::string large(3 * 1024 * 1024, '\0');
    std::mt19937_64 random(86);
    for (char& byte : large)
        byte = static_cast<char>(random());
    writeFile(source + "/large.bin", large);
    writeFile(source + "/small.txt", "small\n");
    const Date now(800'000'000);
    const DeviceID device(DeviceID::Bytes{7});
    const auto backUp = [&](Repository& into) {
        RepositoryBackupTarget target(into);
        return BackupCoordinator(ReconciliationPolicy::standard)
            .run(source, SnapshotSource::Kind::folder, target, "Test Computer", std::nullopt)
            .snapshotID;
    };
    for (const bool keepsHalf : {false, true}) {
        SCOPED_TRACE(keepsHalf ? "half of it kept" : "nothing kept");
        auto losing = std::make_shared<LostPackUpload>(transport, keepsHalf);
        const std::shared_ptr<Destination> destination = placeThrough(losing);
        auto repository =
            Repository::create(destination, testKeys(), device, "1.0", std::nullopt, 2, now);
        losing->armed = true;
        try {
            backUp(*repository);
            ADD_FAILURE() << "a backup whose pack was lost reported success";
        } catch (const std::exception& error) {
            if (!keepsHalf || halfTold) {
                EXPECT_EQ(RepositoryPresentation::sentence(error), packNotKeptSentence);
            }
        }
        EXPECT_TRUE(losing->lostOne());
        EXPECT_THAT(repository->snapshotIDs(), ::testing::IsEmpty());

        std::optional<SnapshotID> stored;
        try {
            stored = backUp(*repository);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "the next backup failed: " << RepositoryPresentation::sentence(error);
            continue;
        }
        EXPECT_TRUE(RepositoryDamage::verify(*repository, Verification::Depth::deep(), now)
                        .isFullyVerified());
        repository.reset();
        const auto reopened = Repository::open(destination, testKeys(), device, "1.0", std::nullopt,
                                               Repository::Access::readOnly);
        EXPECT_THAT(reopened.repository->snapshotIDs(), ::testing::ElementsAre(*stored));
        const std::string restored = folder / (keepsHalf ? "restored half" : "restored");
        EXPECT_TRUE(
            RestoreCoordinator().restore(*stored, *reopened.repository, restored, {}).isComplete());
        expectSameItems(source, restored, {"/large.bin", "/small.txt"});
    }
}

}  // namespace tandrel::testing
