// Files whose path below the source is within what a restore puts back, while the path
// in front of it (the source folder, ".", or the snapshot helper's view) takes the whole
// path past the longest one the system walks: backed up by a real run and put back.

#include "restore/RepositoryRestoreSource.hpp"
#include "restore/RestoreCoordinator.hpp"
#include "restore/tests/TestRepository.hpp"

#include "core/model/RestoreLimits.hpp"
#include "engine/BackupCoordinator.hpp"
#include "engine/RepositoryBackupTarget.hpp"
#include "platform/testing/DeepTrees.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace tandrel::longSourcePathTests {
namespace {

// The working folder, put back when it goes.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::string& path) : before_(::open(".", O_RDONLY | O_CLOEXEC)) {
        EXPECT_EQ(::chdir(path.c_str()), 0);
    }
    ~WorkingFolder() {
        EXPECT_EQ(::fchdir(before_), 0);
        ::close(before_);
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    int before_;
};

TEST(LongSourcePath, WhatARestoreTakesIsStoredAndPutBackWhateverLiesInFrontOfIt) {
    const std::vector<std::size_t> within = {4060, 4070, 4080, 4090, 4094, 4095, 4096};
    constexpr std::size_t beyond = RestoreLimits::mostPathBytes + 1;
    struct Layout {
        const char* what;
        // Runs the backup with the root read from where the layout reads it.
        std::function<BackupCoordinator::Result(
            const std::string& source,
            const std::function<BackupCoordinator::Result(const BackupCoordinator::Root&)>&)>
            run;
    };
    const Layout layouts[] = {
        {"a source folder of 28 bytes",
         [](const std::string& source, const auto& backUp) {
             return backUp(
                 BackupCoordinator::Root(source, std::nullopt, SnapshotSource::Kind::folder));
         }},
        {"\".\"",
         [](const std::string& source, const auto& backUp) {
             const WorkingFolder inSource(source);
             return backUp(
                 BackupCoordinator::Root(".", std::nullopt, SnapshotSource::Kind::folder));
         }},
        {"the snapshot helper's view",
         [](const std::string& source, const auto& backUp) {
             // As the helper hands a view over: a folder descriptor, read through /proc.
             const int view = ::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
             EXPECT_GE(view, 0);
             auto result =
                 backUp(BackupCoordinator::Root(source, std::nullopt, SnapshotSource::Kind::folder,
                                                "/proc/self/fd/" + std::to_string(view) + "/."));
             ::close(view);
             return result;
         }},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        const TemporaryFolder folder;
        // 28 bytes where the scratch folder leaves room for it.
        const std::string source =
            folder.path() + "/" +
            std::string(folder.path().size() < 27 ? 27 - folder.path().size() : 1, 's');
        ASSERT_EQ(::mkdir(source.c_str(), 0755), 0);
        for (const std::size_t counted : within)
            testing::makeLongPathFile(source, counted);
        testing::makeLongPathFile(source, beyond);

        auto repository = testing::createRepository(folder / "repository", Date(800'000'000));
        const Exclusions exclusions{{}, {}, Exclusions::Chosen{}, {}};
        PhoneBackupInProgress phoneBackups(folder.path());
        const auto result = layout.run(source, [&](const BackupCoordinator::Root& root) {
            RepositoryBackupTarget into(*repository);
            return BackupCoordinator(ReconciliationPolicy::standard)
                .run({root}, into, "Test Computer", std::nullopt, exclusions, phoneBackups, {},
                     false, {}, folder.path());
        });
        EXPECT_EQ(result.stats.files, within.size());
        // Only the one past the restore's limit is left out, and named for it.
        EXPECT_EQ(result.stats.unreadableFiles, 1u);
        ASSERT_EQ(result.unreadable.size(), 1u);
        EXPECT_EQ(result.unreadable[0].cause, UnreadableFiles::Cause::pathTooLong);
        EXPECT_TRUE(result.unreadable[0].path.ends_with("/" + testing::longPathFileName(beyond)));

        const std::string restored = folder / "r";
        RepositoryRestoreSource reading(*repository);
        const auto put = RestoreCoordinator().restore(result.snapshotID, reading, restored, {});
        EXPECT_TRUE(put.failures.empty())
            << put.failures.size() << " failures, the first: " << put.failures[0].path << ": "
            << put.failures[0].reason;
        EXPECT_EQ(put.filesRestored, within.size());
        for (const std::size_t counted : within) {
            EXPECT_EQ(testing::readLongPathFile(restored, counted),
                      testing::longPathContent(counted))
                << counted << " counted bytes";
        }
    }
}

}  // namespace
}  // namespace tandrel::longSourcePathTests
