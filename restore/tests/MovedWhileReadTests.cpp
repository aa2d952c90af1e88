// Things moved by another process while a real backup run reads them, and the version
// restored: every file comes back as it was or as it is now, or the backup names it; none
// comes back as bytes that were never read, and nothing outside the source is read.

#include "restore/RepositoryRestoreSource.hpp"
#include "restore/RestoreCoordinator.hpp"
#include "restore/tests/TestRepository.hpp"

#include "engine/BackupCoordinator.hpp"
#include "engine/RepositoryBackupTarget.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>

namespace tandrel::movedWhileReadTests {
namespace {

namespace fs = std::filesystem;

std::string randomText(std::size_t size, unsigned seed) {
    std::mt19937_64 generator(seed);
    std::string text(size, '\0');
    for (auto& byte : text)
        byte = static_cast<char>(generator());
    return text;
}

void write(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Every regular file below `root` by its path below it, with its content; links are not
// followed.
std::map<std::string, std::string> filesBelow(const std::string& root) {
    std::map<std::string, std::string> files;
    if (!fs::exists(root)) return files;
    for (auto at = fs::recursive_directory_iterator(root); at != fs::recursive_directory_iterator();
         ++at) {
        std::error_code error;
        if (at->is_symlink(error) || !at->is_regular_file(error)) continue;
        std::ifstream in(at->path(), std::ios::binary);
        files[fs::relative(at->path(), root).string()] = {std::istreambuf_iterator<char>(in), {}};
    }
    return files;
}

// Runs `step` in a process of its own, as another program moving things does, and waits
// for it. The step makes system calls only: the process it is forked from has threads.
void inAnotherProcess(const std::function<bool()>& step) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(step() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a move failed";
}

// What a row expects of the file the mover aims at; every other file comes back as it was.
enum class Target { asItWas, asItWasOrIsNow, named };

struct Row {
    std::string what;
    // The move, and where given the move back, each one step of the other process.
    std::function<bool()> move;
    std::function<bool()> back;
    Target target;
};

constexpr std::size_t chainDepth = 205;
constexpr std::size_t targetBytes = 7 << 20;  // read in more than one part

struct MovedWhileRead : ::testing::Test {
    TemporaryFolder folder;
    const std::string source = folder / "source";
    const std::string outside = folder / "outside";
    // The folder `up` levels above the target, 1 being the target's own folder.
    std::string ancestor(std::size_t up) const {
        std::string path = source;
        for (std::size_t level = 1; level <= chainDepth - up + 1; ++level)
            path += "/c";
        return path;
    }
    const std::string targetFolder = ancestor(1);
    const std::string target = targetFolder + "/target.bin";
    const std::string targetKnown = fs::relative(target, source).string();
    const std::string saved = randomText(300'000, 99);
    // The paths the mover's steps use, made before any process is forked.
    const std::string aside = targetFolder + ".aside";
    const std::string movedOut = folder / "moved-out";
    const std::string saving = targetFolder + "/.target.bin.saving";
    std::map<std::string, std::string> outsideFiles;

    MovedWhileRead() {
        write(source + "/early.txt", "early");
        write(ancestor(chainDepth) + "/one.txt", "at level one");
        write(ancestor(chainDepth - 99) + "/mid.txt", "at level one hundred");
        write(target, randomText(targetBytes, 1));
        write(targetFolder + "/beside.txt", "beside the target");
        write(source + "/late/after.txt", "after the chain");
        // What a link put in the target folder's place leads to: never to be read.
        write(outside + "/target.bin", randomText(targetBytes, 2));
        write(outside + "/beside.txt", "outside, beside");
        outsideFiles = filesBelow(outside);
    }

    std::vector<Row> rows() const {
        std::vector<Row> all;
        for (const std::size_t up : {std::size_t{1}, std::size_t{40}, std::size_t{200}}) {
            const std::string from = ancestor(up);
            const std::string to = from + "-renamed";
            all.push_back({"an ancestor " + std::to_string(up) + " levels up renamed",
                           [from, to] { return ::rename(from.c_str(), to.c_str()) == 0; },
                           {},
                           Target::asItWas});
        }
        all.push_back({"saved over as an editor saves",
                       [this] {
                           const int fd = ::open(saving.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                           if (fd < 0) return false;
                           const bool wrote = ::write(fd, saved.data(), saved.size()) ==
                                              static_cast<ssize_t>(saved.size());
                           ::close(fd);
                           return wrote && ::rename(saving.c_str(), target.c_str()) == 0;
                       },
                       {},
                       Target::asItWasOrIsNow});
        all.push_back(
            {"removed", [this] { return ::unlink(target.c_str()) == 0; }, {}, Target::named});
        all.push_back({"its folder swapped for a link to outside, and back",
                       [this] {
                           return ::rename(targetFolder.c_str(), aside.c_str()) == 0 &&
                                  ::symlink(outside.c_str(), targetFolder.c_str()) == 0;
                       },
                       [this] {
                           return ::unlink(targetFolder.c_str()) == 0 &&
                                  ::rename(aside.c_str(), targetFolder.c_str()) == 0;
                       },
                       Target::asItWas});
        all.push_back({"its folder moved out of the source, and back in",
                       [this] { return ::rename(targetFolder.c_str(), movedOut.c_str()) == 0; },
                       [this] { return ::rename(movedOut.c_str(), targetFolder.c_str()) == 0; },
                       Target::asItWas});
        return all;
    }
};

TEST_F(MovedWhileRead, EveryFileComesBackAsItWasOrIsNowOrIsNamed) {
    const auto before = filesBelow(source);
    ASSERT_EQ(before.size(), 6u);
    const auto rowCount = rows().size();
    for (std::size_t index = 0; index < 2 * rowCount; ++index) {
        const bool during = index >= rowCount;
        const Row row = rows()[index % rowCount];
        SCOPED_TRACE(row.what + (during ? ", during its read" : ", before its read"));
        // A fresh source for each row.
        fs::remove_all(source);
        fs::remove_all(movedOut);
        for (const auto& [path, content] : before)
            write(source + "/" + path, content);
        struct stat status {};
        ASSERT_EQ(::stat(target.c_str(), &status), 0);
        const ino_t targetInode = status.st_ino;

        std::mutex mutex;
        bool moved = false;
        bool movedBack = !row.back;
        const auto moveOnce = [&] {
            std::lock_guard lock(mutex);
            if (std::exchange(moved, true)) return;
            inAnotherProcess(row.move);
        };
        BackupCoordinator coordinator(ReconciliationPolicy::standard);
        // Before its read: when the walk has examined it. During it: before its second part.
        // The move back, if any, once its last part is read.
        coordinator.readThrough([&](int fd, std::uint8_t* into, std::size_t count,
                                    std::uint64_t offset) -> ssize_t {
            struct stat reading {};
            const bool isTarget = ::fstat(fd, &reading) == 0 && reading.st_ino == targetInode &&
                                  reading.st_dev == status.st_dev;
            if (isTarget && during && offset > 0) moveOnce();
            const ssize_t got = ::pread(fd, into, count, static_cast<off_t>(offset));
            if (isTarget && got >= 0 && offset + static_cast<std::uint64_t>(got) >= targetBytes) {
                std::lock_guard lock(mutex);
                if (moved && !std::exchange(movedBack, true)) inAnotherProcess(row.back);
            }
            return got;
        });
        const BackupCoordinator::Progress progress = [&](const BackupProgressReport& report) {
            if (!during && report.currentPath == "target.bin") moveOnce();
        };
        auto repository = testing::createRepository(folder / ("repository" + std::to_string(index)),
                                                    Date(800'000'000));
        const Exclusions exclusions{{}, {}, Exclusions::Chosen{}, {}};
        PhoneBackupInProgress phoneBackups(folder.path());
        std::optional<BackupCoordinator::Result> backup;
        {
            RepositoryBackupTarget into(*repository);
            ASSERT_NO_THROW(
                backup = coordinator.run(
                    {BackupCoordinator::Root(source, std::nullopt, SnapshotSource::Kind::folder)},
                    into, "Test Computer", std::nullopt, exclusions, phoneBackups, progress, false,
                    {}, folder.path()));
        }
        EXPECT_TRUE(moved);
        // The row's move back, where the read never reached its end.
        if (!movedBack) inAnotherProcess(row.back);
        const auto now = filesBelow(source);

        const std::string restored = folder / ("restored" + std::to_string(index));
        RepositoryRestoreSource reading(*repository);
        const auto result = RestoreCoordinator().restore(backup->snapshotID, reading, restored, {});
        EXPECT_TRUE(result.failures.empty());
        const auto back = filesBelow(restored);

        std::set<std::string> named;
        for (const auto& item : backup->unreadable)
            named.insert(item.path);
        std::set<std::string> everRead = {saved};
        for (const auto& [path, content] : before)
            everRead.insert(content);
        for (const auto& [path, content] : before) {
            SCOPED_TRACE(path);
            const auto found = back.find(path);
            const auto nowAt = now.find(path);
            const bool isTarget = path == targetKnown;
            const Target expected = isTarget ? row.target : Target::asItWas;
            if (expected == Target::named) {
                EXPECT_EQ(found, back.end()) << "a file gone while read came back";
                EXPECT_TRUE(named.contains(source + "/" + path)) << "not named";
                continue;
            }
            if (found == back.end()) {
                ADD_FAILURE() << "neither put back nor named";
                continue;
            }
            if (expected == Target::asItWasOrIsNow && nowAt != now.end() &&
                found->second == nowAt->second)
                continue;
            EXPECT_TRUE(found->second == content) << "not as it was";
        }
        for (const auto& [path, content] : back) {
            EXPECT_TRUE(everRead.contains(content)) << path << ": bytes that were never read";
            for (const auto& [outsidePath, outsideContent] : outsideFiles)
                EXPECT_NE(content, outsideContent) << path << " holds " << outsidePath;
        }
        // Named, if at all, for what happened to it: never as changing or unreadable.
        for (const auto& item : backup->unreadable)
            EXPECT_EQ(item.cause, UnreadableFiles::Cause::movedOrRemoved) << item.path;
        EXPECT_EQ(backup->stats.unstableFiles, 0u);
        fs::remove_all(restored);
    }
}

}  // namespace
}  // namespace tandrel::movedWhileReadTests
