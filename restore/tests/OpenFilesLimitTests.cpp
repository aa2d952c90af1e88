// A backup and a restore under a low limit on open files, each in a process of its own
// with that limit: each ends with a sentence of the program's own, or whole, and
// nothing is used after it is gone (the sanitized build reports nothing).

#include "restore/RestoreCoordinator.hpp"
#include "restore/tests/TestRepository.hpp"

#include "engine/BackupCoordinator.hpp"
#include "engine/RepositoryBackupTarget.hpp"
#include "platform/testing/TemporaryFolder.hpp"
#include "repository/store/RepositoryPresentation.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace tandrel::openFilesLimitTests {
namespace {

// A few folders of small files, and one of several pieces.
void makeSource(const std::string& source) {
    ASSERT_EQ(::mkdir(source.c_str(), 0755), 0);
    for (int folder = 0; folder < 4; ++folder) {
        const std::string path = source + "/folder-" + std::to_string(folder);
        ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
        for (int file = 0; file < 20; ++file)
            std::ofstream(path + "/file-" + std::to_string(file)) << "content " << folder << file;
    }
    std::ofstream large(source + "/large", std::ios::binary);
    for (std::uint32_t i = 0; i < 3 * 1024 * 1024; ++i)
        large.put(static_cast<char>((i * 7919U) >> 5));
}

// Runs in a process of its own: a version to restore is made, and an empty repository
// for the backup, under the ordinary limit; then the limit is lowered and a backup and
// a restore run. Says how each ended on the standard error, where any report of the
// sanitizers goes too, and gives back 0 when each ended whole or with a sentence of
// the program's own, 1 when one ended with the catch-all that carries a library's
// message. The limit is put back before it returns.
int backUpAndRestore(const std::string& scratch, rlim_t limit) {
    bool own = true;
    const auto say = [&](const std::string& line) {
        if (line.find("Something went wrong") != std::string::npos) own = false;
        const std::string text = line + "\n";
        (void)!::write(STDERR_FILENO, text.data(), text.size());
    };
    const auto backUp = [&](Repository& repository) {
        RepositoryBackupTarget target(repository);
        return BackupCoordinator(ReconciliationPolicy::standard)
            .run(scratch + "/source", SnapshotSource::Kind::folder, target, "Test Computer",
                 std::nullopt)
            .snapshotID;
    };
    std::shared_ptr<Repository> restoring;
    std::shared_ptr<Repository> backingUp;
    std::optional<SnapshotID> version;
    try {
        restoring = testing::createRepository(scratch + "/restoring", Date(800'000'000));
        version = backUp(*restoring);
        backingUp = testing::createRepository(scratch + "/backing-up", Date(800'000'000));
    } catch (const std::exception& error) {
        say("setup: " + RepositoryPresentation::sentence(error));
        return 2;
    }
    rlimit before{};
    ::getrlimit(RLIMIT_NOFILE, &before);
    rlimit lowered = before;
    lowered.rlim_cur = limit;
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) {
        say("setup: the limit could not be lowered");
        return 2;
    }
    try {
        backUp(*backingUp);
        say("backup: committed");
    } catch (...) {
        say("backup: " + RepositoryPresentation::sentence(std::current_exception()));
    }
    try {
        const auto result =
            RestoreCoordinator().restore(*version, *restoring, scratch + "/restored", {});
        say(result.isComplete() ? "restore: complete"
                                : "restore: " + result.failures.front().reason);
        for (const auto& failure : result.failures)
            if (failure.reason.starts_with("Something went wrong"))
                say("restore row: " + failure.reason);
    } catch (...) {
        say("restore: " + RestoreCoordinator::sentence(std::current_exception()));
    }
    ::setrlimit(RLIMIT_NOFILE, &before);
    return own ? 0 : 1;
}

// The process's own scratch folder goes with it; the process ends without exit(), as
// what the run left to be let go is no concern here.
[[noreturn]] void endAfter(int code, const std::string& scratch) {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    ::_exit(code);
}

// Each limit in a process started afresh (the test program run again for this test
// alone), never a copy of this one: threads of earlier tests may hold locks a copy
// would wait on for ever.
TEST(OpenFilesLimit, ABackupAndARestoreEndWithTheirOwnSentence) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const rlim_t limit : {8, 16, 24, 64}) {
        SCOPED_TRACE("open files limited to " + std::to_string(limit));
        const TemporaryFolder scratch;
        makeSource(scratch / "source");
        // The two lines and nothing else: a sanitizer's report would come between.
        EXPECT_EXIT(endAfter(backUpAndRestore(scratch.path(), limit), scratch.path()),
                    ::testing::ExitedWithCode(0), "^backup: [^\n]*\nrestore: [^\n]*\n$");
    }
}

}  // namespace
}  // namespace tandrel::openFilesLimitTests
