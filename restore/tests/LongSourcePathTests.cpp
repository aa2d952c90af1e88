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

// Each file lies in a folder of its own at the top, then in `levels` folders of this
// name: the counted bytes of its path (each name and one separator) are set by the
// length of its own name.
constexpr std::size_t levels = 20;
const std::string folderName(200, 'f');

std::string topFolder(std::size_t counted) {
    return "L" + std::to_string(counted);
}

std::string fileName(std::size_t counted) {
    const std::size_t above = topFolder(counted).size() + 1 + levels * (folderName.size() + 1);
    return std::string(counted - above - 1, 'n');
}

std::string contentAt(std::size_t counted) {
    return "a file at " + std::to_string(counted) + " counted bytes";
}

// Makes the file of `counted` bytes below `root`, a folder at a time.
void makeFile(const std::string& root, std::size_t counted) {
    int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<std::string> path{topFolder(counted)};
    path.insert(path.end(), levels, folderName);
    for (const std::string& name : path) {
        ASSERT_EQ(::mkdirat(folder, name.c_str(), 0755), 0);
        const int inner = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        folder = inner;
        ASSERT_GE(folder, 0);
    }
    const int out =
        ::openat(folder, fileName(counted).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ::close(folder);
    ASSERT_GE(out, 0);
    const std::string content = contentAt(counted);
    EXPECT_EQ(::write(out, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(out);
}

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
            makeFile(source, counted);
        makeFile(source, beyond);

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
        EXPECT_TRUE(result.unreadable[0].path.ends_with("/" + fileName(beyond)));

        const std::string restored = folder / "r";
        RepositoryRestoreSource reading(*repository);
        const auto put = RestoreCoordinator().restore(result.snapshotID, reading, restored, {});
        EXPECT_TRUE(put.failures.empty())
            << put.failures.size() << " failures, the first: " << put.failures[0].path << ": "
            << put.failures[0].reason;
        EXPECT_EQ(put.filesRestored, within.size());
        for (const std::size_t counted : within) {
            EXPECT_EQ(testing::readBelow(restored + "/" + topFolder(counted), levels, folderName,
                                         fileName(counted)),
                      contentAt(counted))
                << counted << " counted bytes";
        }
    }
}

}  // namespace
}  // namespace tandrel::longSourcePathTests
