// A chain of folders deeper than a restore puts back, backed up by a real backup run
// with a login's open-files limit and restored: what the restore can take comes back,
// and what lies past its limits is named by the backup, never stored for the restore
// to refuse.

#include "restore/RepositoryRestoreSource.hpp"
#include "restore/RestoreCoordinator.hpp"
#include "restore/tests/TestRepository.hpp"

#include "core/model/RestoreLimits.hpp"
#include "engine/BackupCoordinator.hpp"
#include "engine/RepositoryBackupTarget.hpp"
#include "platform/testing/DeepTrees.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

namespace tandrel::deepTreeBackupTests {
namespace {

using Cause = UnreadableFiles::Cause;

// Whether the restore takes the path of `levels` folders named `name`, and then of the
// file `file` in the last of them when one is given.
std::optional<RestoreLimits::Exceeded> beyond(std::size_t levels, const std::string& name,
                                              const std::string& file = {}) {
    // Only folders below the source are counted here, never the source's own path. An empty result
    // means the path fits.
    std::vector<std::string> path(levels, name);
    // The file adds a component of its own, so folder 512 still fits while a file inside it makes
    // 513 components and does not.
    if (!file.empty()) path.push_back(file);
    return RestoreLimits::exceeded(path);
}

// Each case works out from RestoreLimits what must be left out, then holds the backup's counts,
// names and causes to it, and finally the restored files. A failing ASSERT ends the whole test, so
// the cases after it do not run.
TEST(DeepTreeBackup, WhatARestoreTakesComesBackAndTheRestIsNamedAsLeftOut) {
    struct Case {
        std::size_t depth;
        std::size_t nameBytes;
        rlim_t openFiles;
    };
    // One-byte names reach the limit on depth first: 512 folders take only 1024 bytes with their
    // separators. With 255-byte names the limit on bytes comes first: 16 folders take 16 * 256 =
    // 4096 bytes, which just fits, and a 17th does not. The case with 64 open files has far more
    // levels than descriptors, so a walk holding one open per level would fail.
    const Case cases[] = {
        {600, 1, 1024},   {3000, 1, 1024},    {20000, 1, 1024},
        {600, 255, 1024}, {20000, 255, 1024}, {3000, 1, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.depth) + " levels, names of " + std::to_string(c.nameBytes) +
                     " bytes, " + std::to_string(c.openFiles) + " open files");
        const TemporaryFolder folder;
        const std::string source = folder / "source";
        ASSERT_EQ(::mkdir(source.c_str(), 0755), 0);
        const std::string name(c.nameBytes, 'd');
        // Levels on both sides of each limit: 15 to 17 for long names, 511 to 513 for short ones.
        // Being a set, it merges repeats, such as 600 / 2 and 300.
        std::set<std::size_t> filesAt = {1,   2,   10,  15,  16,          17,
                                         300, 511, 512, 513, c.depth / 2, c.depth};
        std::erase_if(filesAt, [&](std::size_t level) { return level > c.depth; });
        testing::makeChain(source, c.depth, name, filesAt);
        auto repository = testing::createRepository(folder / "repository", Date(800'000'000));

        // Declared out here because the result is needed after the block that holds the limit and
        // the target, and ASSERT_NO_THROW puts its statement in a scope of its own.
        std::optional<BackupCoordinator::Result> ran;
        {
            // Set only once the chain and the repository exist, so that making them does not run
            // under the lowered limit.
            const testing::ScopedOpenFilesLimit limit(c.openFiles);
            RepositoryBackupTarget target(*repository);
            const auto started = std::chrono::steady_clock::now();
            ASSERT_NO_THROW(ran = BackupCoordinator(ReconciliationPolicy::standard)
                                      .run(source, SnapshotSource::Kind::folder, target,
                                           "Test Computer", std::nullopt));
            std::cout
                << c.depth << " levels of " << c.nameBytes << "-byte names backed up in "
                << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()
                << " s\n";
        }

        const BackupCoordinator::Result& backup = *ran;
        // Left out: the first folder past the limits, with all below it, and each file
        // above it whose own path goes past them.
        std::size_t firstFolderBeyond = 1;
        // Stops at 513 for one-byte names and at 17 for 255-byte ones. Were the whole chain to
        // fit, it would end at depth + 1, which the checks below take as no folder left out.
        while (firstFolderBeyond <= c.depth && !beyond(firstFolderBeyond, name))
            ++firstFolderBeyond;
        std::set<std::string> expectedLeftOut;
        std::optional<std::string> folderLeftOut;
        if (firstFolderBeyond <= c.depth) {
            // The backup names what it left out by full path, so the source goes in front here
            // although the limits do not count it.
            std::string path = source;
            for (std::size_t level = 1; level <= firstFolderBeyond; ++level)
                path += "/" + name;
            expectedLeftOut.insert(path);
            folderLeftOut = path;
        }
        std::set<std::size_t> restorable;
        for (const std::size_t level : filesAt) {
            // Files in or below the refused folder get no entry of their own, as the folder's
            // single entry stands for them.
            if (level >= firstFolderBeyond) continue;
            const std::string file = "file-" + std::to_string(level);
            // Catches the file in the last folder that fits: file-16 under 255-byte names would
            // need 4096 + 8 bytes, and file-512 would be component 513.
            if (!beyond(level, name, file)) {
                restorable.insert(level);
                continue;
            }
            std::string path = source;
            for (std::size_t at = 1; at <= level; ++at)
                path += "/" + name;
            expectedLeftOut.insert(path + "/" + file);
        }
        EXPECT_EQ(backup.stats.files, restorable.size());
        // The refused folder counts once, however many files lie in it. Each case here expects
        // two: that folder and the file just above it.
        EXPECT_EQ(backup.stats.unreadableFiles, expectedLeftOut.size());
        std::set<std::string> named;
        for (const auto& item : backup.unreadable) {
            named.insert(item.path);
            EXPECT_TRUE(UnreadableFiles::liesBeyondRestore(item.cause)) << item.path;
            // One cause holds for every item of a case, since its folder and its file pass the
            // same limit.
            EXPECT_EQ(item.cause, c.nameBytes == 1 ? Cause::nestedTooDeep : Cause::pathTooLong);
            // The folder is left out with everything in it, and said to be.
            EXPECT_EQ(item.folder, item.path == folderLeftOut) << item.path;
        }
        EXPECT_EQ(named, expectedLeftOut);
        if (!expectedLeftOut.empty()) {
            const auto sentence = backup.unreadableSentence();
            ASSERT_TRUE(sentence);
            EXPECT_NE(sentence->find("not in this backup"), std::string::npos) << *sentence;
            // These entries are readable and merely past a limit, so the sentence must not report
            // a read failure.
            EXPECT_EQ(sentence->find("could not be read"), std::string::npos) << *sentence;
            if (firstFolderBeyond <= c.depth) {
                EXPECT_NE(sentence->find("it is a folder, left out with everything in it"),
                          std::string::npos)
                    << *sentence;
            }
        }

        const std::string restored = folder / "restored";
        RepositoryRestoreSource reading(*repository);
        const auto restoreStarted = std::chrono::steady_clock::now();
        const auto result = RestoreCoordinator().restore(backup.snapshotID, reading, restored, {});
        std::cout << "restored in "
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                   restoreStarted)
                         .count()
                  << " s\n";
        // The message is built only when the check fails, so failures[0] is never reached on an
        // empty list.
        EXPECT_TRUE(result.failures.empty())
            << result.failures.size() << " failures, the first: " << result.failures[0].path << ": "
            << result.failures[0].reason;
        EXPECT_EQ(result.filesRestored, restorable.size());
        // Goes through the left-out levels too, so a file put back despite the limits fails the
        // test as surely as a missing one.
        for (const std::size_t level : filesAt) {
            const auto content = testing::readChainFile(restored, level, name);
            if (restorable.contains(level))
                EXPECT_EQ(content, testing::chainFileContent(level)) << "level " << level;
            else
                EXPECT_EQ(content, std::nullopt) << "level " << level;
        }
    }
}

}  // namespace
}  // namespace tandrel::deepTreeBackupTests
