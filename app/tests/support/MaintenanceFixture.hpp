#pragma once
// An open backup in a scratch folder with a few real backups of a scratch source
// folder in it, made on the model's clock, and the notices the model posted.

#include "app/tests/support/BackupsFixture.hpp"
#include "engine/BackupCoordinator.hpp"
#include "engine/RepositoryBackupTarget.hpp"
#include "repository/Repository.hpp"

#include <filesystem>
#include <fstream>
#include <map>

namespace tandrel::testing {

class MaintenanceTest : public BackupsTest {
protected:
    void SetUp() override {
        BackupsTest::SetUp();
        clock.set(Date::repositoryNow());
        hearNotices();
        source = folder / "Documents";
        std::filesystem::create_directories(source);
        recoveryKey = create(folder / "backup").recoveryKey;
        openFolder(folder / "backup", recoveryKey);
        ASSERT_EQ(model->phase().kind(), model::Phase::Kind::open) << failure();
    }

    // The program run again on the same stores, opening the same backup.
    void restart() {
        model = quietModel();
        hearNotices();
        prepareModel();
        openFolder(folder / "backup", recoveryKey);
        ASSERT_EQ(model->phase().kind(), model::Phase::Kind::open) << failure();
    }

    // What a fixture gives each model of its own before it opens the backup.
    virtual void prepareModel() {}

    // Every folder of the scratch area read as on one plain disk of this computer.
    void everyFolderOnTheSystemDisk() {
        model->locations().services().readVolume = [](const std::string&) {
            VolumeIdentity volume;
            volume.volumeUUID = "SYSTEM-DISK";
            volume.lastKnownPath = "/";
            return std::optional<VolumeIdentity>(volume);
        };
        model->locations().services().mountedVolumes = [] { return std::vector<VolumeIdentity>{}; };
    }

    void hearNotices() {
        model->backupServices().post = [this](const Notifications::Event& event) {
            notices.push_back(event);
        };
    }

    // Writes the files (name to content) into the source folder, removes the ones
    // named with no content, backs the folder up at the model's present time and
    // reads the summary again.
    SnapshotID backUp(const std::map<std::string, std::string>& files) {
        for (const auto& [name, content] : files) {
            const auto path = std::filesystem::path(source) / name;
            if (content.empty()) {
                std::filesystem::remove(path);
            } else {
                std::filesystem::create_directories(path.parent_path());
                std::ofstream(path, std::ios::binary) << content;
            }
        }
        RepositoryBackupTarget target(*model->repository());
        const auto result = BackupCoordinator(ReconciliationPolicy::standard, clock)
                                .run(source, SnapshotSource::Kind::folder, target, "Mac", {});
        model->refresh();
        return result.snapshotID;
    }

    // Four backups an hour apart, each with content of its own.
    void fourBackups() {
        for (int i = 0; i < 4; ++i) {
            backUp({{"file" + std::to_string(i), std::string(5000, static_cast<char>('a' + i))}});
            clock.set(clock.now().addingTimeInterval(3600));
        }
        ASSERT_EQ(model->summary().snapshots.size(), 4u);
    }

    std::size_t noticesOf(Notifications::Event::Kind kind) const {
        std::size_t count = 0;
        for (const auto& notice : notices)
            if (notice.kind() == kind) ++count;
        return count;
    }

    std::string source;
    std::string recoveryKey;
    std::vector<Notifications::Event> notices;
};

}  // namespace tandrel::testing
