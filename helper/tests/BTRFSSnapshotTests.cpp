// Real snapshots: a btrfs image on a loop device, the helper's test entry running the
// real tools, and a whole-computer style backup that reads the mounted snapshot while
// the live volume changes. Needs root and loop devices; skips, saying why, elsewhere.

#include "core/model/Exclusions.hpp"
#include "core/model/PhoneBackupInProgress.hpp"
#include "engine/BackupCoordinator.hpp"
#include "engine/RepositoryBackupTarget.hpp"
#include "engine/SpreadReading.hpp"
#include "engine/tests/CrashKeys.hpp"
#include "helper-protocol/LocalSnapshotTool.hpp"
#include "helper/Helper.hpp"
#include "helper/SnapshotSystem.hpp"
#include "helper/tests/HelperTestSupport.hpp"
#include "platform/process/ChildProcess.hpp"
#include "platform/random/SecureRandom.hpp"
#include "platform/testing/BuildPaths.hpp"
#include "repository/Repository.hpp"
#include "repository/format/TreeObject.hpp"
#include "restore/RestoreCoordinator.hpp"
#include "storage/LocalFolderDestination.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

namespace tandrel::bTRFSSnapshotTests {
namespace {

using namespace std::chrono_literals;
using namespace tandrel::testing;
using Files = std::map<std::string, std::string>;

std::string run(const std::vector<std::string>& command) {
    const auto result =
        ChildProcess::run(command, 60s, ChildProcess::Capture::standardOutputAndError);
    if (result.succeeded()) return {};
    return command.front() + " failed: " + result.startError.value_or(result.output);
}

void write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Every file's content in a snapshot, by path below the root.
void collect(Repository& repository, const BlobID& tree, const std::string& prefix, Files& files) {
    for (const TreeObject::Entry& entry : TreeObject::decode(repository.blob(tree))) {
        const std::string name = prefix + std::string(entry.name.begin(), entry.name.end());
        if (entry.childTree) collect(repository, *entry.childTree, name + "/", files);
        if (!entry.contentBlobs) continue;
        std::string& content = files[name];
        for (const BlobID& blob : *entry.contentBlobs) {
            const auto bytes = repository.blob(blob);
            content.append(bytes.begin(), bytes.end());
        }
    }
}

// The loop-mounted volume, unmounted (with anything bound from it) when it goes.
struct LoopVolume {
    const ScratchPlaces& places;
    bool mounted = false;
    ~LoopVolume() {
        for (const std::string& user :
             namesIn(places.mountRoot).value_or(std::vector<std::string>{}))
            for (const std::string& name :
                 namesIn(places.mountRoot + "/" + user).value_or(std::vector<std::string>{}))
                ChildProcess::run(
                    {"/usr/bin/umount", "--recursive", places.mountRoot + "/" + user + "/" + name},
                    60s);
        if (mounted && !run({"/usr/bin/umount", "--recursive", places.volume}).empty())
            ChildProcess::run({"/usr/bin/umount", "-l", places.volume}, 60s);
    }
};

// Whether the store is empty within a few seconds: a mount given back while its view
// was still open stays there, counted against its user, until the view is closed and
// the next sweep finds nothing of it left.
bool storeEmptiesSoon(const ScratchPlaces& places) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!namesIn(places.store).value_or(std::vector<std::string>{}).empty()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// A fresh btrfs volume on a loop device at the scratch places' data volume.
class BTRFSSnapshot : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "making a loop device and mounting need root";
        for (const char* tool : {"/usr/sbin/mkfs.btrfs", "/usr/bin/btrfs", "/usr/bin/mount"})
            if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
        const std::string image = places.folder / "volume.img";
        {
            const int fd = ::open(image.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::ftruncate(fd, imageBytes()), 0);
            ::close(fd);
        }
        ASSERT_EQ(run({"/usr/sbin/mkfs.btrfs", "-q", image}), "");
        if (const std::string failed = run({"/usr/bin/mount", "-o", "loop", image, places.volume});
            !failed.empty())
            GTEST_SKIP() << "no loop device could be mounted here: " << failed;
        volume.mounted = true;
    }

    // How big the volume is (a sparse image): room for a few snapshots of small files.
    virtual off_t imageBytes() const { return off_t{256} << 20; }

    // The test entry with the real tools, holding only the capabilities the service
    // keeps (its unit's CapabilityBoundingSet, but `without`, as "cap_..."), and no way
    // to gain more.
    static ServerOptions asTheService(const std::string& without = {}) {
        ServerOptions options;
        options.recordCommands = false;
        std::ifstream unit(std::string(TANDREL_HELPER_SOURCE_DIR) + "/tandrel-helper.service.in");
        std::string kept = "-all";
        for (std::string line; std::getline(unit, line);) {
            if (!line.starts_with("CapabilityBoundingSet=")) continue;
            std::istringstream names(line.substr(line.find('=') + 1));
            for (std::string name; names >> name;) {
                std::transform(name.begin(), name.end(), name.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                if (name != without) kept += ",+" + name.substr(name.find('_') + 1);
            }
        }
        EXPECT_NE(kept, "-all") << "the service's unit names no capabilities";
        options.launcher = {"/usr/bin/setpriv", "--no-new-privs", "--inh-caps=-all",
                            "--bounding-set=" + kept};
        options.sweepInterval = 200ms;
        return options;
    }

    // The service as above, serving root and `member`.
    static ServerOptions servingMember(uid_t member) {
        ServerOptions options = asTheService();
        options.allowedUsers = {0, member};
        return options;
    }

    // An empty repository in the scratch folder, for a backup of the mounted snapshot.
    std::shared_ptr<Repository> freshRepository() const {
        const auto destination = std::make_shared<LocalFolderDestination>(
            DestinationID(UUID::random()), DestinationKind::localFolder(),
            places.folder / "repository", std::nullopt,
            LocalFolderDestination::Preparation::preparing);
        return Repository::create(destination, testing::crashKeys(), testing::crashDevice, "1.0",
                                  std::nullopt, 2, Date::repositoryNow());
    }

    // `who` asks the helper to mount snapshot `name`, keeping the view it hands back.
    std::optional<SnapshotHelperProtocol::Reply> mountAs(uid_t who, const std::string& name,
                                                         FileDescriptor& view) {
        return asUser(who, {}, [&] {
            return ask(places.socket, SnapshotHelperProtocol::Request::mount(name), &view);
        });
    }
    // `who` gives the mount at `folder` back.
    std::optional<SnapshotHelperProtocol::Reply> unmountAs(uid_t who, const std::string& folder) {
        return asUser(who, {}, [&] {
            return ask(places.socket, SnapshotHelperProtocol::Request::unmount(folder));
        });
    }

    static Exclusions builtInExclusions() {
        return Exclusions(Exclusions::defaultNames(), Exclusions::defaultAnchoredPaths(),
                          Exclusions::Chosen{}, {});
    }

    ScratchPlaces places;
    LoopVolume volume{places};
};

TEST_F(BTRFSSnapshot, AWholeComputerBackupReadsTheVolumeAsItWasAtTheSnapshot) {
    Files expected{{"a.txt", "as it was"}, {"sub/c.txt", "first words"}};
    std::string big;
    for (std::uint8_t byte : SecureRandom::bytes(3 << 20))
        big.push_back(static_cast<char>(byte));
    expected["big.bin"] = big;
    std::filesystem::create_directory(places.volume + "/sub");
    for (const auto& [name, content] : expected)
        write(places.volume + "/" + name, content);

    // The application sees btrfs and names the moment.
    const FixedClock clock(Date::fromUnixTime(1714566896));  // 2024-05-01 12:34:56 UTC
    const auto named = LocalSnapshotTool::nameSnapshot(places.volume, clock);
    EXPECT_EQ(named.name, "tandrel-2024-05-01-123456");

    TestServer server(places, asTheService());
    SnapshotHelperClient::Setup setup;
    setup.socketPath = places.socket;
    setup.helperUserID = ::geteuid();
    setup.snapshotTool = [&] { return LocalSnapshotTool::nameSnapshot(places.volume, clock); };
    SnapshotHelperClient client(setup);
    auto mounted = client.mountFreshSnapshot();
    const std::string folder = mounted.folder;
    const std::string view = mounted.readFrom();

    struct statvfs mountStatus {};
    ASSERT_EQ(::statvfs(view.c_str(), &mountStatus), 0);
    EXPECT_TRUE(mountStatus.f_flag & ST_RDONLY);
    EXPECT_TRUE(mountStatus.f_flag & ST_NOSUID);
    EXPECT_TRUE(mountStatus.f_flag & ST_NODEV);
    EXPECT_LT(::open((view + "/new").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600), 0);
    // The volume's root is open to everyone, but its snapshot only to the user who
    // asked: no other user reaches it, members of root's group included.
    EXPECT_TRUE(canList(ordinaryID, places.volume));
    EXPECT_FALSE(canList(ordinaryID, folder));
    EXPECT_FALSE(canList(ordinaryID, folder, {0}));

    write(places.volume + "/a.txt", "changed after the snapshot");
    const auto repository = freshRepository();
    RepositoryBackupTarget target(*repository);
    const Exclusions exclusions = builtInExclusions();
    PhoneBackupInProgress phoneBackups(places.folder / "home");
    bool changedDuringBackup = false;
    const auto result =
        BackupCoordinator(ReconciliationPolicy::standard)
            .run(
                {BackupCoordinator::Root(places.volume, std::nullopt,
                                         SnapshotSource::Kind::wholeComputer, view)},
                target, "Laptop", std::nullopt, exclusions, phoneBackups,
                [&](const BackupProgressReport&) {
                    if (changedDuringBackup) return;
                    changedDuringBackup = true;
                    write(places.volume + "/sub/c.txt", "changed during the backup");
                    write(places.volume + "/big.bin", "shrunk during the backup");
                },
                false);
    EXPECT_TRUE(changedDuringBackup);
    client.unmount(folder);

    Files backedUp;
    const auto root = BlobID::fromBytes(repository->snapshot(result.snapshotID).rootTree);
    ASSERT_TRUE(root);
    collect(*repository, *root, "", backedUp);
    EXPECT_EQ(backedUp.size(), expected.size());
    for (const auto& [name, content] : expected) {
        // Compared without printing megabytes when they differ.
        EXPECT_TRUE(backedUp[name] == content)
            << name << ": " << backedUp[name].size() << " bytes backed up, " << content.size()
            << " at the snapshot; begins \"" << backedUp[name].substr(0, 40) << "\"";
    }

    // Given back: the bind mount, its folder and, once its view is closed, the snapshot
    // are gone.
    struct stat status {};
    EXPECT_NE(::lstat(folder.c_str(), &status), 0);
    mounted = {};
    EXPECT_TRUE(storeEmptiesSoon(places));
}

TEST_F(BTRFSSnapshot, SnapshotsWhoseMountWentAwayAreDeletedAndPlantedLinksAreNotFollowed) {
    // A subvolume of the volume's own, which no request may delete.
    ASSERT_EQ(run({"/usr/bin/btrfs", "subvolume", "create", places.volume + "/kept"}), "");

    const ServerOptions realTools = asTheService();
    const FixedClock clock(Date::fromUnixTime(1714566896));
    SnapshotHelperClient::Setup setup;
    setup.socketPath = places.socket;
    setup.helperUserID = ::geteuid();
    setup.snapshotTool = [&] { return LocalSnapshotTool::nameSnapshot(places.volume, clock); };
    SnapshotHelperClient client(setup);
    const std::string mine = places.userFolder(::geteuid());
    std::string leftBehind;
    {
        TestServer server(places, realTools);
        // Unmounting deletes the snapshot, with the view's namespace gone already.
        const std::string lost = client.mountFreshSnapshot().folder;
        client.unmount(lost);
        EXPECT_EQ(namesIn(places.store), std::vector<std::string>{});
        EXPECT_EQ(namesIn(mine), std::vector<std::string>{});

        // Links planted at a mount folder's name and at its snapshot's name lead to
        // another mount and to the volume's own subvolume; neither is touched.
        const std::string elsewhere = places.folder / "elsewhere";
        std::filesystem::create_directory(elsewhere);
        ASSERT_EQ(run({"/usr/bin/mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", elsewhere}), "");
        const struct UnmountAfter {
            std::string path;
            ~UnmountAfter() { ChildProcess::run({"/usr/bin/umount", "-l", path}, 60s); }
        } unmountAfter{elsewhere};
        const std::string planted = "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9";
        ASSERT_EQ(::symlink(elsewhere.c_str(), (mine + "/" + planted).c_str()), 0);
        ASSERT_EQ(
            ::symlink((places.volume + "/kept").c_str(), (places.store + "/" + planted).c_str()),
            0);
        client.unmount(mine + "/" + planted);
        EXPECT_EQ(run({"/usr/bin/mountpoint", "-q", elsewhere}), "");
        EXPECT_EQ(run({"/usr/bin/btrfs", "subvolume", "show", places.volume + "/kept"}), "");
        ::unlink((mine + "/" + planted).c_str());
        ::unlink((places.store + "/" + planted).c_str());

        leftBehind = client.mountFreshSnapshot().folder;
    }
    // The next start deletes what no mount holds.
    ASSERT_EQ(namesIn(places.store)->size(), 1u);
    TestServer restarted(places, realTools);
    EXPECT_EQ(namesIn(places.store), std::vector<std::string>{});
    EXPECT_EQ(namesIn(mine), std::vector<std::string>{});
    EXPECT_EQ(run({"/usr/bin/btrfs", "subvolume", "show", places.volume + "/kept"}), "");
}

TEST_F(BTRFSSnapshot, EveryLocalFileSystemBelowTheRootIsBackedUpAndRestoredWhole) {
    if (::access("/usr/sbin/mkfs.ext4", X_OK) != 0) GTEST_SKIP() << "mkfs.ext4 is not installed";
    // A home folder in a subvolume nested in the volume, as many installs keep it, and
    // another file system (ext4, which keeps no snapshots) mounted below the volume.
    ASSERT_EQ(run({"/usr/bin/btrfs", "subvolume", "create", places.volume + "/home"}), "");
    std::filesystem::create_directories(places.volume + "/home/alice/notes");
    const std::string data = places.volume + "/data";
    std::filesystem::create_directory(data);
    const std::string image = places.folder / "data.img";
    {
        const int fd = ::open(image.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 32 << 20), 0);
        ::close(fd);
    }
    ASSERT_EQ(run({"/usr/sbin/mkfs.ext4", "-q", "-F", image}), "");
    ASSERT_EQ(run({"/usr/bin/mount", "-o", "loop", image, data}), "");
    const Files expected{{"etc/hostname", "laptop\n"},
                         {"home/alice/notes/today.txt", "in the nested subvolume"},
                         {"home/alice/.profile", "export A=1\n"},
                         {"data/report.txt", std::string(70000, 'r')}};
    std::filesystem::create_directory(places.volume + "/etc");
    for (const auto& [name, content] : expected)
        write(places.volume + "/" + name, content);

    TestServer server(places, asTheService());
    SnapshotHelperClient::Setup setup;
    setup.socketPath = places.socket;
    setup.helperUserID = ::geteuid();
    setup.snapshotTool = [] { return LocalSnapshotTool::Outcome{"tandrel-2024-05-01-123456", {}}; };
    SnapshotHelperClient client(setup);
    SnapshotHelperClient::Mounted mounted = client.mountFreshSnapshot();
    // The file system read as it is is named, for the backup's summary.
    EXPECT_EQ(mounted.readLive, std::vector<std::string>{data});

    const auto repository = freshRepository();
    RepositoryBackupTarget target(*repository);
    const Exclusions exclusions = builtInExclusions();
    PhoneBackupInProgress phoneBackups(places.folder / "home");
    const auto result =
        BackupCoordinator(ReconciliationPolicy::standard)
            .run(
                {BackupCoordinator::Root(places.volume, std::nullopt,
                                         SnapshotSource::Kind::wholeComputer, mounted.readFrom())},
                target, "Laptop", std::nullopt, exclusions, phoneBackups,
                [](const BackupProgressReport&) {}, false);
    mounted.view.reset();
    client.unmount(mounted.folder);
    EXPECT_TRUE(storeEmptiesSoon(places));

    const std::string restored = places.folder / "restored";
    const auto restoring =
        RestoreCoordinator().restore(result.snapshotID, *repository, restored, {});
    EXPECT_TRUE(restoring.isComplete());
    for (const auto& [name, content] : expected) {
        std::ifstream file(restored + "/" + name, std::ios::binary);
        const std::string back((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
        EXPECT_TRUE(back == content)
            << name << ": " << back.size() << " bytes restored, " << content.size() << " backed up";
    }
}

// The helper stops while a backup reads its view (killed, then started again, which
// gives back every mount and deletes its snapshots): the view's nested places show
// empty from then on, so the run commits nothing, however far it got, and says why;
// the next run reads a fresh view and commits every file.
TEST_F(BTRFSSnapshot, ABackupWhoseViewIsLostWhenTheHelperStopsCommitsNothingAndTheNextIsWhole) {
    ASSERT_EQ(run({"/usr/bin/btrfs", "subvolume", "create", places.volume + "/home"}), "");
    Files expected{{"etc/hostname", "laptop\n"}};
    std::string big;
    for (std::uint8_t byte : SecureRandom::bytes(16 << 20))
        big.push_back(static_cast<char>(byte));
    expected["big.bin"] = big;
    std::filesystem::create_directory(places.volume + "/etc");
    for (int i = 0; i < 40; ++i)
        expected["home/f" + std::to_string(i)] =
            std::string(20000 + i, static_cast<char>('a' + i % 26));
    for (const auto& [name, content] : expected)
        write(places.volume + "/" + name, content);

    const ServerOptions realTools = asTheService();
    std::optional<TestServer> server(std::in_place, places, realTools);
    auto client = testing::client(places);
    const auto repository = freshRepository();
    // As the application runs it: nothing shows once the view is lost. `reading` hears
    // each read of a file's content before it is made.
    const auto backUp = [&](const SnapshotHelperClient::Mounted& mounted,
                            const std::function<void(std::uint64_t offset)>& reading) {
        RepositoryBackupTarget target(*repository);
        target.checkBeforeShowing([&] { mounted.checkViewHeld(); });
        PhoneBackupInProgress phoneBackups(places.folder / "home");
        BackupCoordinator coordinator(ReconciliationPolicy::standard);
        coordinator.readThrough(
            [&](int fd, std::uint8_t* into, std::size_t count, std::uint64_t offset) {
                reading(offset);
                return SpreadReading::readAt(fd, into, count, offset);
            });
        return coordinator.run(
            {BackupCoordinator::Root(places.volume, std::nullopt,
                                     SnapshotSource::Kind::wholeComputer, mounted.readFrom())},
            target, "Laptop", std::nullopt, builtInExclusions(), phoneBackups,
            [](const BackupProgressReport&) {}, false);
    };

    {
        const auto mounted = client.mountFreshSnapshot();
        ASSERT_FALSE(mounted.viewLost());
        ASSERT_EQ(namesIn(mounted.readFrom() + "/home")->size(), 40u);
        std::mutex once;
        int reads = 0;
        bool stopped = false;
        EXPECT_THROW(backUp(mounted,
                            [&](std::uint64_t) {
                                // Part way, once some of it is stored, which the next
                                // run uses.
                                const std::lock_guard guard(once);
                                if (stopped || ++reads < 8) return;
                                stopped = true;
                                server.reset();
                                server.emplace(places, realTools);
                            }),
                     SnapshotHelperClient::ViewLost);
        EXPECT_TRUE(stopped);
        EXPECT_TRUE(mounted.viewLost());
        // What a run that read on would have kept: her nested place, empty.
        EXPECT_NE(namesIn(mounted.readFrom() + "/home").value_or(std::vector<std::string>{}).size(),
                  40u);
        client.unmount(mounted.folder);
    }
    EXPECT_EQ(repository->snapshotIDs(), std::vector<SnapshotID>{});

    auto mounted = client.mountFreshSnapshot();
    const auto result = backUp(mounted, [](std::uint64_t) {});
    EXPECT_FALSE(mounted.viewLost());
    client.unmount(mounted.folder);
    EXPECT_TRUE(mounted.viewLost());
    Files backedUp;
    const auto root = BlobID::fromBytes(repository->snapshot(result.snapshotID).rootTree);
    ASSERT_TRUE(root);
    collect(*repository, *root, "", backedUp);
    EXPECT_EQ(backedUp.size(), expected.size());
    for (const auto& [name, content] : expected)
        EXPECT_TRUE(backedUp[name] == content) << name << ": " << backedUp[name].size() << " bytes";
    // What the lost run stored is used, not stored again.
    std::cout << "the run after the lost one stored " << result.stats.bytesNew << " bytes new, "
              << result.stats.bytesDeduplicated << " already held\n";
    EXPECT_GT(result.stats.bytesDeduplicated, 0u);
    mounted = {};
    EXPECT_TRUE(storeEmptiesSoon(places));
}

// A home as adduser makes it (its user's, 0700), holding a subvolume of its user's and
// one a folder deeper: the service snapshots both. Were it kept from searching such a
// folder, it would still find them, and name them as left out rather than fail the
// mount or leave their folders silently empty.
TEST_F(BTRFSSnapshot, SubvolumesInAClosedHomeAreSnapshottedOrNamedAsLeftOut) {
    const std::string home = places.volume + "/home/nina";
    std::filesystem::create_directories(home + "/VMs");
    ASSERT_EQ(run({"/usr/bin/btrfs", "subvolume", "create", home + "/mine"}), "");
    ASSERT_EQ(run({"/usr/bin/btrfs", "subvolume", "create", home + "/VMs/win"}), "");
    write(home + "/mine/note", "mine");
    write(home + "/VMs/win/disk", "disk");
    ASSERT_EQ(run({"/usr/bin/chown", "-R",
                   std::to_string(ordinaryID) + ":" + std::to_string(ordinaryID), home}),
              "");
    ::chmod(home.c_str(), 0700);

    const struct {
        const char* without;
        std::vector<std::string> leftOut;
    } cases[] = {
        {"", {}},
        {"cap_dac_read_search", {home + "/VMs/win", home + "/mine"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.without);
        TestServer server(places, asTheService(c.without));
        SnapshotHelperClient::Setup setup;
        setup.socketPath = places.socket;
        setup.helperUserID = ::geteuid();
        setup.snapshotTool = [] {
            return LocalSnapshotTool::Outcome{"tandrel-2024-05-01-123456", {}};
        };
        SnapshotHelperClient client(setup);
        SnapshotHelperClient::Mounted mounted = client.mountFreshSnapshot();
        // In the order they are named in, each with why: not read.
        EXPECT_THAT(mounted.leftOut, ::testing::UnorderedElementsAreArray(c.leftOut));
        EXPECT_THAT(mounted.leftOutWhy,
                    ::testing::Each(SnapshotHelperProtocol::LeftOutWhy::unread));
        EXPECT_EQ(mounted.readLive, std::vector<std::string>{});
        if (c.leftOut.empty()) {
            std::ifstream note(mounted.readFrom() + "/home/nina/mine/note");
            std::ifstream disk(mounted.readFrom() + "/home/nina/VMs/win/disk");
            std::string mine;
            std::string win;
            note >> mine;
            disk >> win;
            EXPECT_EQ(mine, "mine");
            EXPECT_EQ(win, "disk");
        }
        mounted.view.reset();
        client.unmount(mounted.folder);
        EXPECT_TRUE(storeEmptiesSoon(places));
    }
}

// The lines of this process's table of mounts that hold `text`.
std::size_t mountLinesHolding(const std::string& text) {
    std::ifstream table("/proc/self/mountinfo");
    std::size_t count = 0;
    for (std::string line; std::getline(table, line);)
        if (line.find(text) != std::string::npos) ++count;
    return count;
}

// A subvolume the walk found is found again by its id after a rename, wherever its
// folders now are, and not at all once it is gone.
TEST_F(BTRFSSnapshot, ASubvolumeIsFoundAgainByItsIDAfterARename) {
    const std::string home = places.volume + "/home/ada";
    std::filesystem::create_directories(home + "/VMs");
    ASSERT_EQ(run({"/usr/bin/btrfs", "subvolume", "create", home + "/VMs/win"}), "");
    ASSERT_EQ(run({"/usr/bin/btrfs", "subvolume", "create", home + "/VMs/win/inner"}), "");
    KernelSnapshotSystem system;
    const ReadPlan::Found found = system.nestedSubvolumes(places.volume, nullptr, nullptr);
    ASSERT_EQ(found.subvolumes,
              (std::vector<std::string>{"home/ada/VMs/win", "home/ada/VMs/win/inner"}));
    ASSERT_EQ(found.identities.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_EQ(system.placeOfSubvolume(places.volume, found.identities[i]),
                  places.volume + "/" + found.subvolumes[i]);

    std::filesystem::rename(home + "/VMs", home + "/VMs-old");
    EXPECT_EQ(system.placeOfSubvolume(places.volume, found.identities[0]), home + "/VMs-old/win");
    EXPECT_EQ(system.placeOfSubvolume(places.volume, found.identities[1]),
              home + "/VMs-old/win/inner");
    // Within the subvolume it was found in: below it, relative to it.
    EXPECT_EQ(system.placeOfSubvolume(home + "/VMs-old/win", found.identities[1]),
              home + "/VMs-old/win/inner");
    EXPECT_EQ(system.placeOfSubvolume(home + "/VMs-old/win", found.identities[0]), std::nullopt);

    ASSERT_EQ(run({"/usr/bin/btrfs", "subvolume", "delete", home + "/VMs-old/win/inner"}), "");
    EXPECT_EQ(system.placeOfSubvolume(places.volume, found.identities[1]), std::nullopt);
    EXPECT_EQ(system.placeOfSubvolume(places.volume, "not an id"), std::nullopt);
}

// Her folder of virtual machines renamed back and forth while her mounts are made:
// each mount holds the disk whole, under one name or the other, or names the place as
// left out; never an empty folder that nothing names.
TEST_F(BTRFSSnapshot, ARenameLoopLeavesASubvolumeWholeOrNamed) {
    const std::string home = places.volume + "/home/ada";
    std::filesystem::create_directories(home + "/VMs");
    ASSERT_EQ(run({"/usr/bin/btrfs", "subvolume", "create", home + "/VMs/win"}), "");
    write(home + "/VMs/win/disk.img", "the disk");
    TestServer server(places, asTheService());
    auto client = testing::client(places);

    std::atomic<bool> stop{false};
    std::thread renames([&] {
        while (!stop) {
            ::rename((home + "/VMs").c_str(), (home + "/VMs-old").c_str());
            ::rename((home + "/VMs-old").c_str(), (home + "/VMs").c_str());
        }
    });
    int whole = 0;
    int named = 0;
    for (int i = 0; i < 10; ++i) {
        const auto mounted = client.mountFreshSnapshot();
        std::string disk;
        for (const char* folder : {"/home/ada/VMs/win/disk.img", "/home/ada/VMs-old/win/disk.img"})
            if (std::ifstream file(mounted.readFrom() + folder); file) std::getline(file, disk);
        const bool isNamed =
            std::any_of(mounted.leftOut.begin(), mounted.leftOut.end(),
                        [&](const std::string& path) { return path.starts_with(home + "/VMs"); });
        EXPECT_TRUE(disk == "the disk" || isNamed) << "mount " << i;
        whole += disk == "the disk" ? 1 : 0;
        named += isNamed ? 1 : 0;
        client.unmount(mounted.folder);
    }
    stop = true;
    renames.join();
    std::cout << "whole in " << whole << " of 10, named in " << named << "\n";
    EXPECT_TRUE(storeEmptiesSoon(places));
}

// A member's mount holds nothing of a home she may pass through but not list: the
// subvolume in it is neither snapshotted nor mounted, so no account's table of mounts
// shows its name. Nor does another account's heap of subvolumes in his closed home
// push her own out of her mount.
TEST_F(BTRFSSnapshot, AMembersMountHoldsWhatSheCouldFindAndHerOwnWhateverOthersHold) {
    constexpr uid_t member = ordinaryID;
    constexpr uid_t other = ordinaryID - 1;
    const std::string hers = places.volume + "/home/ada";
    const std::string passable = places.volume + "/home/cy";
    const std::string closed = places.volume + "/home/bo";
    for (const std::string& folder : {hers, passable, closed + "/heap"})
        std::filesystem::create_directories(folder);
    ASSERT_EQ(run({"/usr/bin/btrfs", "subvolume", "create", passable + "/Divorce papers 2026"}),
              "");
    {
        KernelSnapshotSystem system;
        const int heap = ::open((closed + "/heap").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(heap, 0);
        for (int i = 0; i < 2000; ++i)
            ASSERT_EQ(system.makeSubvolume(heap, "s" + std::to_string(i), 0755), std::nullopt);
        ::close(heap);
    }
    ASSERT_EQ(run({"/usr/bin/btrfs", "subvolume", "create", hers + "/VMs"}), "");
    write(hers + "/VMs/disk.img", "her disk");
    for (const auto& [folder, owner] :
         {std::pair{hers, member}, {passable, other}, {closed, other}})
        ASSERT_EQ(run({"/usr/bin/chown", "-R", std::to_string(owner) + ":" + std::to_string(owner),
                       folder}),
                  "");
    ::chmod(hers.c_str(), 0700);
    ::chmod(passable.c_str(), 0711);
    ::chmod(closed.c_str(), 0700);

    const ServerOptions options = servingMember(member);
    TestServer server(places, options);
    ASSERT_EQ(::chmod(places.socket.c_str(), 0666), 0);
    const auto started = std::chrono::steady_clock::now();
    FileDescriptor view;
    const auto mounted = mountAs(member, "tandrel-2024-05-01-123456", view);
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
    std::cout << "a member's mount with 2,000 subvolumes in another's closed home took "
              << took.count() << " s\n";
    ASSERT_TRUE(mounted && mounted->folder) << (mounted && mounted->error ? *mounted->error : "");
    EXPECT_EQ(mountLinesHolding("Divorce"), 0u);
    for (const auto& path : mounted->leftOut)
        EXPECT_THAT(path, ::testing::Not(::testing::HasSubstr("Divorce")));
    EXPECT_EQ(mounted->leftOut, std::vector<std::string>{});
    EXPECT_EQ(mounted->moreLeftOut, 0u);
    std::string disk;
    std::ifstream(throughView(view) + "/home/ada/VMs/disk.img") >> disk;
    EXPECT_EQ(disk, "her");
    view.reset();
    EXPECT_EQ(unmountAs(member, *mounted->folder), SnapshotHelperProtocol::Reply{});
    EXPECT_EQ(namesIn(places.store), std::vector<std::string>{});
}

// The lines of this thread's table of mounts (as `user` reads it, when given) that
// hold any of `texts`.
std::size_t linesNaming(const std::vector<std::string>& texts,
                        std::optional<uid_t> user = std::nullopt) {
    const auto count = [&] {
        std::ifstream table("/proc/thread-self/mountinfo");
        std::size_t lines = 0;
        for (std::string line; std::getline(table, line);)
            if (std::any_of(texts.begin(), texts.end(), [&](const std::string& text) {
                    return line.find(text) != std::string::npos;
                }))
                ++lines;
        return lines;
    };
    return user ? asUser(*user, {}, count) : count();
}

SnapshotHelperProtocol::Reply refusal(std::string_view text) {
    SnapshotHelperProtocol::Reply reply;
    reply.error = std::string(text);
    reply.refused = true;
    return reply;
}

std::string firstLineOf(const std::string& path) {
    std::string line;
    if (std::ifstream file(path); file) std::getline(file, line);
    return line;
}

// A member's view is in no account's table of mounts, root's included, while she holds
// it; she reads her own through it; it is given back when she asks, when her program
// ends, and at the helper's next start, as is a mount an earlier version left in the
// system's table; two of hers at once are the most.
TEST_F(BTRFSSnapshot, AMembersViewIsInNoTableOfMountsAndGoesBackWithHerProgram) {
    constexpr uid_t member = ordinaryID;
    constexpr uid_t other = ordinaryID - 1;
    const std::string hers = places.volume + "/home/ada";
    std::filesystem::create_directories(hers);
    ASSERT_EQ(run({"/usr/bin/btrfs", "subvolume", "create", hers + "/VMs"}), "");
    write(hers + "/VMs/disk.img", "her disk");
    ASSERT_EQ(
        run({"/usr/bin/chown", "-R", std::to_string(member) + ":" + std::to_string(member), hers}),
        "");
    ::chmod(hers.c_str(), 0700);
    const std::string mine = places.userFolder(member);
    const std::string name = "tandrel-2024-05-01-123456";
    // Nothing of the helper's in a table of mounts: not its store, nor its mount root.
    const std::vector<std::string> helpers = {places.store, places.mountRoot};
    // Whether the store holds `count` mounts within a few seconds.
    const auto storeHoldsSoon = [&](std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (namesIn(places.store).value_or(std::vector<std::string>{}).size() != count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    };

    const ServerOptions options = servingMember(member);
    std::optional<TestServer> server(std::in_place, places, options);
    ASSERT_EQ(::chmod(places.socket.c_str(), 0666), 0);

    // Two at once, each with a view of its own.
    FileDescriptor first;
    FileDescriptor second;
    std::optional<SnapshotHelperProtocol::Reply> firstReply;
    std::optional<SnapshotHelperProtocol::Reply> secondReply;
    {
        std::thread one([&] { firstReply = mountAs(member, name, first); });
        std::thread two([&] { secondReply = mountAs(member, name, second); });
        one.join();
        two.join();
    }
    ASSERT_TRUE(firstReply && firstReply->folder)
        << (firstReply ? firstReply->error.value_or("") : "no reply")
        << ::testing::PrintToString(loggedLines(places));
    ASSERT_TRUE(secondReply && secondReply->folder);
    ASSERT_TRUE(first.isOpen());
    ASSERT_TRUE(second.isOpen());
    EXPECT_NE(*firstReply->folder, *secondReply->folder);
    EXPECT_EQ(linesNaming(helpers), 0u);
    EXPECT_EQ(linesNaming(helpers, other), 0u);
    EXPECT_EQ(linesNaming(helpers, member), 0u);
    EXPECT_EQ(linesNaming({"/home/ada"}, other), 0u);
    // She reads her own through it, across her nested subvolume's mount; the folder
    // that names it shows nothing, to her or anyone.
    EXPECT_EQ(asUser(member, {},
                     [&] { return firstLineOf(throughView(first) + "/home/ada/VMs/disk.img"); }),
              "her disk");
    EXPECT_EQ(namesIn(*firstReply->folder), std::vector<std::string>{});
    EXPECT_FALSE(canList(other, *firstReply->folder));
    // Nothing above the view's top is reached through it.
    EXPECT_EQ(namesIn(throughView(first) + "/.."), namesIn(throughView(first)));
    // A third while two are held is refused.
    FileDescriptor third;
    EXPECT_EQ(mountAs(member, name, third), refusal(Helper::tooManyText));
    EXPECT_FALSE(third.isOpen());

    // Closed early, a view still counts until it is given back; given back, its
    // snapshot goes.
    first.reset();
    EXPECT_EQ(mountAs(member, name, third), refusal(Helper::tooManyText));
    EXPECT_EQ(unmountAs(member, *firstReply->folder), SnapshotHelperProtocol::Reply{});
    EXPECT_EQ(namesIn(places.store)->size(), 1u);

    // A program of hers that ends holding a view, never giving it back: given back at
    // once, before she asks for anything.
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t program = ::fork();
    if (program == 0) {
        ::close(pipe[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(member) != 0 || ::setuid(member) != 0)
            ::_exit(1);
        FileDescriptor view;
        const auto reply = ask(places.socket, SnapshotHelperProtocol::Request::mount(name), &view);
        const char answer = reply && reply->folder && view.isOpen() ? 'y' : 'n';
        (void)!::write(pipe[1], &answer, 1);
        ::_exit(0);
    }
    ::close(pipe[1]);
    char answer = 0;
    EXPECT_EQ(::read(pipe[0], &answer, 1), 1);
    ::close(pipe[0]);
    ::waitpid(program, nullptr, 0);
    EXPECT_EQ(answer, 'y');
    EXPECT_TRUE(storeHoldsSoon(1u)) << namesIn(places.store)->size() << " held";
    FileDescriptor fourth;
    const auto fourthReply = mountAs(member, name, fourth);
    ASSERT_TRUE(fourthReply && fourthReply->folder);
    EXPECT_EQ(namesIn(places.store)->size(), 2u);
    EXPECT_EQ(linesNaming(helpers), 0u);

    // The helper starts again while she holds two: both are given back, and what she
    // still holds shows the snapshot's top at most, never another's. Still open, they
    // stay in the store, counted against her, until she closes them.
    server.reset();
    server.emplace(places, options);
    EXPECT_EQ(namesIn(places.store)->size(), 2u);
    EXPECT_EQ(namesIn(mine), std::vector<std::string>{});
    EXPECT_EQ(linesNaming(helpers), 0u);
    std::cout << "after the restart, her view shows the file in her subvolume as \""
              << firstLineOf(throughView(second) + "/home/ada/VMs/disk.img") << "\"\n";
    second.reset();
    fourth.reset();

    // An earlier version's mount, left in the system's own table: given back at start.
    ASSERT_EQ(::chmod(places.socket.c_str(), 0666), 0);
    FileDescriptor fifth;
    const auto fifthReply = mountAs(member, name, fifth);
    ASSERT_TRUE(fifthReply && fifthReply->folder);
    fifth.reset();
    server.reset();
    const std::string id = fifthReply->folder->substr(mine.size() + 1);
    ASSERT_EQ(run({"/usr/bin/mount", "--bind", "-o", "ro", places.store + "/" + id + "/0",
                   *fifthReply->folder}),
              "");
    EXPECT_EQ(linesNaming({id}), 1u);
    server.emplace(places, options);
    EXPECT_EQ(linesNaming({id}), 0u);
    EXPECT_EQ(namesIn(places.store), std::vector<std::string>{});
    EXPECT_EQ(namesIn(mine), std::vector<std::string>{});
}

// While a view is built, for a member or for root, no other account reads any name of
// it, nor of the places judged for it, in any table of mounts under /proc: not the
// helper's, not any of its threads'.
TEST_F(BTRFSSnapshot, NoOtherAccountReadsANameOfAViewWhileItIsBuilt) {
    constexpr uid_t member = ordinaryID;
    constexpr uid_t outsider = ordinaryID - 1;
    const std::string hers = places.volume + "/home/ada";
    std::filesystem::create_directories(hers + "/Secret project");
    {
        // Many of them, so that building her view takes a while.
        KernelSnapshotSystem system;
        const int folder =
            ::open((hers + "/Secret project").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
        for (int i = 0; i < 400; ++i)
            ASSERT_EQ(system.makeSubvolume(folder, "s-" + std::to_string(i), 0755), std::nullopt);
        ::close(folder);
    }
    ASSERT_EQ(
        run({"/usr/bin/chown", "-R", std::to_string(member) + ":" + std::to_string(member), hers}),
        "");
    ::chmod(hers.c_str(), 0700);

    const ServerOptions options = servingMember(member);
    TestServer server(places, options);
    ASSERT_EQ(::chmod(places.socket.c_str(), 0666), 0);

    // The outsider reads every table of mounts of the helper's, as fast as she can.
    std::atomic<bool> scanning = true;
    std::atomic<std::size_t> read = 0;
    std::vector<std::string> seen;
    std::thread outsiderScans([&] {
        asUser(outsider, {}, [&] {
            const std::string tasks = "/proc/" + std::to_string(server.pid()) + "/task";
            while (scanning) {
                std::vector<std::string> tables = {"/proc/" + std::to_string(server.pid()) +
                                                   "/mountinfo"};
                for (const std::string& task : namesIn(tasks).value_or(std::vector<std::string>{}))
                    tables.push_back(tasks + "/" + task + "/mountinfo");
                for (const std::string& table : tables) {
                    std::ifstream file(table);
                    if (!file) continue;
                    ++read;
                    for (std::string line; std::getline(file, line);)
                        if (line.find("Secret") != std::string::npos ||
                            line.find("home/ada") != std::string::npos)
                            seen.push_back(line);
                }
            }
            return 0;
        });
    });
    const std::string name = "tandrel-2024-05-01-123456";
    std::size_t mounted = 0;
    for (const uid_t asker : {member, member, member, uid_t{0}, uid_t{0}}) {
        FileDescriptor view;
        const auto reply = mountAs(asker, name, view);
        if (!reply || !reply->folder) continue;
        ++mounted;
        EXPECT_TRUE(
            std::filesystem::is_directory(throughView(view) + "/home/ada/Secret project/s-7"));
        view.reset();
        unmountAs(asker, *reply->folder);
    }
    scanning = false;
    outsiderScans.join();
    EXPECT_EQ(mounted, 5u) << ::testing::PrintToString(loggedLines(places));
    EXPECT_GT(read.load(), 100u);
    EXPECT_EQ(seen, std::vector<std::string>{});
    std::cout << "the outsider read " << read.load() << " tables of mounts, " << seen.size()
              << " lines naming the view\n";
}

// A member who keeps her views (or a folder in one) open after giving them back, or
// passes one to a process that outlives her program, holds their snapshots and their
// space: each counts against her 2 until nothing of it remains, so she can pin no more;
// closed, they go, and she is served again.
TEST_F(BTRFSSnapshot, AViewGivenBackButStillOpenCountsAgainstItsMemberUntilClosed) {
    constexpr uid_t member = ordinaryID;
    const std::string name = "tandrel-2024-05-01-123456";
    std::filesystem::create_directories(places.volume + "/home");
    ServerOptions options = servingMember(member);
    options.sweepInterval = 200ms;
    TestServer server(places, options);
    ASSERT_EQ(::chmod(places.socket.c_str(), 0666), 0);

    // The first passed to a process that outlives her hold on it; of the second she
    // keeps a folder inside it alone.
    FileDescriptor first;
    const auto firstReply = mountAs(member, name, first);
    ASSERT_TRUE(firstReply && firstReply->folder);
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t keeper = ::fork();
    if (keeper == 0) {
        ::close(pipe[1]);
        char byte = 0;
        (void)!::read(pipe[0], &byte, 1);
        ::_exit(0);
    }
    ::close(pipe[0]);
    first.reset();
    EXPECT_EQ(unmountAs(member, *firstReply->folder), SnapshotHelperProtocol::Reply{});
    FileDescriptor second;
    const auto secondReply = mountAs(member, name, second);
    ASSERT_TRUE(secondReply && secondReply->folder)
        << (secondReply ? secondReply->error.value_or("") : "no reply");
    FileDescriptor inside(
        ::open((throughView(second) + "/home").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(inside.isOpen());
    second.reset();
    EXPECT_EQ(unmountAs(member, *secondReply->folder), SnapshotHelperProtocol::Reply{});

    FileDescriptor third;
    EXPECT_EQ(mountAs(member, name, third), refusal(Helper::stillOpenText));
    EXPECT_EQ(namesIn(places.store)->size(), 2u);

    // Closed by the process that kept it: room for one.
    ::close(pipe[1]);
    ::waitpid(keeper, nullptr, 0);
    const auto thirdReply = mountAs(member, name, third);
    ASSERT_TRUE(thirdReply && thirdReply->folder)
        << (thirdReply ? thirdReply->error.value_or("") : "no reply");
    EXPECT_EQ(namesIn(places.store)->size(), 2u);
    third.reset();
    EXPECT_EQ(unmountAs(member, *thirdReply->folder), SnapshotHelperProtocol::Reply{});
    inside.reset();
    FileDescriptor fourth;
    const auto fourthReply = mountAs(member, name, fourth);
    ASSERT_TRUE(fourthReply && fourthReply->folder);
    fourth.reset();
    EXPECT_EQ(unmountAs(member, *fourthReply->folder), SnapshotHelperProtocol::Reply{});
    // Nothing of any of them held any more: the sweep takes the last away.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!namesIn(places.store)->empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(namesIn(places.store), std::vector<std::string>{});
}

// A member who keeps every view he gets open after giving it back pins at most the
// snapshots any member may hold: another, replacing her big file again and again on a
// small volume, never runs out of space for it.
TEST_F(BTRFSSnapshot, AMemberKeepingGivenBackViewsOpenNeverFillsTheVolumeForAnother) {
    constexpr uid_t member = ordinaryID;
    const std::string name = "tandrel-2024-05-01-123456";
    std::filesystem::create_directories(places.volume + "/home/ada");
    const ServerOptions options = servingMember(member);
    TestServer server(places, options);
    ASSERT_EQ(::chmod(places.socket.c_str(), 0666), 0);
    // Her file, replaced whole: written beside, made durable, renamed over the old one.
    const std::string content(32 << 20, 'x');
    const auto replaceHerFile = [&] {
        const std::string beside = places.volume + "/home/ada/big.new";
        FileDescriptor file(::open(beside.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600));
        if (!file.isOpen()) return false;
        for (std::size_t done = 0; done < content.size();) {
            const ssize_t wrote = ::write(file.get(), content.data() + done, content.size() - done);
            if (wrote <= 0) return false;
            done += static_cast<std::size_t>(wrote);
        }
        return ::fsync(file.get()) == 0 &&
               ::rename(beside.c_str(), (places.volume + "/home/ada/big.bin").c_str()) == 0 &&
               ::syncfs(file.get()) == 0;
    };
    std::vector<FileDescriptor> kept;
    int written = 0;
    int refused = 0;
    for (int round = 0; round < 12; ++round) {
        if (replaceHerFile()) ++written;
        FileDescriptor view;
        const auto reply = mountAs(member, name, view);
        if (!reply || !reply->folder) {
            ++refused;
            continue;
        }
        kept.push_back(std::move(view));
        EXPECT_EQ(unmountAs(member, *reply->folder), SnapshotHelperProtocol::Reply{});
    }
    std::cout << "she replaced her 32 MiB file " << written << " times of 12; he kept "
              << kept.size() << " views given back, and was refused " << refused << " times\n";
    EXPECT_EQ(written, 12);
    EXPECT_EQ(kept.size(), Helper::maximumSnapshotsPerUser);
    kept.clear();
    EXPECT_TRUE(storeEmptiesSoon(places));
}

// A volume with room for tens of thousands of subvolumes, each of which takes a block of
// the file system's own records.
class CrowdedBTRFSSnapshot : public BTRFSSnapshot {
protected:
    off_t imageBytes() const override { return off_t{2} << 30; }
};

// Another member's pathological layout, open to everyone (3,000 nested folders with
// 32,768 subvolumes at their end, made without privilege in seconds), costs a member's
// mount and root's a few seconds at most beside their time without it, whatever it
// costs him: what a walk lists of one account is bounded in bytes as well as in places,
// and finding a place costs its own names, not every folder above it again, nor a call
// of its own to list it.
TEST_F(CrowdedBTRFSSnapshot, AnotherMembersDeepHeapOfSubvolumesCostsOthersMountsAFewSeconds) {
    constexpr uid_t member = ordinaryID;
    constexpr uid_t other = ordinaryID - 1;
    constexpr int depth = 3000;
    constexpr int subvolumes = 32768;
    const std::string hers = places.volume + "/home/ada";
    const std::string his = places.volume + "/home/bo";
    std::filesystem::create_directories(hers);
    std::filesystem::create_directories(his);
    ASSERT_EQ(run({"/usr/bin/btrfs", "subvolume", "create", hers + "/VMs"}), "");
    write(hers + "/VMs/disk.img", "her disk");
    for (const auto& [folder, owner] : {std::pair{hers, member}, {his, other}})
        ASSERT_EQ(run({"/usr/bin/chown", "-R", std::to_string(owner) + ":" + std::to_string(owner),
                       folder}),
                  "");
    ::chmod(hers.c_str(), 0700);
    ::chmod(his.c_str(), 0755);

    ServerOptions options = asTheService();
    options.allowedUsers = {0, member, other};
    TestServer server(places, options);
    ASSERT_EQ(::chmod(places.socket.c_str(), 0666), 0);
    const std::string name = "tandrel-2024-05-01-123456";
    const auto timedMount = [&](uid_t asker, FileDescriptor& view, double& seconds) {
        const auto started = std::chrono::steady_clock::now();
        auto reply = asUser(asker, {}, [&] {
            return ask(places.socket, SnapshotHelperProtocol::Request::mount(name), &view);
        });
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return reply;
    };
    // Mounted and given back, in seconds; her disk is in her view.
    const auto timedWhole = [&](uid_t asker) {
        FileDescriptor view;
        double seconds = 0;
        const auto reply = timedMount(asker, view, seconds);
        EXPECT_TRUE(reply && reply->folder) << (reply ? reply->error.value_or("") : "");
        if (!reply || !reply->folder) return seconds;
        std::string disk;
        std::ifstream(throughView(view) + "/home/ada/VMs/disk.img") >> disk;
        EXPECT_EQ(disk, "her") << asker;
        view.reset();
        asUser(asker, {}, [&] {
            return ask(places.socket, SnapshotHelperProtocol::Request::unmount(*reply->folder));
        });
        return seconds;
    };
    const double herAlone = timedWhole(member);
    const double rootAlone = timedWhole(0);

    const auto startedMaking = std::chrono::steady_clock::now();
    {
        KernelSnapshotSystem system;
        FileDescriptor folder(::open(his.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(folder.isOpen());
        for (int i = 0; i < depth; ++i) {
            ASSERT_EQ(::mkdirat(folder.get(), "d", 0755), 0);
            folder =
                FileDescriptor(::openat(folder.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            ASSERT_TRUE(folder.isOpen());
        }
        for (int i = 0; i < subvolumes; ++i)
            ASSERT_EQ(system.makeSubvolume(folder.get(), "s" + std::to_string(i), 0755),
                      std::nullopt);
    }
    std::cout
        << "made " << depth << " nested folders and " << subvolumes << " subvolumes in "
        << std::chrono::duration<double>(std::chrono::steady_clock::now() - startedMaking).count()
        << " s\n";
    ASSERT_EQ(
        run({"/usr/bin/chown", "-R", std::to_string(other) + ":" + std::to_string(other), his}),
        "");
    // What he wrote is committed first: the file system's commit of tens of thousands of
    // new subvolumes holds up whoever writes next, the helper or anyone else, and is the
    // cost of his writing, not of the helper's walk.
    {
        const FileDescriptor volume(::open(his.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_EQ(::syncfs(volume.get()), 0);
    }

    // His first, under way while she and root ask.
    FileDescriptor hisView;
    double hisSeconds = 0;
    std::optional<SnapshotHelperProtocol::Reply> hisReply;
    std::thread him([&] { hisReply = timedMount(other, hisView, hisSeconds); });
    std::this_thread::sleep_for(1s);
    const double herSeconds = timedWhole(member);
    const double rootSeconds = timedWhole(0);
    him.join();
    // And hers again while he holds his view, whose record names as many places as a
    // record holds.
    const double herBesideHis = timedWhole(member);
    std::size_t peakKiB = 0;
    std::ifstream status("/proc/" + std::to_string(server.pid()) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) peakKiB = std::stoul(line.substr(6));
    std::cout << "her mount took " << herSeconds << " s (alone " << herAlone << " s, beside his "
              << "view " << herBesideHis << " s), root's " << rootSeconds << " s (alone "
              << rootAlone << " s), his " << hisSeconds << " s; the helper's peak memory "
              << peakKiB / 1024 << " MiB\n";
    // Within a few seconds, even under the sanitizers, and far from the gigabytes a walk
    // that kept every path took. On a machine of its own each takes about a second more
    // than alone; the bound leaves room for two cores busy with other work, where it
    // takes up to five more, and still fails a walk that costs others tens of seconds.
    constexpr double besideAHeap = 8;
    EXPECT_LT(herSeconds, herAlone + besideAHeap);
    EXPECT_LT(herBesideHis, herAlone + besideAHeap);
    EXPECT_LT(rootSeconds, rootAlone + besideAHeap);
    EXPECT_LT(peakKiB, std::size_t{1} << 20);
    // His ends too, within its bound, and counts what it could not hold.
    ASSERT_TRUE(hisReply);
    EXPECT_LT(hisSeconds, static_cast<double>(Helper::longestMount.count()) + 10);
    if (hisReply->folder) {
        EXPECT_TRUE(std::filesystem::is_directory(throughView(hisView) + "/home/bo/d/d"));
        EXPECT_GT(hisReply->moreLeftOut, 0u);
    }
}

}  // namespace
}  // namespace tandrel::bTRFSSnapshotTests
