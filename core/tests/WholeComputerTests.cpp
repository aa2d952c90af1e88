/*
 * Pins what a whole-computer backup leaves out, whether the program can read everything, and what
 * is said about the place it runs from. Exclusions are built from the user's choices, the
 * repository path, a mount list, a root and swap files, then asked about single paths given as
 * components below that root. An answer is either nothing, meaning the path is kept, or a reason
 * naming the place that caused it. Most cases use invented tables, so they need no special
 * machine; one test makes real mounts and skips itself where it cannot.
 */
#include "core/model/WholeComputer.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <unordered_set>

#include "platform/process/ChildProcess.hpp"
#include "platform/testing/TemporaryFolder.hpp"

namespace tandrel::wholeComputerTests {
namespace {

using Reason = Exclusions::Reason;
using Path = std::vector<std::string>;

TEST(WholeComputer, ExclusionsAddTheStandardizedRepository) {
    const Exclusions::Chosen chosen{{"/home/ann/Videos"}, {"*.tmp"}, 10};
    // Both forms of having no repository must leave the system folders exactly as they are, with
    // no extra entry.
    for (const std::optional<std::string_view> none :
         {std::optional<std::string_view>(), std::optional<std::string_view>("")}) {
        const Exclusions plain = WholeComputer::exclusions(chosen, none, std::vector<Mount>{});
        EXPECT_EQ(plain.systemFolders(), WholeComputer::systemFolders());
        EXPECT_EQ(plain.chosen(), chosen);
        // std::includes needs both ranges sorted in the same order, so the name sets must iterate
        // in order. The begin and end iterators come from separate calls, which works only while
        // those calls return the same container and not a fresh copy.
        EXPECT_TRUE(std::includes(plain.names().begin(), plain.names().end(),
                                  Exclusions::defaultNames().begin(),
                                  Exclusions::defaultNames().end()));
        EXPECT_TRUE(plain.names().contains("lost+found"));
        EXPECT_EQ(plain.anchoredPaths(), Exclusions::defaultAnchoredPaths());
    }
    const Exclusions withRepository =
        WholeComputer::exclusions({}, "/srv/backups/Tandrel/", std::vector<Mount>{});
    // The repository adds exactly one folder, stored without its trailing slash. Paths are
    // compared by component, so the spelling with the slash must not survive as a different entry.
    EXPECT_EQ(withRepository.systemFolders().size(), WholeComputer::systemFolders().size() + 1);
    EXPECT_TRUE(withRepository.systemFolders().contains("/srv/backups/Tandrel"));
    EXPECT_TRUE(WholeComputer::exclusions({}, "/media/ann/Drive/Backup", std::vector<Mount>{})
                    .systemFolders()
                    .contains("/media/ann/Drive/Backup"));
}

TEST(WholeComputer, SnapshotAndContainerStoresAreLeftOutWithEveryHomesOwn) {
    // The root is given as the whole system, and the home asked about below is ann's. The cases
    // under nina and root therefore show that container stores are left out for other users as
    // well.
    const Exclusions scope = WholeComputer::exclusions({}, std::nullopt, std::vector<Mount>{}, "/");
    const struct {
        std::string path;
        bool leftOut;
    } cases[] = {
        {"/.snapshots/1/snapshot/etc/passwd", true},
        {"/home/.snapshots/2/snapshot/nina/notes", true},
        {"/var/lib/docker/btrfs/subvolumes/abc/usr/bin/sh", true},
        {"/var/lib/containers/storage/btrfs/subvolumes/abc/etc", true},
        {"/home/nina/.local/share/containers/storage/btrfs/subvolumes/x/etc", true},
        {"/root/.local/share/containers/storage/btrfs/subvolumes/y", true},
        // Volumes and everything beside the layer stores stay.
        {"/var/lib/docker/volumes/db/_data/table", false},
        {"/var/lib/containers/storage/volumes/db/_data", false},
        {"/home/nina/.local/share/containers/storage/volumes/db", false},
        {"/home/nina/.snapshots/mine", false},
        {"/snapshots/1", false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> components;
        // Splits an absolute path into components, starting at 1 to skip the leading slash. For
        // /snapshots/1 the slash at index 10 ends the first piece, snapshots, and start becomes
        // 11. No further slash is found, so end is capped at the length 12, the piece is 1, and
        // start becomes 13, which ends the loop.
        for (std::size_t start = 1; start < c.path.size();) {
            const std::size_t end = std::min(c.path.find('/', start), c.path.size());
            components.push_back(c.path.substr(start, end - start));
            start = end + 1;
        }
        EXPECT_EQ(scope.excludes(components, "/", "/home/ann").has_value(), c.leftOut) << c.path;
    }
    // The exclusions of another root leave out the stores of every home below it, found
    // by name alone: a home made after the exclusions were built is no exception.
    const std::string root = "/mnt/x";
    const Exclusions below =
        WholeComputer::exclusions({}, std::nullopt, std::vector<Mount>{}, root);
    // The reason names the excluded folder, not the last component asked about: the path ending in
    // subvolumes/x still reports btrfs. The third path has its home below var/home, so homes are
    // not looked for directly under /home alone.
    for (const Path& store :
         {Path{"root", ".local", "share", "containers", "storage", "btrfs"},
          Path{"home", "nina", ".local", "share", "containers", "storage", "btrfs", "subvolumes",
               "x"},
          Path{"var", "home", "bo", ".local", "share", "containers", "storage", "btrfs"}})
        EXPECT_EQ(below.excludes(store, root, "/mnt/x/home/ann"), Reason::knownCache("btrfs"))
            << store[1];
    // The folder above the layer store must stay in scope, or the volumes beside the store would
    // be lost with it.
    EXPECT_EQ(below.excludes(Path{"home", "nina", ".local", "share", "containers", "storage"}, root,
                             "/mnt/x/home/ann"),
              std::nullopt);
}

// What a whole-computer backup of "/" leaves out, and what it keeps.
TEST(WholeComputer, LeavesOutTheSystemsOwnVolatilePlaces) {
    // The name holds a space and matches no usual swap file name, so only this list can cause it
    // to be left out.
    const std::vector<std::string> swaps = {"/data/extra swap"};
    const Exclusions scope = WholeComputer::exclusions({}, "/srv/backups/Tandrel", {}, "/", swaps);
    const std::string home = "/home/ann";
    // A reason usually carries the last component of the matched place, so /var/tmp gives tmp and
    // the repository gives Tandrel, but the trash keeps its longer path .local/share/Trash.
    // Matching is by whole components and by position: .cache directly in a home is left out,
    // while the one inside .config is kept.
    const struct {
        Path path;
        std::optional<Reason> expected;
    } cases[] = {
        {{"proc", "1", "status"}, Reason::knownCache("proc")},
        {{"sys", "kernel"}, Reason::knownCache("sys")},
        {{"dev", "sda"}, Reason::knownCache("dev")},
        {{"run", "user", "1000", "bus"}, Reason::knownCache("run")},
        {{"tmp", "scratch.txt"}, Reason::knownCache("tmp")},
        {{"var", "tmp", "systemd-private"}, Reason::knownCache("tmp")},
        {{"var", "cache", "apt"}, Reason::knownCache("cache")},
        {{"swapfile"}, Reason::knownCache("swapfile")},
        {{"swap.img"}, Reason::knownCache("swap.img")},
        {{"data", "extra swap"}, Reason::knownCache("extra swap")},
        {{"lost+found"}, Reason::knownCache("lost+found")},
        {{"home", "lost+found"}, Reason::knownCache("lost+found")},
        {{".tandrel-snapshots", "2026-12-14", "etc"}, Reason::knownCache(".tandrel-snapshots")},
        {{"srv", "backups", "Tandrel", "data"}, Reason::knownCache("Tandrel")},
        {{"home", "ann", ".cache", "x"}, Reason::knownCache(".cache")},
        {{"home", "bob", ".cache"}, Reason::knownCache(".cache")},  // every user's cache
        {{"root", ".cache"}, Reason::knownCache(".cache")},
        {{"home", "ann", ".local", "share", "Trash"}, Reason::knownCache(".local/share/Trash")},
        // What is kept: the system's settings and state, the users' files, and names
        // that merely begin like a left-out place.
        {{"etc", "fstab"}, std::nullopt},
        {{"var", "lib", "dpkg"}, std::nullopt},
        {{"var", "tmpfiles"}, std::nullopt},
        {{"devices"}, std::nullopt},
        {{"swapfile.bak"}, std::nullopt},
        {{"data", "extra"}, std::nullopt},
        {{"home", "ann", "notes.txt"}, std::nullopt},
        {{"home", "bob", ".cache-old"}, std::nullopt},
        {{"home", "bob", ".config", ".cache"}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scope.excludes(c.path, "/", home), c.expected) << c.path.back();
}

TEST(WholeComputer, SwapFilesComeFromTheKernelsList) {
    // Only lines of type file with an absolute path count, which drops the header, the partition
    // and zram0. The kernel writes a space inside a name as the octal escape \040, and it must be
    // turned back into a space or the path would match no real file.
    const std::string procSwaps =
        "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"
        "/dev/nvme0n1p3                          partition\t8388604\t\t0\t\t-2\n"
        "/swapfile                               file\t\t2097148\t\t0\t\t-3\n"
        "/var/swap\\040space                     file\t\t1024\t\t0\t\t-4\n"
        "zram0 file 1 0 -5\n"
        "\n";
    EXPECT_EQ(WholeComputer::swapFiles(procSwaps),
              (std::vector<std::string>{"/swapfile", "/var/swap space"}));
    // An empty list, or a header without a line break, gives no swap files and is not an error.
    EXPECT_EQ(WholeComputer::swapFiles(""), std::vector<std::string>{});
    EXPECT_EQ(WholeComputer::swapFiles("Filename Type Size Used Priority"),
              std::vector<std::string>{});
}

// A scratch root with its own disk, a separate /home, and beside them a tmpfs, a
// removable disk, the backup's own folder, a network share and a FUSE mount.
TEST(WholeComputer, ScopeKeepsTheLocalDisksAndLeavesOutTheRest) {
    const std::string root = "/scratch/root";
    // The mounts cover each way to be judged: by type (tmpfs, nfs4, fuse.sshfs), by the removable
    // flag (stick), and by lying outside the root (/proc and /elsewhere), which makes a mount
    // irrelevant here. The separate btrfs disk at home stays in scope.
    const std::vector<Mount> mounts{
        {"/", "ext4", "/dev/sda2", false},
        {"/proc", "proc", "proc", false},
        {root, "ext4", "/dev/sdb1", false},
        {root + "/home", "btrfs", "/dev/sdc1", false},
        {root + "/tmp", "tmpfs", "tmpfs", false},
        {root + "/tmp/inner", "ext4", "/dev/sdd1", false},
        {root + "/stick", "ext4", "/dev/loop0", true},
        {root + "/backup", "ext4", "/dev/sde1", false},
        {root + "/share", "nfs4", "server:/export", false},
        {root + "/remote", "fuse.sshfs", "ann@server:", false},
        {"/elsewhere", "tmpfs", "tmpfs", false},
    };
    // Two local disks are missing from this set on purpose. The one at tmp/inner already lies
    // below the left-out tmp, and the one at backup is an ordinary ext4 disk that is left out only
    // once it is named as the repository.
    EXPECT_EQ(
        WholeComputer::mountsLeftOut(mounts, root),
        (std::set<std::string>{root + "/remote", root + "/share", root + "/stick", root + "/tmp"}));
    // The mounts and the repository meet here: backup joins the left-out folders through the
    // second argument, again written with a trailing slash.
    const Exclusions scope = WholeComputer::exclusions({}, root + "/backup/", mounts, root);
    const std::string home = root + "/home/ann";
    const struct {
        Path path;
        std::optional<Reason> expected;
    } cases[] = {
        {{"etc", "fstab"}, std::nullopt},
        {{"home", "ann", "notes.txt"}, std::nullopt},
        {{"tmp", "scratch.txt"}, Reason::knownCache("tmp")},
        {{"tmp", "inner", "x"}, Reason::knownCache("tmp")},
        {{"stick", "photo.jpg"}, Reason::knownCache("stick")},
        {{"backup", "data"}, Reason::knownCache("backup")},
        {{"share", "file"}, Reason::knownCache("share")},
        {{"remote", "file"}, Reason::knownCache("remote")},
        // The system's own places are the root's.
        {{"proc", "1", "status"}, Reason::knownCache("proc")},
        {{"var", "tmp", "x"}, Reason::knownCache("tmp")},
        {{"var", "lib", "x"}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scope.excludes(c.path, root, home), c.expected) << c.path.back();

    // Automounted drives live under /media or /run/media; the root's own mounts of a
    // real system's kernel trees are already system folders and not listed again.
    EXPECT_EQ(
        WholeComputer::mountsLeftOut({{"/media/ann/USB", "ext4", "/dev/sdf1", false},
                                      {"/run/media/ann/Disk", "xfs", "/dev/sdg1", false},
                                      {"/run/user/1000/gvfs", "fuse.gvfsd-fuse", "gvfsd", false},
                                      {"/boot/efi", "vfat", "/dev/sda1", false},
                                      {"/var", "xfs", "/dev/sda3", false}},
                                     "/"),
        (std::set<std::string>{"/media/ann/USB"}));
}

// The same over this process's real mount table: a tmpfs, a loop-mounted disk image
// flagged removable and the backup's folder, bind-mounted, below a scratch root.
// Mounting needs root; elsewhere the test is skipped.
TEST(WholeComputer, RealMountsBelowAScratchRootAreLeftOut) {
    namespace fs = std::filesystem;
    // GTEST_SKIP returns from the test body, so nothing below runs and no mount is attempted.
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    // Declared first so that it is destroyed last: the disk image and the source of the bind mount
    // live here and must outlast the mounts that use them.
    const TemporaryFolder scratch;
    // The root lies where an administrator mounts things for a while, not in a temporary
    // folder, which a whole-computer backup leaves out as a whole.
    std::string pattern = "/mnt/tandrel-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so from here on the pattern holds the real path
    // of the new folder.
    if (::mkdtemp(pattern.data()) == nullptr) GTEST_SKIP() << "no scratch folder under /mnt";
    // Removal must come after unmounting, or remove_all would walk into the mounted file systems
    // and delete their contents. Locals are destroyed in reverse order, so this object has to stay
    // declared before the one that unmounts.
    struct RemoveAtEnd {
        std::string top;
        ~RemoveAtEnd() {
            // The error_code overload reports a failed removal without throwing, which matters
            // because an exception leaving a destructor ends the program.
            std::error_code ignored;
            fs::remove_all(top, ignored);
        }
    } removeAtEnd{pattern};
    const std::string root = pattern + "/root";
    // Three of these folders become mount points. The fourth, kept, stays a plain folder and shows
    // that the root's own files remain in scope.
    for (const char* folder : {"tmp", "stick", "backup", "kept"})
        fs::create_directories(root + "/" + folder);
    fs::create_directories(scratch / "elsewhere");
    std::ofstream(root + "/kept/own.txt") << "x";
    const auto run = [](const std::vector<std::string>& arguments) {
        return ChildProcess::run(arguments, std::chrono::seconds(60)).succeeded();
    };
    // Undoes the mounts in reverse order on every way out of the test, including a skip or a
    // failed assertion. A point is added only after its mount succeeded, so nothing is unmounted
    // that this test did not mount.
    struct Unmount {
        std::vector<std::string> points;
        ~Unmount() {
            for (auto point = points.rbegin(); point != points.rend(); ++point)
                ChildProcess::run({"/usr/bin/umount", *point}, std::chrono::seconds(60));
        }
    } unmount;
    // The first mount doubles as a probe: even root may be refused, and that skips the test. Once
    // it has worked, a failing bind mount counts as a real failure.
    if (!run({"/usr/bin/mount", "-t", "tmpfs", "tandrel-test", root + "/tmp"}))
        GTEST_SKIP() << "this system does not let the test mount";
    unmount.points.push_back(root + "/tmp");
    ASSERT_TRUE(run({"/usr/bin/mount", "--bind", scratch / "elsewhere", root + "/backup"}));
    unmount.points.push_back(root + "/backup");
    const std::string image = scratch / "disk.img";
    std::ofstream(image).close();
    // resize_file needs an existing file, hence the empty one made just before. 8 << 20 is
    // 8,388,608 bytes, or 8 MiB.
    fs::resize_file(image, 8 << 20);
    // The mount is tried only if the file system was made. A failure of either step is tolerated,
    // because the tmpfs and the backup folder can still be checked without the loop device.
    const bool loop = run({"/usr/sbin/mkfs.ext4", "-q", "-F", image}) &&
                      run({"/usr/bin/mount", "-o", "loop", image, root + "/stick"});
    if (loop) unmount.points.push_back(root + "/stick");

    // Loop devices never carry the removable flag themselves; the test gives it to them.
    const auto mounts = MountTable::current(
        [](std::string_view source) { return source.starts_with("/dev/loop"); });
    // The result must be compared with end before it is dereferenced, so the checks below use
    // ASSERT_NE, which leaves the test when a mount is not in the table.
    const auto at = [&](const std::string& point) {
        return std::find_if(mounts.begin(), mounts.end(),
                            [&](const Mount& mount) { return mount.mountPoint == point; });
    };
    ASSERT_NE(at(root + "/tmp"), mounts.end());
    EXPECT_EQ(at(root + "/tmp")->type, "tmpfs");
    if (loop) {
        ASSERT_NE(at(root + "/stick"), mounts.end());
        EXPECT_EQ(at(root + "/stick")->type, "ext4");
        EXPECT_TRUE(at(root + "/stick")->removable);
    }
    const Exclusions scope = WholeComputer::exclusions({}, root + "/backup", mounts, root);
    // The home passed here lies outside the scratch root, so no rule tied to a user's own folder
    // can decide these answers.
    EXPECT_EQ(scope.excludes(Path{"kept", "own.txt"}, root, "/nonexistent"), std::nullopt);
    EXPECT_EQ(scope.excludes(Path{"tmp", "x"}, root, "/nonexistent"), Reason::knownCache("tmp"));
    EXPECT_EQ(scope.excludes(Path{"backup", "x"}, root, "/nonexistent"),
              Reason::knownCache("backup"));
    // Without the loop mount the test ends as skipped, not passed, so the report shows that the
    // removable disk went unchecked.
    if (loop)
        EXPECT_EQ(scope.excludes(Path{"stick", "x"}, root, "/nonexistent"),
                  Reason::knownCache("stick"));
    else
        GTEST_SKIP() << "no loop device here; the tmpfs and the backup folder were checked";
}

TEST(WholeComputer, AccessAsksTheTestOnceAboutTheProbe) {
    std::vector<std::string> asked;
    // Stands in for the real attempt to list a folder: it notes each path it is asked about and
    // gives the chosen answer. The paths are copied into strings, since a view could outlive the
    // text it points to.
    const auto answer = [&](bool listed) {
        return WholeComputer::access([&](std::string_view path) {
            asked.emplace_back(path);
            return listed;
        });
    };
    EXPECT_EQ(answer(true), WholeComputer::Access::granted);
    EXPECT_EQ(answer(false), WholeComputer::Access::needsFullDiskAccess);
    // Two calls leave two entries, so each call asked exactly once, and about /root.
    EXPECT_EQ(asked, (std::vector<std::string>{"/root", "/root"}));
    // Full access has nothing to explain and so has no sentence; only the limited case carries
    // one.
    EXPECT_EQ(WholeComputer::Access(WholeComputer::Access::granted).sentence(), std::nullopt);
    EXPECT_EQ(WholeComputer::Access(WholeComputer::Access::needsFullDiskAccess).sentence(),
              "Tandrel runs as you, not as the administrator, so files that only the "
              "administrator can read are recorded as unreadable on every backup.");
    // The superuser may read everything; anyone else may not list the probe.
    if (::geteuid() == 0) {
        EXPECT_EQ(WholeComputer::access(), WholeComputer::Access::granted);
    } else {
        EXPECT_EQ(WholeComputer::access(), WholeComputer::Access::needsFullDiskAccess);
    }
}

TEST(AppLocation, FromTheBundlePath) {
    // Places are matched from the start of the path and by whole components. So /tmpfiles is not
    // taken for /tmp, and a media folder inside a home is not taken for /media. Anything outside
    // the temporary and automount places counts as installed, even a copy in Downloads.
    const std::vector<std::pair<std::string, AppLocation>> cases = {
        {"/usr/bin/tandrel", AppLocation::installed},
        {"/opt/tandrel/bin/tandrel", AppLocation::installed},
        {"/home/ann/Downloads/tandrel/tandrel", AppLocation::installed},
        {"/tmp/.mount_TandreXYZ/usr/bin/tandrel", AppLocation::temporaryCopy},
        {"/var/tmp/tandrel/tandrel", AppLocation::temporaryCopy},
        {"/media/ann/USB/tandrel", AppLocation::diskImage},
        {"/run/media/ann/USB/tandrel", AppLocation::diskImage},
        {"/tmpfiles/tandrel", AppLocation::installed},
        {"/home/ann/media/tandrel", AppLocation::installed},
    };
    for (const auto& [path, location] : cases)
        EXPECT_EQ(AppLocation::of(path), location) << path;
    EXPECT_EQ(AppLocation(AppLocation::installed).sentence(), std::nullopt);
    // The arrow dereferences the optional sentence directly, so both of these locations must have
    // one.
    EXPECT_TRUE(AppLocation(AppLocation::temporaryCopy)
                    .sentence()
                    ->starts_with("Tandrel is running from a copy that is not installed."));
    EXPECT_TRUE(AppLocation(AppLocation::diskImage)
                    .sentence()
                    ->ends_with("open it from your applications menu."));
    // Building the set needs a hash and an equality for the type; two entries show that the
    // locations are kept apart.
    const std::unordered_set<AppLocation> locations = {AppLocation::installed,
                                                       AppLocation::diskImage};
    EXPECT_EQ(locations.size(), 2u);
}

}  // namespace
}  // namespace tandrel::wholeComputerTests
