#include "core/model/SnapshotMount.hpp"
#include "helper-protocol/SnapshotHelper.hpp"
#include "helper/CallerPolicy.hpp"
#include "helper/FolderDescent.hpp"
#include "helper/FolderPassage.hpp"
#include "helper/HelperServer.hpp"
#include "helper/Holder.hpp"
#include "helper/MountRecord.hpp"
#include "helper/ReadPlan.hpp"
#include "helper/SnapshotSystem.hpp"
#include "helper/TrustedFolder.hpp"
#include "platform/testing/ScopedEnvironment.hpp"
#include "platform/testing/ScopedUmask.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <ctime>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <thread>
#include <utility>

namespace tandrel::helperPartsTests {
namespace {

using Places = std::vector<std::string>;
using Item = ReadPlan::Item;

Mount mounted(std::string point, std::string type, std::string source) {
    return Mount{std::move(point), std::move(type), std::move(source), false};
}

TEST(ReadPlan, EveryLocalFileSystemIsReadFromItsSnapshotOrAsItIs) {
    // A common layout: "/" and "/home" are subvolumes of one btrfs file system,
    // "/boot" an ext4 partition with a FAT one below it, "/data" another disk's ext4;
    // the kernel's folders, a network share, a USB stick and the helper's own places
    // are never read; "/srv" and "/var/lib/machines" are subvolumes nested in "/".
    const std::vector<Mount> mounts = {
        mounted("/", "btrfs", "/dev/sda2"),
        mounted("/proc", "proc", "proc"),
        mounted("/run", "tmpfs", "tmpfs"),
        mounted("/run/tandrel-helper/snapshots/1000/X", "btrfs", "/dev/sda2"),
        mounted("/home", "btrfs", "/dev/sda2"),
        mounted("/boot", "ext4", "/dev/sda1"),
        mounted("/boot/efi", "vfat", "/dev/sda3"),
        mounted("/data", "ext4", "/dev/sdb1"),
        mounted("/mnt/share", "nfs4", "server:/export"),
        mounted("/media/stick", "vfat", "/dev/sdc1"),
        mounted("/tmp", "tmpfs", "tmpfs"),
    };
    std::vector<std::string> asked;
    const auto nested = [&](const std::string& subvolume, const ReadPlan::PassOver&) {
        asked.push_back(subvolume);
        if (subvolume == "/")
            return ReadPlan::Found{{"srv", "var/lib/machines", "var/lib/machines/guest", "home/old",
                                    ".tandrel-snapshots/A/0", "proc/x"}};
        if (subvolume == "/home") return ReadPlan::Found{{"alice/projects"}};
        return ReadPlan::Found{};
    };
    const ReadPlan plan = ReadPlan::make("/", mounts, nested,
                                         {"/.tandrel-snapshots", "/run/tandrel-helper/snapshots"});
    EXPECT_EQ(plan.items, (std::vector<Item>{
                              {"", "/", false},
                              {"boot", "/boot", true},
                              {"boot/efi", "/boot/efi", true},
                              {"data", "/data", true},
                              {"home", "/home", false},
                              {"home/alice/projects", "/home/alice/projects", false},
                              {"srv", "/srv", false},
                              {"var/lib/machines", "/var/lib/machines", false},
                              {"var/lib/machines/guest", "/var/lib/machines/guest", false},
                          }));
    EXPECT_EQ(asked, (std::vector<std::string>{"/", "/home"}));
    EXPECT_EQ(plan.livePlaces(), (Places{"/boot", "/boot/efi", "/data"}));
}

TEST(ReadPlan, SnapshotAndContainerStoresAreNeverSnapshotted) {
    // openSUSE's snapper layout (the root a snapshot of its own, /.snapshots a
    // subvolume mounted beside it), with hundreds of Docker and Podman layers, the
    // rootless ones in homes, snapper's store for /home, and a user's cache made a
    // subvolume of its own (every user's cache is left out, "*" standing for the user).
    const std::vector<Mount> mounts = {
        mounted("/", "btrfs", "/dev/vda2"),
        mounted("/.snapshots", "btrfs", "/dev/vda2"),
        mounted("/home", "btrfs", "/dev/vda2"),
        mounted("/var", "btrfs", "/dev/vda2"),
    };
    const auto nested = [](const std::string& subvolume, const ReadPlan::PassOver&) {
        ReadPlan::Found all;
        std::vector<std::string>& found = all.subvolumes;
        if (subvolume == "/var") {
            for (int i = 0; i < 300; ++i) {
                found.push_back("lib/docker/btrfs/subvolumes/layer" + std::to_string(i));
                found.push_back("lib/containers/storage/btrfs/subvolumes/layer" +
                                std::to_string(i));
            }
            found.push_back("lib/machines");
        }
        if (subvolume == "/home")
            found = {".snapshots/1/snapshot", "nina/.local/share/containers/storage/btrfs/x",
                     "nina/mine", "nina/.local/share/containers-not", "nina/.cache"};
        if (subvolume == "/")
            found = {"root/.local/share/containers/storage/btrfs/subvolumes/y", "srv"};
        return all;
    };
    const ReadPlan plan = ReadPlan::make("/", mounts, nested, {});
    EXPECT_EQ(plan.items, (std::vector<Item>{
                              {"", "/", false},
                              {"home", "/home", false},
                              {"home/nina/.local/share/containers-not",
                               "/home/nina/.local/share/containers-not", false},
                              {"home/nina/mine", "/home/nina/mine", false},
                              {"srv", "/srv", false},
                              {"var", "/var", false},
                              {"var/lib/machines", "/var/lib/machines", false},
                          }));
}

TEST(ReadPlan, HiddenMountsAndSnapshotsBeyondTheLimitAreHandled) {
    // A later mount at a place hides the earlier ones at and below it.
    const std::vector<Mount> mounts = {
        mounted("/", "btrfs", "/dev/sda2"),
        mounted("/home", "ext4", "/dev/sda1"),
        mounted("/home/alice/disk", "ext4", "/dev/sdb1"),
        mounted("/home", "btrfs", "/dev/sda2"),
    };
    const auto nested = [](const std::string& subvolume, const ReadPlan::PassOver&) {
        return subvolume == "/" ? ReadPlan::Found{{"a", "b", "c"}} : ReadPlan::Found{};
    };
    EXPECT_EQ(ReadPlan::make("/", mounts, nested, {}, {}, 3).items,
              (std::vector<Item>{{"", "/", false},
                                 {"a", "/a", false},
                                 {"b", "/b", true},
                                 {"c", "/c", true},
                                 {"home", "/home", false}}));
    // A volume that is not mounted where told has no file system to match: every
    // mount below it is read as it is.
    EXPECT_EQ(ReadPlan::make("/v", {mounted("/v/x", "btrfs", "/dev/sda2")}, nullptr, {}).items,
              (std::vector<Item>{{"", "/v", false}, {"x", "/v/x", true}}));
}

// A member's mount: ada's home closed to him, cy's open, his own subvolumes many. The
// snapshots go to root's and his own first; what lies in ada's closed home is neither
// mounted nor named; cy's, which may not be read as it is under folders frozen in the
// snapshot, is left out and named once no snapshot is left for it; his own past the
// snapshots is read as it is, up to the most places a mount holds.
TEST(ReadPlan, AMountHoldsWhatItsPersonReachesWithTheSystemsAndTheirOwnFirst) {
    const std::vector<Mount> mounts = {mounted("/", "btrfs", "/dev/sda2")};
    std::vector<std::string> found = {"home/cy/work", "home/cy/work/inner", "home/ada/private",
                                      "home/ada/open", "srv"};
    for (int i = 0; i < 6; ++i)
        found.push_back("home/bo/s" + std::to_string(i));
    const auto nested = [&](const std::string& subvolume, const ReadPlan::PassOver&) {
        return subvolume == "/" ? ReadPlan::Found{found, 2} : ReadPlan::Found{};
    };
    const auto judge = [](const std::string& path) {
        if (path.starts_with("/home/ada/")) return ReadPlan::Standing{false, false, false};
        if (path.starts_with("/home/cy/")) return ReadPlan::Standing{true, false, false};
        return ReadPlan::Standing{true, true, true};
    };
    // 4 snapshots: the volume, /srv, and bo's first two; 7 places in all.
    const ReadPlan plan = ReadPlan::make("/", mounts, nested, {}, judge, 4, 7);
    EXPECT_EQ(plan.items, (std::vector<Item>{{"", "/", false},
                                             {"home/bo/s0", "/home/bo/s0", false},
                                             {"home/bo/s1", "/home/bo/s1", false},
                                             {"home/bo/s2", "/home/bo/s2", true},
                                             {"home/bo/s3", "/home/bo/s3", true},
                                             {"home/bo/s4", "/home/bo/s4", true},
                                             {"srv", "/srv", false}}));
    // What lies in a place left out is named with it; found but not placed, counted.
    // Each with the true reason: bo's own had no room among the places, cy's, which
    // may not be read as it is, none among the snapshots.
    EXPECT_EQ(plan.leftOut, (std::vector<ReadPlan::Left>{
                                {"/home/bo/s5", ReadPlan::Why::pastPlaces, 0, true},
                                {"/home/cy/work", ReadPlan::Why::pastSnapshots, 0, false}}));
    EXPECT_EQ(plan.leftOutUnnamed, 2u);
    EXPECT_THAT(plan.leftOutCounted, ::testing::IsEmpty());

    // With snapshots enough, cy's is snapshotted, never read as it is should that fail.
    const ReadPlan roomy = ReadPlan::make("/", mounts, nested, {}, judge);
    EXPECT_THAT(roomy.items,
                ::testing::Contains(Item{"home/cy/work", "/home/cy/work", false, false}));
    EXPECT_THAT(roomy.leftOutPlaces(), ::testing::IsEmpty());
    for (const Item& item : roomy.items)
        EXPECT_THAT(item.source, ::testing::Not(::testing::StartsWith("/home/ada")));
}

// As the kernel's walk of the volume's nested subvolumes, all of them below "/": what it is
// told to pass over is not counted, and past `keeps` a place is counted without a name.
ReadPlan::Nested kernelWalk(std::vector<std::string> places, std::size_t keeps) {
    return [places = std::move(places), keeps](const std::string& subvolume,
                                               const ReadPlan::PassOver& passOver) {
        ReadPlan::Found found;
        if (subvolume != "/") return found;
        for (const std::string& place : places) {
            if (passOver(place)) continue;
            if (found.subvolumes.size() >= keeps) {
                ++found.unnamed;
                continue;
            }
            found.subvolumes.push_back(place);
        }
        return found;
    };
}

// Another account's heap of subvolumes, made before hers, takes none of her room. For
// a member, his closed home is passed over before the walk counts a place toward its
// bound, so the walk keeps hers; for root, who reaches both, the places left go to
// every account in turn, so his heap leaves hers read.
TEST(ReadPlan, AnotherAccountsHeapTakesNoOnesRoom) {
    const std::vector<Mount> mounts = {mounted("/", "btrfs", "/dev/sda2")};
    // As the kernel's walk, keeping 5 at most.
    std::vector<std::string> walked;
    for (int i = 0; i < 8; ++i)
        walked.push_back("home/bo/heap/s" + std::to_string(i));
    walked.push_back("home/ada/VMs/win");
    const ReadPlan::Nested nested = kernelWalk(std::move(walked), 5);
    const auto hers = [](const ReadPlan& plan) {
        return std::count_if(plan.items.begin(), plan.items.end(),
                             [](const Item& item) { return item.place == "home/ada/VMs/win"; });
    };
    // Ada's mount: bo's home is closed to her.
    const ReadPlan adas = ReadPlan::make("/", mounts, nested, {}, [](const std::string& path) {
        if (path.starts_with("/home/bo/")) return ReadPlan::Standing{false, false, false, 1001};
        return ReadPlan::Standing{true, true, true, 1000};
    });
    EXPECT_EQ(hers(adas), 1);
    EXPECT_EQ(adas.leftOutUnnamed, 0u);
    EXPECT_THAT(adas.leftOutPlaces(), ::testing::IsEmpty());

    // Root's mount, with room for the volume's snapshot and three places more.
    const auto all = [](const std::string& subvolume, const ReadPlan::PassOver&) {
        ReadPlan::Found found;
        if (subvolume != "/") return found;
        for (int i = 0; i < 8; ++i)
            found.subvolumes.push_back("home/bo/heap/s" + std::to_string(i));
        found.subvolumes.push_back("home/ada/VMs/win");
        return found;
    };
    const ReadPlan roots = ReadPlan::make(
        "/", mounts, all, {},
        [](const std::string& path) {
            const bool bos = path.starts_with("/home/bo/");
            return ReadPlan::Standing{true, !path.starts_with("/home/"), true, bos ? 1001u : 1000u};
        },
        1, 4);
    EXPECT_EQ(hers(roots), 1);
    EXPECT_EQ(roots.items.size(), 4u);
    EXPECT_EQ(roots.leftOut.size(), 6u);
    EXPECT_THAT(roots.leftOutPlaces(), ::testing::Each(::testing::StartsWith("/home/bo/heap/")));
}

// However many subvolumes another account makes, the walk lists every other account's
// and the system's and the person's own: his past his share are counted instead.
TEST(ReadPlan, AnotherAccountsHeapLeavesEveryoneElseNamedInTheWalk) {
    const std::vector<Mount> mounts = {mounted("/", "btrfs", "/dev/sda2")};
    // As the kernel's walk did, keeping 65,536 at most.
    const std::size_t heap = 70000;
    std::vector<std::string> walked;
    for (std::size_t i = 0; i < heap; ++i)
        walked.push_back("home/bo/s" + std::to_string(i));
    walked.push_back("home/ada/VMs");
    walked.push_back("var/lib/machines");
    const ReadPlan::Nested nested = kernelWalk(std::move(walked), 65536);
    const auto named = [](const ReadPlan& plan, const std::string& source) {
        return std::count_if(plan.items.begin(), plan.items.end(),
                             [&](const Item& item) { return item.source == source; }) +
               std::count_if(plan.leftOut.begin(), plan.leftOut.end(),
                             [&](const ReadPlan::Left& left) { return left.source == source; });
    };
    const auto judgedFor = [](std::uint32_t person) {
        return [person](const std::string& path) {
            const std::uint32_t account = path.starts_with("/home/bo/")    ? 1001
                                          : path.starts_with("/home/ada/") ? 1000
                                                                           : 0;
            return ReadPlan::Standing{true, account == 0 || account == person, true, account};
        };
    };
    for (const std::uint32_t person : {0u, 1000u}) {
        SCOPED_TRACE(person);
        const ReadPlan plan = ReadPlan::make("/", mounts, nested, {}, judgedFor(person));
        EXPECT_EQ(named(plan, "/home/ada/VMs"), 1);
        EXPECT_EQ(named(plan, "/var/lib/machines"), 1);
        EXPECT_EQ(plan.leftOutUnnamed, heap - ReadPlan::mostFoundPerAccount);
        // Counted in the folder they lie in, past the most places one backup takes.
        EXPECT_EQ(
            plan.leftOutCounted,
            (std::vector<SnapshotHelperProtocol::Counted>{
                {"/home/bo", heap - ReadPlan::mostFoundPerAccount, ReadPlan::Why::pastPlaces}}));
    }
}

// The processor time this thread has spent so far, in seconds.
double threadProcessorSeconds() {
    timespec spent{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
    return static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) / 1e9;
}

// The reply a mount gives of what `plan` leaves out, named in the helper's order as far
// as the reply's room goes and counted past it.
SnapshotHelperProtocol::Reply fittedReply(ReadPlan& plan) {
    ReadPlan::orderForNaming(plan.leftOut);
    SnapshotHelperProtocol::Reply reply{"/f", std::nullopt, std::nullopt, {}};
    for (const auto& left : plan.leftOut) {
        reply.leftOut.push_back(left.source);
        reply.leftOutWhy.push_back(left.why);
    }
    reply.moreLeftOut = plan.leftOutUnnamed;
    reply.leftOutCounted = plan.leftOutCounted;
    return SnapshotHelperProtocol::fitted(reply);
}

// A member whose own 100,000 places of one-byte names fill everything, beside one place
// another account opened to him: the plan and the reply name the other's place first,
// with its true reason, and count his own by the folders they lie in, within the
// reply's bound and in well under the time a mount may take.
TEST(ReadPlan, AMembersOwnPlacesFillingEverythingLeaveAnothersNamedFirst) {
    const std::vector<Mount> mounts = {mounted("/", "btrfs", "/dev/sda2")};
    std::vector<std::string> walked;
    for (int i = 0; i < 100000; ++i)
        walked.push_back("home/bo/h" + std::to_string(i / 26) + "/" +
                         std::string(1, static_cast<char>('a' + i % 26)));
    walked.push_back("home/cy/Divorce papers 2026");
    // Timed by the processor time this thread spends, which a loaded machine does not
    // stretch: a plan that grew quadratic would still take minutes of it.
    const double started = threadProcessorSeconds();
    ReadPlan plan =
        ReadPlan::make("/", mounts, kernelWalk(std::move(walked), ReadPlan::mostFound), {},
                       [](const std::string& path) {
                           const bool cys = path.starts_with("/home/cy/");
                           return ReadPlan::Standing{true, !cys, !cys, cys ? 1002u : 1001u};
                       });
    const auto fitted = fittedReply(plan);
    const double seconds = threadProcessorSeconds() - started;
    std::cout << "planned and fitted 100,001 places in " << seconds << " s of processor time\n";
    EXPECT_LT(seconds, 30.0);
    EXPECT_LE(SnapshotHelperProtocol::encode(fitted).size(), 65536u);
    ASSERT_FALSE(fitted.leftOut.empty());
    EXPECT_EQ(fitted.leftOut.front(), "/home/cy/Divorce papers 2026");
    EXPECT_EQ(fitted.leftOutWhy.front(), ReadPlan::Why::pastSnapshots);
    std::size_t counted = 0;
    for (const auto& each : fitted.leftOutCounted) {
        EXPECT_TRUE(each.folder.starts_with("/home/bo")) << each.folder;
        counted += each.places;
    }
    EXPECT_EQ(counted, fitted.moreLeftOut);
    EXPECT_EQ(plan.items.size() + fitted.leftOut.size() + fitted.moreLeftOut, 100001u + 1u);
}

// What is left out is named first where a person finds what matters: each account in
// turn (the system's, others' the person reads, then the person's own heap), in each
// what could not be read first, then the shortest.
TEST(ReadPlan, PlacesLeftOutAreNamedEveryAccountInTurnOthersBeforeThePersonsOwn) {
    using Why = ReadPlan::Why;
    std::vector<ReadPlan::Left> leftOut;
    for (int i = 0; i < 5; ++i)
        leftOut.push_back({"/home/bob/heap/s" + std::to_string(i), Why::pastPlaces, 1001, true});
    leftOut.push_back({"/home/carol/c-long-name", Why::pastSnapshots, 1002, false});
    leftOut.push_back({"/home/carol/c", Why::pastSnapshots, 1002, false});
    leftOut.push_back({"/home/alice/Divorce papers 2026", Why::pastSnapshots, 1000, false});
    leftOut.push_back({"/srv/vm", Why::pastSnapshots, 0, true});
    leftOut.push_back({"/home/bob/gone", Why::unread, 1001, true});
    ReadPlan::orderForNaming(leftOut);
    std::vector<std::string> order;
    for (const auto& left : leftOut)
        order.push_back(left.source);
    EXPECT_EQ(order,
              (std::vector<std::string>{
                  "/srv/vm", "/home/alice/Divorce papers 2026", "/home/carol/c", "/home/bob/gone",
                  "/home/carol/c-long-name", "/home/bob/heap/s0", "/home/bob/heap/s1",
                  "/home/bob/heap/s2", "/home/bob/heap/s3", "/home/bob/heap/s4"}));
}

// Another account's open heap of deep places costs a person's mount a bounded share: of
// his places the walk lists only as many bytes of paths as his share holds (the rest
// are counted), and of those he has at most a few snapshots, each a commit of the file
// system; the rest are named. Hers keep their own room.
TEST(ReadPlan, AnotherAccountsOpenHeapIsBoundedInBytesAndSnapshots) {
    const std::vector<Mount> mounts = {mounted("/", "btrfs", "/dev/sda2")};
    std::string deep = "home/bo";
    for (int i = 0; i < 3000; ++i)
        deep += "/d";
    const std::size_t heap = 1000;
    std::vector<std::string> walked;
    for (std::size_t i = 0; i < heap; ++i)
        walked.push_back(deep + "/s" + std::to_string(i));
    walked.push_back("home/ada/VMs");
    const ReadPlan plan =
        ReadPlan::make("/", mounts, kernelWalk(std::move(walked), ReadPlan::mostFound), {},
                       [](const std::string& path) {
                           const bool bos = path.starts_with("/home/bo/");
                           return ReadPlan::Standing{true, !bos, !bos, bos ? 1001u : 1000u};
                       });
    const std::size_t listed = ReadPlan::mostFoundBytesPerAccount / (deep.size() + 6);
    EXPECT_NEAR(static_cast<double>(heap - plan.leftOutUnnamed), static_cast<double>(listed), 2);
    std::size_t hisSnapshots = 0;
    for (const Item& item : plan.items)
        if (item.source.starts_with("/home/bo/")) ++hisSnapshots;
    EXPECT_EQ(hisSnapshots, ReadPlan::maximumSnapshotsPerAccount);
    EXPECT_EQ(plan.leftOut.size() + hisSnapshots + plan.leftOutUnnamed, heap);
    EXPECT_TRUE(std::any_of(plan.items.begin(), plan.items.end(),
                            [](const Item& item) { return item.source == "/home/ada/VMs"; }));
}

// Past the walk's share, another account's places in one folder are counted under the
// reason that truly kept them out, the same as those of that folder the walk listed: in
// a mount for someone else none of them may be read as it is, so they lie past the most
// snapshots, never past the most places. Where the walk's bound left that account room
// for a snapshot, it is the walk's bound on places that kept the rest out. Each folder
// is counted once per reason, in the plan and in the reply.
TEST(ReadPlan, PlacesPastTheWalksShareAreCountedWithTheirTrueReason) {
    using Why = ReadPlan::Why;
    const std::vector<Mount> mounts = {mounted("/", "btrfs", "/dev/sda2")};
    std::string deep = "home/carol/L";
    while (deep.size() < 150000)
        deep += "/d";
    const struct {
        const char* what;
        std::string folder;  // where the heap lies
        std::size_t heap;
        Why counted;  // why those past the share are left out
    } cases[] = {
        {"past her share of places, each of her snapshots taken", "home/carol/L",
         ReadPlan::mostFoundPerAccount + 1000, Why::pastSnapshots},
        {"past her share of bytes, with room for more of her snapshots", deep, 20, Why::pastPlaces},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> walked;
        for (std::size_t i = 0; i < c.heap; ++i)
            walked.push_back(c.folder + "/s" + std::to_string(i));
        // Alice's mount: Carol opened her heap to her, but it may not be read as it is.
        ReadPlan plan = ReadPlan::make(
            "/", mounts, kernelWalk(std::move(walked), ReadPlan::mostFound), {},
            [](const std::string& path) {
                const bool carols = path.starts_with("/home/carol/");
                return ReadPlan::Standing{true, !carols, !carols, carols ? 1002u : 1000u};
            });
        ASSERT_GT(plan.leftOutUnnamed, 0u);
        EXPECT_EQ(plan.leftOutCounted, (std::vector<SnapshotHelperProtocol::Counted>{
                                           {"/" + c.folder, plan.leftOutUnnamed, c.counted}}));
        const auto fitted = fittedReply(plan);
        std::set<std::string> folders;
        for (const auto& each : fitted.leftOutCounted) {
            EXPECT_TRUE(folders.insert(each.folder).second) << each.folder << " counted twice";
            EXPECT_EQ(each.why, c.counted) << each.folder;
        }
        EXPECT_THAT(fitted.leftOutWhy, ::testing::Each(Why::pastSnapshots));
    }
}

// No nested subvolume is looked for in the stores never read, however many there are.
TEST(ReadPlan, NoSubvolumeIsLookedForInTheStoresNeverRead) {
    const std::vector<Mount> mounts = {mounted("/", "btrfs", "/dev/sda2")};
    std::vector<std::string> passedOver;
    const auto nested = [&](const std::string&, const ReadPlan::PassOver& passOver) {
        ReadPlan::Found found;
        for (const std::string place :
             {"home/nina/.cache/box", "var/lib/docker/btrfs/subvolumes/l1", ".tandrel-snapshots",
              "home/ada/VMs/win", "home/nina/.cached"}) {
            if (passOver(place)) {
                passedOver.push_back(place);
            } else {
                found.subvolumes.push_back(place);
            }
        }
        return found;
    };
    const ReadPlan plan = ReadPlan::make("/", mounts, nested, {"/.tandrel-snapshots"});
    EXPECT_EQ(passedOver, (Places{"home/nina/.cache/box", "var/lib/docker/btrfs/subvolumes/l1",
                                  ".tandrel-snapshots"}));
    EXPECT_EQ(plan.items, (std::vector<Item>{{"", "/", false},
                                             {"home/ada/VMs/win", "/home/ada/VMs/win", false},
                                             {"home/nina/.cached", "/home/nina/.cached", false}}));
}

TEST(LineLimit, ABurstWritesAFewLinesAndTheCountOfTheRestOnceItsMinuteHasPassed) {
    using namespace std::chrono_literals;
    LineLimit limit(2, 60s);
    const LineLimit::Clock::time_point start{};
    using Lines = std::vector<std::string>;
    EXPECT_EQ(limit.take("a", start), Lines{"a"});
    EXPECT_EQ(limit.take("b", start + 1s), Lines{"b"});
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(limit.take("c", start + 2s), Lines{});
    EXPECT_FALSE(limit.flush(start + 59s));
    EXPECT_EQ(limit.take("d", start + 61s),
              (Lines{"Refused 1000 more connections in that minute, not logged one by one", "d"}));
    EXPECT_EQ(limit.take("e", start + 62s), Lines{"e"});
    EXPECT_EQ(limit.take("f", start + 62s), Lines{});
    EXPECT_EQ(limit.flush(start + 130s),
              "Refused 1 more connection in that minute, not logged one by one");
    EXPECT_FALSE(limit.flush(start + 200s));
    EXPECT_EQ(limit.take("g", start + 200s), Lines{"g"});
}

// Whether a person may pass through a folder, judged as the kernel judges it: the
// owner by the owner's bits alone, then a named user, then every group that matches
// (one matching entry that lets them pass is enough, one that matches and does not
// shuts out even where everyone else may pass), all but the owner within the mask.
TEST(FolderPassage, APersonPassesAndListsWhereTheKernelWouldLetThem) {
    TemporaryFolder scratch;
    const std::string folder = scratch / "folder";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    constexpr uid_t owner = 4000;
    constexpr gid_t ownerGroup = 4000;
    const PeerCredentials root{0, 0, 0, {}};
    const PeerCredentials theOwner{owner, ownerGroup, 0, {}};
    const PeerCredentials stranger{4001, 4001, 0, {}};
    const PeerCredentials inTheGroup{4002, 4002, 0, {ownerGroup}};
    const PeerCredentials inNamedGroup{4003, 5000, 0, {}};
    const struct {
        const char* list;  // the folder's access list, as setfacl writes it
        PeerCredentials person;
        bool passes;
        bool lists;  // may read its names too
    } cases[] = {
        {"u::rwx,g::---,o::---", stranger, false, false},   // a home as adduser makes it
        {"u::rwx,g::---,o::---", root, true, true},         //
        {"u::rwx,g::---,o::--x", stranger, true, false},    // 0701
        {"u::rwx,g::---,o::r-x", stranger, true, true},     // 0705
        {"u::rwx,g::r-x,o::---", inTheGroup, true, true},   // 0750, in its group
        {"u::rwx,g::--x,o::---", inTheGroup, true, false},  // 0710, in its group
        {"u::rwx,g::r-x,o::---", stranger, false, false},   // 0750, outside it
        {"u::---,g::rwx,o::rwx", theOwner, false, false},   // 0077: the owner's own bits
        {"u::-wx,g::rwx,o::rwx", theOwner, true, false},    // 0377
        {"u::rwx,u:4001:--x,g::---,m::--x,o::---", stranger, true, false},
        {"u::rwx,u:4001:r-x,g::---,m::r-x,o::---", stranger, true, true},
        {"u::rwx,u:4001:r-x,g::---,m::--x,o::---", stranger, true, false},   // read masked
        {"u::rwx,u:4001:--x,g::---,m::---,o::---", stranger, false, false},  // masked
        {"u::rwx,u:4001:---,g::---,m::--x,o::--x", stranger, false, false},  // named, shut out
        {"u::rwx,g::---,g:5000:---,m::---,o::--x", inNamedGroup, false, false},
        {"u::rwx,g::---,g:5000:--x,m::--x,o::---", inNamedGroup, true, false},
        {"u::rwx,g::---,g:5000:r-x,m::r-x,o::---", inNamedGroup, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " for user " + std::to_string(c.person.uid));
        acl_t list = ::acl_from_text(c.list);
        ASSERT_NE(list, nullptr);
        const int set = ::acl_set_file(folder.c_str(), ACL_TYPE_ACCESS, list);
        ::acl_free(list);
        if (set != 0) GTEST_SKIP() << "this file system keeps no access lists";
        const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct stat status {};
        ASSERT_EQ(::fstat(fd, &status), 0);
        // Owned by someone else than whoever runs the test, without needing to be root.
        status.st_uid = owner;
        status.st_gid = ownerGroup;
        EXPECT_EQ(FolderPassage::maySearch(fd, status, c.person), c.passes);
        EXPECT_EQ(FolderPassage::mayList(fd, status, c.person), c.lists);
        ::close(fd);
    }
}

// A folder whose access list cannot be read is judged neither way: no answer, rather
// than one from the mode's bits alone.
TEST(FolderPassage, AFolderWhoseAccessListCannotBeReadIsJudgedNeitherWay) {
    TemporaryFolder scratch;
    struct stat status {};
    ASSERT_EQ(::stat(scratch.path().c_str(), &status), 0);
    status.st_uid = 4000;
    status.st_mode = S_IFDIR | 0755;
    const PeerCredentials stranger{4001, 4001, 0, {}};
    errno = 0;
    EXPECT_EQ(FolderPassage::mayList(-1, status, stranger), std::nullopt);
    EXPECT_EQ(errno, EBADF);
    // The owner's and root's need no list.
    EXPECT_EQ(FolderPassage::mayList(-1, status, PeerCredentials{4000, 4000, 0, {}}), true);
    EXPECT_EQ(FolderPassage::mayList(-1, status, PeerCredentials{0, 0, 0, {}}), true);
}

// Judged as the helper judges them while it builds a member's view: on a thread of its
// own, in a namespace of its own, with its root in an empty folder where no /proc is.
// Access lists still open a closed home and a root folder to him, by name and by a
// group among a thousand, and close an open home; a default list alone, a list of 500
// entries and a file system that keeps no lists are judged as the kernel judges them.
TEST(FolderPassage, TheViewsBuilderJudgesByTheAccessListsOfTheFoldersItHolds) {
    if (::geteuid() != 0) GTEST_SKIP() << "a namespace and a root of its own need root";
    TemporaryFolder scratch;
    constexpr uid_t alice = 4000;
    constexpr uid_t bob = 4001;
    PeerCredentials member{bob, bob, 0, {}};
    for (gid_t group = 6000; group < 7000; ++group)
        member.groups.push_back(group);
    const auto made = [&](const std::string& relative, mode_t mode, uid_t owner,
                          const char* list = nullptr, acl_type_t type = ACL_TYPE_ACCESS) {
        const std::string path = scratch / relative;
        ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
        if (!list) return;
        acl_t acl = ::acl_from_text(list);
        ASSERT_NE(acl, nullptr) << list;
        ASSERT_EQ(::acl_set_file(path.c_str(), type, acl), 0) << path;
        ::acl_free(acl);
    };
    std::string longList = "u::rwx,g::---,o::---,m::r-x";
    for (uid_t other = 10000; other < 10499; ++other)
        longList += ",u:" + std::to_string(other) + ":r-x";
    longList += ",u:" + std::to_string(bob) + ":r-x";
    for (const char* folder : {"home", "empty", "keepsNoLists"})
        made(folder, 0755, 0);
    made("home/alice", 0700, alice, "u::rwx,u:4001:r-x,g::---,m::r-x,o::---");
    made("projects", 0700, 0, "u::rwx,g::---,g:6999:r-x,m::r-x,o::---");
    made("home/carol", 0755, alice, "u::rwx,u:4001:---,g::r-x,m::r-x,o::r-x");
    made("home/dave", 0700, alice, "u::rwx,u:4001:r-x,g::---,m::r-x,o::---", ACL_TYPE_DEFAULT);
    made("home/erin", 0700, alice, longList.c_str());
    const struct {
        std::string place;
        bool reachable;
    } cases[] = {
        {"home/alice/Divorce papers 2026", true},
        {"projects/plan", true},
        {"home/carol/Private-60", false},
        {"home/dave/inner", false},
        {"home/erin/inner", true},
        {"keepsNoLists/open/inner", true},
        {"keepsNoLists/closed/inner", false},
    };
    for (const auto& c : cases)
        if (!c.place.starts_with("keepsNoLists/")) made(c.place, 0700, alice);

    std::vector<SnapshotSystem::Standing> standings;
    std::optional<std::string> why;
    std::thread([&] {
        KernelSnapshotSystem system;
        why = system.isolate();
        if (why) return;
        // Seen by this thread alone, and gone with its namespace.
        if (::mount("ramfs", (scratch / "keepsNoLists").c_str(), "ramfs", 0, "mode=0755") != 0) {
            why = "no ramfs";
            return;
        }
        for (const auto& [folder, mode] : {std::pair{"open", 0705}, std::pair{"closed", 0700}}) {
            const std::string path = scratch / "keepsNoLists/" + folder;
            for (const std::string& made : {path, path + "/inner"})
                if (::mkdir(made.c_str(), static_cast<mode_t>(mode)) != 0 ||
                    ::chmod(made.c_str(), static_cast<mode_t>(mode)) != 0 ||
                    ::chown(made.c_str(), alice, alice) != 0)
                    why = "could not make " + made;
        }
        const FileDescriptor empty(::open((scratch / "empty").c_str(), O_PATH | O_DIRECTORY));
        if (!why) why = system.conceal(empty.get());
        if (why) return;
        const auto standingOf = system.standingsFor(scratch.path(), member);
        for (const auto& c : cases)
            standings.push_back(standingOf(scratch / c.place));
    }).join();
    if (why && why->starts_with("The snapshot could not be given")) GTEST_SKIP() << *why;
    ASSERT_FALSE(why) << *why;
    ASSERT_EQ(standings.size(), std::size(cases));
    for (std::size_t i = 0; i < standings.size(); ++i) {
        SCOPED_TRACE(cases[i].place);
        EXPECT_EQ(standings[i].reachable, cases[i].reachable);
        EXPECT_EQ(standings[i].unjudged, std::nullopt);
        EXPECT_EQ(standings[i].owner, alice);
    }
}

TEST(Holder, TheStartTimeIsReadPastAnyNameAndEndedProcessesCountAsGone) {
    const std::string rest = " 1 1 1 0 -1 4194304 100 0 0 0 5 3 0 0 20 0 1 0 98765 1000 200";
    EXPECT_EQ(HolderDetail::parseStat("42 (Tandrel) S" + rest)->started, 98765u);
    EXPECT_EQ(HolderDetail::parseStat("42 (a) b) (c) R" + rest)->started, 98765u);
    EXPECT_TRUE(HolderDetail::parseStat("42 (x) Z" + rest)->ended);
    EXPECT_FALSE(HolderDetail::parseStat("42 (x) S 1 2"));
    EXPECT_FALSE(HolderDetail::parseStat("garbage"));
    const auto me = Holder::of(::getpid());
    ASSERT_TRUE(me);
    EXPECT_FALSE(me->isGone());
    EXPECT_TRUE((Holder{me->pid, me->started + 1, me->boot}).isGone());
    EXPECT_TRUE((Holder{me->pid, me->started, "another boot"}).isGone());
    EXPECT_FALSE(Holder::of(0));
}

TEST(MountRecord, ReadsBackWhatItWroteAndRefusesAnythingElse) {
    TemporaryFolder scratch;
    const std::string path = scratch / "entry";
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    const TrustedFolder folder = TrustedFolder::open(path, path, ::geteuid(), std::nullopt);
    EXPECT_FALSE(MountRecord::readIn(folder));
    const MountRecord record{1000,
                             {4321, 98765, "boot"},
                             "tandrel-2024-05-01-123456",
                             1.5e9,
                             {{"0", "ab01", ""}, {"1", "cd02", "home"}},
                             {"/boot"},
                             false};
    record.writeIn(folder);
    EXPECT_EQ(MountRecord::readIn(folder), record);
    for (const std::string text : {"", "{}", "[]", R"({"owner":"me"})"})
        EXPECT_FALSE(MountRecord::decode(text)) << text;
}

TEST(CallerPolicy, AllowsListedUsersAndMembersOfTheGroup) {
    EXPECT_EQ(CallerPolicy::usersFrom(" 1000, 1001 ,,1002,\t1003 ,"),
              (std::set<uid_t>{1000, 1001, 1002, 1003}));
    EXPECT_EQ(CallerPolicy::usersFrom(""), std::set<uid_t>{});
    // One entry that is not a user id refuses the whole list, rather than serving a
    // list other than the one meant.
    for (const std::string list :
         {"1000,abc", "+1000", "1000,-1", "2000x", "1000 1001", "4294967295", "0x10"})
        EXPECT_FALSE(CallerPolicy::usersFrom(list)) << list;
    const CallerPolicy policy{{1000}, 500};
    const struct {
        PeerCredentials peer;
        bool allowed;
    } cases[] = {
        {{1000, 100, 1, {}}, true},
        {{1001, 500, 1, {}}, true},
        {{1001, 100, 1, {20, 500}}, true},
        {{1001, 100, 1, {20, 21}}, false},
        {{0, 0, 1, {}}, false},  // root only when listed, as the installed list does
        {{}, false},             // the kernel told nothing
    };
    for (const auto& c : cases)
        EXPECT_EQ(policy.allows(c.peer), c.allowed) << c.peer.uid;
    EXPECT_FALSE((CallerPolicy{{}, std::nullopt}).allows({1000, 500, 1, {500}}));
}

TEST(CallerPolicy, TheInstalledListServesRootAndListedUsersOutsideTheGroup) {
    const std::string variable(SnapshotHelper::allowedUsersVariable);
    const CallerPolicy policy = [&] {
        const testing::ScopedEnvironment listed(variable, "4242");
        return CallerPolicy::installed();
    }();
    const gid_t none = 4243;  // a group that is no one's, and not the helper's
    ASSERT_NE(policy.group, std::optional<gid_t>(none));
    EXPECT_TRUE(policy.allows({4242, none, 1, {none}}));
    EXPECT_TRUE(policy.allows({0, 0, 1, {}}));
    EXPECT_FALSE(policy.allows({4244, none, 1, {none}}));
}

TEST(CallerPolicy, AListThatIsNotUserIDsAllowsOnlyTheGroupAndSaysSo) {
    const std::string variable(SnapshotHelper::allowedUsersVariable);
    std::string logged;
    const CallerPolicy policy = [&] {
        const testing::ScopedEnvironment listed(variable, "1000, +1001");
        ::testing::internal::CaptureStderr();
        const CallerPolicy installed = CallerPolicy::installed();
        logged = ::testing::internal::GetCapturedStderr();
        return installed;
    }();
    // Root, an administrator, is served all the same.
    EXPECT_EQ(policy.users, std::set<uid_t>{0});
    EXPECT_THAT(logged, ::testing::StartsWith("Ignored " + variable + " \"1000, +1001\": "));
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1);
}

TEST(TrustedFolder, CreatesMissingFoldersWithExactModesAndRemovesOnlyEmptyOnes) {
    TemporaryFolder scratch;
    const std::string top = scratch / "top";
    ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
    const TrustedFolder root = [&] {
        const testing::ScopedUmask mask(077);
        TrustedFolder opened = TrustedFolder::open(top, top + "/a/b", ::geteuid(), 0755);
        opened.makeFolder("c", 0755);
        return opened;
    }();
    struct stat status {};
    for (const std::string& path : {top + "/a", top + "/a/b", top + "/a/b/c"}) {
        ASSERT_EQ(::lstat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0755u) << path;
    }
    EXPECT_THROW(root.makeFolder("c", 0755), TrustedFolderError);
    for (const std::string bad : {"", ".", "..", "x/y"}) {
        EXPECT_THROW(root.makeFolder(bad, 0755), TrustedFolderError) << bad;
        EXPECT_FALSE(root.removeFolder(bad)) << bad;
    }

    std::ofstream(top + "/a/b/c/kept") << "data";
    EXPECT_FALSE(root.removeFolder("c"));  // never recursive
    EXPECT_EQ(::lstat((top + "/a/b/c/kept").c_str(), &status), 0);
    ::unlink((top + "/a/b/c/kept").c_str());
    EXPECT_TRUE(root.removeFolder("c"));

    EXPECT_THROW(TrustedFolder::open(top, top + "/missing", ::geteuid(), std::nullopt),
                 TrustedFolderError);
    EXPECT_THROW(TrustedFolder::open(top, "/elsewhere", ::geteuid(), 0755), TrustedFolderError);
    EXPECT_THROW(TrustedFolder::open(top, top + "/../x", ::geteuid(), 0755), TrustedFolderError);
    EXPECT_THROW(TrustedFolder::open(top, top + "//x", ::geteuid(), 0755), TrustedFolderError);
    EXPECT_THROW(TrustedFolder::open(top, top + "/a", ::geteuid() + 1, std::nullopt),
                 TrustedFolderError);
    std::ofstream(top + "/file") << "x";
    try {
        TrustedFolder::open(top, top + "/file", ::geteuid(), 0755);
        ADD_FAILURE();
    } catch (const TrustedFolderError& error) {
        EXPECT_EQ(std::string(error.what()), top + "/file is not a folder.");
    }
}

// Places deep in one folder, and in folders beside each other there, are reached from
// the folders they share with the place before: each costs its own names, not every
// folder above it again; what is judged of a folder on the way stays with it.
TEST(FolderDescentTest, PlacesDeepInOneFolderCostTheirOwnNamesAlone) {
    TemporaryFolder folder;
    constexpr int depth = 300;
    constexpr int places = 200;
    std::string deep;
    for (int i = 0; i < depth; ++i)
        deep += (deep.empty() ? "" : "/") + std::string(i == 7 ? "closed" : "d");
    std::filesystem::create_directories(folder / deep);
    for (int i = 0; i < places; ++i) {
        std::filesystem::create_directory(folder / (deep + "/s" + std::to_string(i)));
        std::ofstream(folder / (deep + "/s" + std::to_string(i) + "/f")) << "x";
    }
    ASSERT_EQ(::symlink("/", (folder / (deep + "/link")).c_str()), 0);
    FileDescriptor top(::open(folder.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::size_t entered = 0;
    FolderDescent descent(top.get(), false,
                          [&](FolderDescent::Folder& one, const FolderDescent::Folder* above) {
                              ++entered;
                              one.reachable = (!above || above->reachable) && one.name != "closed";
                          });
    for (int i = 0; i < places; ++i) {
        const std::string place = deep + "/s" + std::to_string(i) + "/f";
        EXPECT_TRUE(descent.open(place, O_RDONLY).isOpen()) << i;
        EXPECT_FALSE(descent.way().back().reachable);
        EXPECT_EQ(descent.way().back().name, "s" + std::to_string(i));
    }
    // The top, the folders down to the places once, and each place's folder and file.
    EXPECT_LE(descent.opened(), 1 + depth + 2 * places);
    EXPECT_EQ(entered, 1 + depth + places);

    // Back up near the top (past the folders kept open), then deep again: still right.
    EXPECT_TRUE(descent.open("d/d", O_PATH).isOpen());
    EXPECT_TRUE(descent.way().back().reachable);
    EXPECT_TRUE(descent.open(deep + "/s3/f", O_RDONLY).isOpen());
    EXPECT_FALSE(descent.way().back().reachable);

    // A place's status is told as it is reached, without opening anything more, and a
    // link's is its own.
    const std::size_t opened = descent.opened();
    for (int i = 0; i < places; ++i) {
        struct stat status {};
        EXPECT_TRUE(descent.status(deep + "/s" + std::to_string(i), status)) << i;
        EXPECT_TRUE(S_ISDIR(status.st_mode)) << i;
        EXPECT_FALSE(descent.way().back().reachable);
    }
    EXPECT_EQ(descent.opened(), opened);
    struct stat link {};
    EXPECT_TRUE(descent.status(deep + "/link", link));
    EXPECT_TRUE(S_ISLNK(link.st_mode));

    // Nothing leads up or through a link.
    const struct {
        std::string path;
        int error;
    } refused[] = {
        {deep + "/../s1/f", EACCES}, {deep + "/s1/./f", EACCES},    {deep + "/link/etc", ENOTDIR},
        {deep + "/link", ELOOP},     {deep + "/missing/f", ENOENT},
    };
    for (const auto& one : refused) {
        errno = 0;
        EXPECT_FALSE(descent.open(one.path, O_RDONLY).isOpen()) << one.path;
        EXPECT_EQ(errno, one.error) << one.path;
        if (one.error == ELOOP) continue;
        struct stat status {};
        errno = 0;
        EXPECT_FALSE(descent.status(one.path, status)) << one.path;
        EXPECT_EQ(errno, one.error) << one.path;
    }
}

}  // namespace
}  // namespace tandrel::helperPartsTests
