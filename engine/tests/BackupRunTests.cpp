#include "engine/BackupCoordinator.hpp"
#include "engine/fs/tests/TestSupport.hpp"
#include "engine/tests/InMemoryRepository.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>

namespace tandrel::backupRunTests {
namespace {

using testing::InMemoryRepository;
using Root = BackupCoordinator::Root;
using Entry = TreeObject::Entry;

// A clock that moves one second on every reading, so dates of one run are ordered.
class TickingClock final : public Clock {
public:
    Date now() const override { return Date(still ? moment_ : (moment_ += 1)); }
    bool still = false;  // every reading the same moment
    void advance(double seconds) { moment_ += seconds; }

private:
    mutable double moment_ = 800000000;
};

void write(const std::string& path, std::string_view content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string name(const Entry& entry) {
    return {entry.name.begin(), entry.name.end()};
}

struct BackupRun : ::testing::Test {
    TemporaryFolder folder;
    std::string source = folder / "source";
    InMemoryRepository repository;
    TickingClock clock;
    BackupCoordinator coordinator{ReconciliationPolicy::standard, clock};
    Exclusions exclusions{{}, {}, Exclusions::Chosen{}, {}};
    PhoneBackupInProgress phoneBackups{folder.path()};

    BackupRun() { std::filesystem::create_directories(source); }

    BackupCoordinator::Result backUp(std::vector<Root> roots = {}, bool acceptEmpty = false,
                                     const BackupCoordinator::Progress& progress = {},
                                     std::stop_token stop = {}) {
        if (roots.empty()) roots.emplace_back(source, std::nullopt, SnapshotSource::Kind::folder);
        return coordinator.run(roots, repository, "Test Mac", std::nullopt, exclusions,
                               phoneBackups, progress, acceptEmpty, stop, folder.path());
    }

    std::vector<Entry> tree(const BlobID& id) { return TreeObject::decode(repository.blob(id)); }
    std::vector<Entry> rootTree(const BackupCoordinator::Result& result) {
        return tree(*BlobID::fromBytes(repository.records.at(result.snapshotID).rootTree));
    }
    const Entry& find(const std::vector<Entry>& entries, const std::string& wanted) {
        for (const Entry& entry : entries) {
            if (name(entry) == wanted) return entry;
        }
        throw std::runtime_error("no entry " + wanted);
    }
    // A file's content as the snapshot holds it.
    std::string content(const Entry& file) {
        std::string bytes;
        for (const BlobID& blob : file.contentBlobs.value_or(std::vector<BlobID>{})) {
            const auto chunk = repository.blob(blob);
            bytes.append(chunk.begin(), chunk.end());
        }
        return bytes;
    }
    // How a placeholder, a file read whole and one not read show in a tree.
    static std::string shape(const Entry& entry) {
        switch (entry.status) {
            case TreeObject::Status::unreadable:
                return "unreadable";
            case TreeObject::Status::unstable:
                return "unstable";
            case TreeObject::Status::ok:
                break;
        }
        return entry.entryType == TreeObject::EntryType::directory ? "folder" : "file";
    }
};

TEST_F(BackupRun, CountsAFixtureTreeExactlyAndReusesItUnchanged) {
    write(source + "/a.txt", "hello");
    write(source + "/docs/b.txt", std::string(3000, 'b'));
    write(source + "/docs/deep/c.bin", std::string(70000, 'c'));
    write(source + "/empty.txt", "");
    std::filesystem::create_directories(source + "/nothing");
    std::filesystem::create_symlink("a.txt", source + "/link");

    const auto first = backUp();
    EXPECT_EQ(first.stats.files, 5u);  // four files and the link
    EXPECT_EQ(first.stats.directories, 3u);
    EXPECT_EQ(first.stats.bytesLogical, 5u + 3000 + 70000);
    EXPECT_EQ(first.stats.bytesNew, 5u + 3000 + 70000);
    EXPECT_EQ(first.flags, std::set{SnapshotFlag::reconciled});
    EXPECT_EQ(first.reconciledBecause, ReconciliationPolicy::Reason::noPreviousReconciliation());
    EXPECT_TRUE(first.anomalySignals.empty());
    EXPECT_EQ(first.anomalyObservation->filesTracked, 5u);

    const auto top = rootTree(first);
    EXPECT_EQ(top.size(), 5u);
    EXPECT_EQ(find(top, "link").symlinkTarget,
              (std::vector<std::uint8_t>{'a', '.', 't', 'x', 't'}));
    EXPECT_EQ(find(top, "empty.txt").contentBlobs, std::vector<BlobID>{});
    EXPECT_TRUE(tree(*find(top, "nothing").childTree).empty());
    const auto docs = tree(*find(top, "docs").childTree);
    EXPECT_EQ(find(docs, "b.txt").size, 3000u);

    const std::size_t callsBefore = repository.storeChunksCalls;
    const auto second = backUp();
    EXPECT_EQ(repository.storeChunksCalls, callsBefore);  // no unchanged file was read
    EXPECT_EQ(second.stats.bytesNew, 0u);
    EXPECT_EQ(second.stats.bytesDeduplicated, second.stats.bytesLogical);
    EXPECT_EQ(second.flags, std::set<SnapshotFlag>{});
    EXPECT_FALSE(second.reconciledBecause);
    EXPECT_EQ(repository.records.at(second.snapshotID).parent, first.snapshotID.value());
    EXPECT_EQ(rootTree(second), top);
}

// A parent's content is taken over only while the repository still holds it: after
// its blobs were lost (an index file gone), the file is read and stored again.
TEST_F(BackupRun, ContentTheRepositoryNoLongerHoldsIsReadAgain) {
    write(source + "/kept.txt", std::string(3000, 'k'));
    write(source + "/lost.txt", std::string(5000, 'l'));
    const auto first = backUp();
    const BlobID lost = find(rootTree(first), "lost.txt").contentBlobs->front();
    repository.blobs.erase(lost);

    const auto second = backUp();
    EXPECT_EQ(second.stats.bytesNew, 5000u);
    EXPECT_EQ(second.stats.bytesDeduplicated, 3000u);
    for (const Entry& entry : rootTree(second)) {
        for (const BlobID& blob : *entry.contentBlobs)
            EXPECT_TRUE(repository.blobs.contains(blob)) << name(entry);
    }
}

TEST_F(BackupRun, HardLinksShareOneGroupWithContentOnTheFirst) {
    write(source + "/a", "shared content");
    ::link((source + "/a").c_str(), (source + "/b").c_str());
    ::link((source + "/a").c_str(), (source + "/c").c_str());
    write(source + "/x", "other");
    ::link((source + "/x").c_str(), (source + "/y").c_str());
    const auto result = backUp();
    EXPECT_EQ(result.stats.files, 5u);
    EXPECT_EQ(result.stats.bytesLogical, 3 * 14u + 2 * 5u);
    const auto top = rootTree(result);
    std::map<std::uint64_t, int> withContent;
    std::map<std::uint64_t, int> members;
    for (const Entry& entry : top) {
        ASSERT_TRUE(entry.hardlinkGroup) << name(entry);
        ++members[*entry.hardlinkGroup];
        if (entry.contentBlobs) ++withContent[*entry.hardlinkGroup];
    }
    EXPECT_EQ(members, (std::map<std::uint64_t, int>{{1, 3}, {2, 2}}));
    EXPECT_EQ(withContent, (std::map<std::uint64_t, int>{{1, 1}, {2, 1}}));
    EXPECT_EQ(find(top, "a").hardlinkGroup, find(top, "b").hardlinkGroup);
}

TEST_F(BackupRun, LabelledRootsBecomeTopLevelFolders) {
    const std::string other = folder / "other";
    write(source + "/one", "1");
    write(other + "/two", "22");
    const auto result =
        backUp({Root(source, "A", SnapshotSource::Kind::folder),
                Root("/shown/elsewhere", "B", SnapshotSource::Kind::folder, other)});
    const auto top = rootTree(result);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(name(top[0]), "A");
    EXPECT_EQ(name(top[1]), "B");
    EXPECT_EQ(name(tree(*top[1].childTree)[0]), "two");
    EXPECT_EQ(result.stats.directories, 0u);
    const auto& sources = repository.records.at(result.snapshotID).sources;
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(std::string(sources[1].path.begin(), sources[1].path.end()), "/shown/elsewhere");
}

TEST_F(BackupRun, SkipsOnlyThePhoneBackupStillBeingWritten) {
    const std::string phoneBackups = folder / "Library/Application Support/MobileSync/Backup";
    auto status = [](const std::string& state) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>SnapshotState</key><string>" +
               state + "</string></dict></plist>\n";
    };
    write(phoneBackups + "/done/Status.plist", status("finished"));
    write(phoneBackups + "/done/Manifest.db", "manifest");
    write(phoneBackups + "/busy/Status.plist", status("uploading"));
    write(phoneBackups + "/busy/Manifest.db", "half");
    const auto result = backUp({Root(phoneBackups, std::nullopt, SnapshotSource::Kind::folder)});
    const auto top = rootTree(result);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(name(top[0]), "done");
    std::set<std::string> kept;
    for (const Entry& entry : tree(*top[0].childTree))
        kept.insert(name(entry));
    EXPECT_EQ(kept, (std::set<std::string>{"Manifest.db", "Status.plist"}));
    EXPECT_EQ(result.stats.files, 2u);
}

TEST_F(BackupRun, RefusesBadRootListsBeforeReadingAnything) {
    try {
        backUp({Root(source, "A", SnapshotSource::Kind::folder),
                Root(source, "A", SnapshotSource::Kind::folder)});
        FAIL();
    } catch (const BackupCoordinator::Error& error) {
        EXPECT_EQ(error.kind(), BackupCoordinator::Error::Kind::duplicateSourceLabels);
    }
    try {
        coordinator.run({}, repository, "Mac", std::nullopt, exclusions, phoneBackups, {}, false);
        FAIL();
    } catch (const BackupCoordinator::Error& error) {
        EXPECT_EQ(error.kind(), BackupCoordinator::Error::Kind::noSources);
    }
    EXPECT_THROW(backUp({Root(folder / "missing", "M", SnapshotSource::Kind::folder)}),
                 std::exception);
    EXPECT_EQ(repository.commits, 0u);
}

TEST_F(BackupRun, LeavesOutFilesOverTheSizeLimit) {
    exclusions = Exclusions({}, {}, Exclusions::Chosen{{}, {}, 10}, {});
    write(source + "/exact", std::string(10, 'x'));
    for (int i = 0; i < 7; ++i)
        write(source + "/big" + std::to_string(i), std::string(11, 'y'));
    const auto result = backUp();
    EXPECT_EQ(result.stats.files, 1u);
    EXPECT_EQ(result.leftOutCount, 7);
    EXPECT_EQ(result.leftOut.size(), 5u);
    EXPECT_EQ(rootTree(result).size(), 1u);
}

TEST_F(BackupRun, RefusesASourceThatSuddenlyLooksEmpty) {
    for (int i = 0; i < 100; ++i)
        write(source + "/f" + std::to_string(i), "x" + std::to_string(i));
    backUp();
    for (int i = 5; i < 100; ++i)
        std::filesystem::remove(source + "/f" + std::to_string(i));
    try {
        backUp();
        FAIL();
    } catch (const BackupCoordinator::Error& error) {
        EXPECT_EQ(error.kind(), BackupCoordinator::Error::Kind::sourceLooksEmpty);
        EXPECT_EQ(error.verdict(), EmptyBackupCheck::Verdict::suspiciouslyEmpty(100, 5));
    }
    EXPECT_EQ(repository.commits, 1u);
    const auto accepted = backUp({}, true);
    EXPECT_EQ(accepted.stats.files, 5u);
    EXPECT_EQ(repository.commits, 2u);
}

// Two computers writing into one backup, each with a folder of its own: each run is
// compared with the newest snapshot its own computer made, never with the other's. A
// computer's first run has nothing to compare with; its own history still guards it.
TEST_F(BackupRun, EachComputerIsComparedWithItsOwnNewestSnapshotOnly) {
    const DeviceID first = repository.device;
    const DeviceID second(DeviceID::Bytes{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
    const std::string otherSource = folder / "other";
    for (int i = 0; i < 100; ++i)
        write(otherSource + "/o" + std::to_string(i), "other " + std::to_string(i));
    for (int i = 0; i < 5; ++i)
        write(source + "/f" + std::to_string(i), "mine " + std::to_string(i));
    const Root other(otherSource, std::nullopt, SnapshotSource::Kind::folder);

    struct Step {
        DeviceID device;
        bool otherFolder;
        std::uint64_t files;
        const char* what;
    };
    // The other computer's 100 files, then this computer's 5: neither looks emptied nor
    // changed en masse, whichever wrote last.
    const std::vector<Step> steps = {
        {second, true, 100, "the other computer's first run"},
        {first, false, 5, "a first run after another computer's larger one"},
        {second, true, 100, "the other computer again, after a smaller one"},
        {first, false, 5, "this computer again, after the other one"},
    };
    for (const Step& step : steps) {
        repository.device = step.device;
        const auto result = step.otherFolder ? backUp({other}) : backUp();
        EXPECT_EQ(result.stats.files, step.files) << step.what;
        EXPECT_TRUE(result.anomalySignals.empty()) << step.what;
        EXPECT_FALSE(result.flags.contains(SnapshotFlag::anomalyDetected)) << step.what;
    }
    EXPECT_EQ(repository.commits, steps.size());
    EXPECT_TRUE(repository.holds.empty());

    // The other computer's folder emptied: its own previous run still says so.
    for (int i = 5; i < 100; ++i)
        std::filesystem::remove(otherSource + "/o" + std::to_string(i));
    repository.device = second;
    try {
        backUp({other});
        FAIL();
    } catch (const BackupCoordinator::Error& error) {
        EXPECT_EQ(error.verdict(), EmptyBackupCheck::Verdict::suspiciouslyEmpty(100, 5));
    }
    EXPECT_EQ(repository.commits, steps.size());
}

TEST_F(BackupRun, MassChangesRaiseSignalsAndPlaceAHoldBeforeTheCommit) {
    for (int i = 0; i < 1000; ++i)
        write(source + "/f" + std::to_string(i), "original " + std::to_string(i));
    const auto first = backUp();
    for (int i = 0; i < 300; ++i)
        write(source + "/f" + std::to_string(i), "modified content " + std::to_string(i));
    for (int i = 750; i < 1000; ++i)
        std::filesystem::remove(source + "/f" + std::to_string(i));
    clock.still = true;  // the hold and the commit in the same instant
    std::size_t holdsAtCommit = 0;
    repository.beforeCommitting = [&] { holdsAtCommit = repository.holds.size(); };

    const auto second = backUp();
    EXPECT_EQ(*second.anomalyObservation, (AnomalyDetection::Observation{1000, 300, 250, 0}));
    ASSERT_EQ(second.anomalySignals.size(), 2u);
    EXPECT_EQ(second.anomalySignals[0], AnomalySignal::massModification(0.3));
    EXPECT_EQ(second.anomalySignals[1], AnomalySignal::massDeletion(0.25));
    EXPECT_TRUE(second.flags.contains(SnapshotFlag::anomalyDetected));
    EXPECT_EQ(holdsAtCommit, 1u);
    ASSERT_EQ(repository.holds.size(), 1u);
    const RetentionHold& hold = repository.holds[0];
    EXPECT_TRUE(hold.isActive());
    EXPECT_EQ(hold.reason, HoldReason::anomalyDetected());
    const auto& record = repository.records.at(second.snapshotID);
    EXPECT_LT(hold.protectsSnapshotsBefore, record.createdAt);
    EXPECT_GT(hold.protectsSnapshotsBefore, repository.records.at(first.snapshotID).createdAt);
    EXPECT_EQ(record.anomalyDetectedAt, record.createdAt);
}

TEST_F(BackupRun, StoppingCommitsAPartialSnapshotWithoutAHold) {
    for (int i = 0; i < 300; ++i)
        write(source + "/f" + std::to_string(i), "content " + std::to_string(i));
    backUp();
    std::stop_source stop;
    const auto result = backUp(
        {}, false,
        [&](const BackupProgressReport& report) {
            if (report.filesSeen == 10) stop.request_stop();
        },
        stop.get_token());
    EXPECT_EQ(result.stats.files, 10u);
    EXPECT_EQ(rootTree(result).size(), 10u);
    EXPECT_TRUE(result.flags.contains(SnapshotFlag::partial));
    EXPECT_TRUE(result.anomalySignals.empty());
    EXPECT_TRUE(repository.holds.empty());

    // Compared with the partial snapshot, the files it never saw are not mass changes.
    const auto after = backUp();
    EXPECT_TRUE(after.anomalySignals.empty());
    EXPECT_EQ(after.stats.files, 300u);
}

TEST_F(BackupRun, ReportsProgressForEveryRegularFile) {
    write(source + "/one", "1");
    write(source + "/two", "22");
    std::filesystem::create_symlink("one", source + "/link");
    std::vector<BackupProgressReport> reports;
    backUp({}, false, [&](const BackupProgressReport& report) { reports.push_back(report); });
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].filesSeen, 2u);
    EXPECT_EQ(reports[1].bytesRead, 3u);
    EXPECT_TRUE(reports[1].currentPath == "one" || reports[1].currentPath == "two");
}

TEST_F(BackupRun, AnInconsistentRunMakesTheNextOneReconcile) {
    write(source + "/keeps", "changing");
    int reads = 0;
    repository.beforeStoringChunks = [&] {
        write(source + "/keeps", "changing " + std::to_string(++reads));
    };
    const auto first = backUp();
    EXPECT_EQ(first.stats.unstableFiles, 1u);
    EXPECT_EQ(first.unstablePaths, std::vector<std::string>{"keeps"});
    EXPECT_TRUE(first.flags.contains(SnapshotFlag::inconsistentSource));
    EXPECT_EQ(find(rootTree(first), "keeps").status, TreeObject::Status::unstable);
    repository.beforeStoringChunks = {};
    const auto second = backUp();
    EXPECT_EQ(second.reconciledBecause, ReconciliationPolicy::Reason::previousRunWasInconsistent());
    EXPECT_TRUE(second.flags.contains(SnapshotFlag::reconciled));
}

TEST_F(BackupRun, UnreadableItemsBecomePlaceholders) {
    write(source + "/fine", "ok");
    std::filesystem::create_directories(source + "/locked/inner");
    write(source + "/locked/inner/secret", "s");
    ::chmod((source + "/locked").c_str(), 0);
    const std::string outcome = testing::runAsOrdinaryUser([&] {
        // Made in the child: a forked process has none of its parent's threads.
        BackupCoordinator inChild{ReconciliationPolicy::standard, clock};
        PhoneBackupInProgress phoneBackupsInChild(folder.path());
        const auto result = inChild.run({Root(source, std::nullopt, SnapshotSource::Kind::folder)},
                                        repository, "Test Mac", std::nullopt, exclusions,
                                        phoneBackupsInChild, {}, false, {}, folder.path());
        const auto top = rootTree(result);
        const auto& locked = find(top, "locked");
        return std::to_string(result.stats.unreadableFiles) + " " +
               std::to_string(result.flags.contains(SnapshotFlag::inconsistentSource)) + " " +
               std::to_string(static_cast<int>(locked.status)) + " " +
               std::to_string(locked.entryType == TreeObject::EntryType::directory) + " " +
               std::to_string(result.stats.files);
    });
    // A folder that could not be read: a folder placeholder, and nothing "kept changing".
    EXPECT_EQ(outcome, "1 0 2 1 1");
}

// As a person without root runs it: a file only root may read (as `sudo` leaves
// behind in homes) and a folder nobody may list are left out as placeholders, named
// with the reason in words, and everything else is backed up whole. The next run
// tries them again.
TEST_F(BackupRun, FilesAnOrdinaryUserCannotReadAreLeftOutAndNamed) {
    // Several chunks, read in one piece: a forked child has no reading helper threads.
    const std::string big(900 * 1024 + 17, 'x');
    write(source + "/a.txt", "hello");
    write(source + "/sub/b.txt", big);
    write(source + "/sub/locked.txt", "root's");
    write(source + "/private/inner", "s");
    ::chmod((source + "/sub/locked.txt").c_str(), 0600);
    ::chmod((source + "/private").c_str(), 0);
    // A pipe and a socket in the tree are recorded, never opened.
    ASSERT_EQ(::mkfifo((source + "/pipe").c_str(), 0600), 0);
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = source + "/socket";
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // The tree is root's; the ordinary user may read it but for the two.
    std::filesystem::permissions(folder.path(), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    const std::string outcome = testing::runAsOrdinaryUser([&] {
        BackupCoordinator inChild{ReconciliationPolicy::standard, clock};
        PhoneBackupInProgress phoneBackupsInChild(folder.path());
        const Root root(source, std::nullopt, SnapshotSource::Kind::folder);
        const auto result = inChild.run({root}, repository, "Test Mac", std::nullopt, exclusions,
                                        phoneBackupsInChild, {}, false, {}, folder.path());
        const auto top = rootTree(result);
        const auto sub = tree(*find(top, "sub").childTree);
        std::string seen = shape(find(top, "pipe")) + " " + shape(find(top, "socket")) + " " +
                           shape(find(top, "a.txt")) + " " + content(find(top, "a.txt")) + " " +
                           shape(find(top, "private")) + " " + shape(find(sub, "locked.txt")) +
                           " " + std::to_string(content(find(sub, "b.txt")) == big) + "\n";
        seen += std::to_string(result.stats.files) + " files, " +
                std::to_string(result.stats.unreadableFiles) + " unreadable, " +
                std::to_string(result.stats.bytesLogical) + " bytes, inconsistent " +
                std::to_string(result.flags.contains(SnapshotFlag::inconsistentSource)) + "\n";
        seen += result.unreadableSentence().value_or("no sentence") + "\n";
        // Nothing of the placeholders is taken over: the next run tries both again.
        const auto again = inChild.run({root}, repository, "Test Mac", std::nullopt, exclusions,
                                       phoneBackupsInChild, {}, false, {}, folder.path());
        seen += std::to_string(again.stats.unreadableFiles);
        return seen;
    });
    using ::testing::HasSubstr;
    ::close(listening);
    EXPECT_THAT(outcome, ::testing::StartsWith("file file file hello unreadable unreadable 1\n4 "
                                               "files, 2 "
                                               "unreadable, " +
                                               std::to_string(5 + big.size()) +
                                               " bytes, inconsistent 0\n1 file and 1 folder could "
                                               "not be read and are not in this backup: "));
    // Named in walk order, which is the file system's.
    EXPECT_THAT(outcome, HasSubstr(source + "/private (you do not have permission to read it)"));
    EXPECT_THAT(outcome,
                HasSubstr(source + "/sub/locked.txt (you do not have permission to read it)"));
    EXPECT_THAT(outcome, ::testing::EndsWith(". The next backup tries them again.\n2"));
}

// Files that go wrong between the scan and their read: one removed is left out and named
// for it, never kept as a size with no content; one saved over is read as it is now, with
// its own metadata; one whose disk fails part way is left out as unreadable, never
// recorded with the part that was read. The run completes either way.
TEST_F(BackupRun, AFileGoneReplacedOrFailingAfterTheScanLeavesTheRunComplete) {
    const std::string big(9 * testing::MiB, 'f');  // longer than one slice
    write(source + "/a.txt", "hello");
    write(source + "/failing.bin", big);
    write(source + "/gone.txt", "soon gone");
    write(source + "/saved.txt", "first draft");
    write(source + "/z.txt", "last");
    // The walk tells the progress of each file after its scan and before its read.
    const BackupCoordinator::Progress moveThings = [&](const BackupProgressReport& report) {
        if (report.currentPath == "gone.txt") std::filesystem::remove(source + "/gone.txt");
        if (report.currentPath == "saved.txt") {
            // As an editor saves: a new file, renamed over the old one.
            write(source + "/.saved.txt.new", "the final text, longer");
            std::filesystem::rename(source + "/.saved.txt.new", source + "/saved.txt");
        }
    };
    // The second slice of the long file fails, as a failing disk does.
    coordinator.readThrough(
        [](int fd, std::uint8_t* into, std::size_t count, std::uint64_t offset) -> ssize_t {
            if (offset > 0) {
                errno = EIO;
                return -1;
            }
            return ::pread(fd, into, count, static_cast<off_t>(offset));
        });
    const auto result = backUp({}, false, moveThings);
    const auto top = rootTree(result);
    EXPECT_EQ(shape(find(top, "failing.bin")), "unreadable");
    EXPECT_FALSE(find(top, "failing.bin").contentBlobs);
    EXPECT_THROW(find(top, "gone.txt"), std::runtime_error);  // no placeholder
    const Entry& saved = find(top, "saved.txt");
    EXPECT_EQ(shape(saved), "file");
    EXPECT_EQ(content(saved), "the final text, longer");
    EXPECT_EQ(saved.size, std::string("the final text, longer").size());
    EXPECT_EQ(content(find(top, "a.txt")), "hello");
    EXPECT_EQ(content(find(top, "z.txt")), "last");
    EXPECT_EQ(result.stats.files, 3u);
    EXPECT_EQ(result.stats.unstableFiles, 0u);
    // The folder the file was removed from while the walk read it is named as changed.
    EXPECT_EQ(result.stats.unreadableFiles, 3u);
    EXPECT_EQ(result.stats.bytesLogical, 5u + 22 + 4);
    EXPECT_TRUE(result.unstablePaths.empty());
    EXPECT_FALSE(result.flags.contains(SnapshotFlag::inconsistentSource));
    using ::testing::HasSubstr;
    const std::string sentence = result.unreadableSentence().value_or("");
    EXPECT_THAT(sentence, ::testing::StartsWith("2 files and 1 folder are not in this backup: "));
    EXPECT_THAT(sentence,
                HasSubstr(source + "/failing.bin (the disk reported an error while it was "
                                   "being read)"));
    EXPECT_THAT(sentence,
                HasSubstr(source + "/gone.txt (it was moved or removed while this backup ran, "
                                   "and the next backup takes it where it is then)"));
    EXPECT_THAT(sentence, HasSubstr(source + " (it changed while this backup was reading it)"));
    EXPECT_THAT(sentence, ::testing::EndsWith(". The next backup takes again whatever changed or "
                                              "could not be read."));
    EXPECT_EQ(sentence.find("kept changing"), std::string::npos);
    // The snapshot keeps them with their reasons, so the same is said after a restart.
    const SnapshotRecord& record = repository.records.at(result.snapshotID);
    ASSERT_TRUE(record.unreadableItems());
    EXPECT_EQ(UnreadableFiles::sentence(*record.unreadableItems(), record.stats.unreadableFiles),
              result.unreadableSentence());
}

// A file that shrinks at every read is recorded as far as its last read went: its entry's
// size is what its content holds, and a restore puts back no byte that was never read.
TEST_F(BackupRun, AFileThatKeepsShrinkingIsRecordedAsFarAsItWasRead) {
    const std::string text(3 * testing::MiB, 's');
    write(source + "/shrinking.log", text);
    coordinator.readThrough([&](int fd, std::uint8_t* into, std::size_t count,
                                std::uint64_t offset) -> ssize_t {
        const ssize_t got =
            ::pread(fd, into, std::min<std::size_t>(count, 256 * 1024), static_cast<off_t>(offset));
        if (offset == 0) {
            struct stat status {};
            ::fstat(fd, &status);
            EXPECT_EQ(::truncate((source + "/shrinking.log").c_str(), status.st_size - 100'000), 0);
        }
        return got;
    });
    const auto result = backUp();
    const auto top = rootTree(result);
    const Entry& file = find(top, "shrinking.log");
    EXPECT_EQ(shape(file), "unstable");
    const std::string kept = content(file);
    EXPECT_EQ(file.size, kept.size());
    EXPECT_LT(kept.size(), text.size());
    EXPECT_EQ(kept, text.substr(0, kept.size()));
    EXPECT_EQ(result.stats.bytesLogical, kept.size());
}

// A file whose stored content would not be all of it is a fault of the run: it commits
// nothing and says so in a sentence of its own, with a path of any length shortened.
TEST(BackupCoordinatorError, ContentThatDoesNotCoverItsFileIsSaidAsAFault) {
    const auto error =
        BackupCoordinator::Error::contentNotCovered("/home/ann/Photos/1.jpg", 0, 2'500'000);
    EXPECT_EQ(error.kind(), BackupCoordinator::Error::Kind::contentNotCovered);
    EXPECT_EQ(error.message(), "/home/ann/Photos/1.jpg");
    EXPECT_STREQ(error.what(),
                 "This backup was not recorded: what was read of /home/ann/Photos/1.jpg (0 bytes) "
                 "is not all of its content (2,500,000 bytes), so a restore would have put it back "
                 "as bytes that were never read. That is a fault in Tandrel, not in your files; "
                 "the backups made before stay as they were.");
    std::string deep = "/home/ann";
    for (int level = 0; level < 300; ++level)
        deep += "/c";
    EXPECT_LT(
        std::string(BackupCoordinator::Error::contentNotCovered(deep + "/f", 1, 2).what()).size(),
        500u);
}

}  // namespace
}  // namespace tandrel::backupRunTests
