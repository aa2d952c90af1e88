// The writer lock between computers, each a process of its own with its own device,
// runtime folder and clock: no work outlives its claim, no claim is taken from a
// computer that still renews it, a computer that lost its claim never says it stored
// or brought anything, and a copy is called current only when it restores. Each case
// runs on a folder of this computer, on lighttpd's WebDAV and on the S3 server. After
// each, a fresh opening of every place restores every version it names, whole. The
// stale time is shortened to seconds through the lock's timing.

#include "restore/RestoreCoordinator.hpp"

#include "engine/BackupCoordinator.hpp"
#include "engine/RepositoryBackupTarget.hpp"
#include "engine/tests/CrashKeys.hpp"
#include "engine/tests/test-backup/RunSource.hpp"
#include "engine/tests/test-backup/TestPlace.hpp"
#include "object-storage/testing/LighttpdTestServer.hpp"
#include "object-storage/testing/S3TestServer.hpp"
#include "platform/testing/ScopedEnvironment.hpp"
#include "platform/testing/TemporaryFolder.hpp"
#include "repository/Repository.hpp"
#include "repository/RepositoryDamage.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/replicate/Replicator.hpp"
#include "restore/tests/BackupProcess.hpp"
#include "restore/tests/RestoreComparison.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <tuple>
#include <unordered_map>

namespace tandrel::writerClaimTests {
namespace {

namespace fs = std::filesystem;
using testing::BackupProcess;
using Files = std::map<std::string, std::string>;

// Seconds a record must stand unchanged before another computer takes it over.
constexpr double stale = 4;

bool waitFor(const std::string& path, double seconds = 60) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!fs::exists(path) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(path);
}

// Where the backup lies.
enum class Place { localFolder, lighttpd, s3Server };

enum class Case {
    // B claims and is stopped past the stale time; S takes over and lets the oldest
    // version go; B then continues its backup of files that version held.
    stoppedWhileAnotherRemoves,
    // S's clock runs six minutes ahead (a day ahead, a day behind) while B holds the
    // lock and renews it; S tries to let the oldest version go.
    clockSixMinutesAhead,
    clockADayAhead,
    clockADayBehind,
    // B backs up files the oldest version holds, and is still at it, unstopped, when S,
    // its clock six minutes ahead, sets out to let that version go.
    longBackupBesideARemoval,
    // While B waits to back up, its lock record is forged: another computer's, under
    // B's own claim identifier. Then the lock is taken over once seen unchanged.
    forgedRecordOfTheClaim,
    // The first renewal of B's claim fails as on a passing server error while S tries
    // to let the oldest version go; B's backup goes on.
    renewalFailingOnce,
    // B is stopped after its claim; S takes over and starts a backup; B continues and
    // ends, releasing; T then tries to let the oldest version go while S backs up
    // files that version held.
    takenOverWritersReleaseThenARemoval,
    // B opens the backup; S's prune then writes a mended pack again and removes the
    // old one, writing no new list of versions; B, open since before, updates a copy.
    copyUpdateAfterAnotherComputersRewrite,
    // A main put back from an older state of itself; R brings back from a copy over a
    // slow link and is stopped past the stale time in the middle of the copying; S
    // takes over and backs up; R then continues.
    bringBackPastTheStaleTime,
    // S lets the oldest version go and, its head written, is slow before its new index;
    // meanwhile B backs up files that version holds: B's first reading of the lock, at
    // its claim, fails once as on a passing server error.
    removalHeldBesideAFaultedClaim,
    // The same, with B a second computer carrying S's device identifier (a home copied
    // to it, or a computer restored onto another).
    removalHeldBesideATwin,
    // The lock file holds no lock record (cut short, 2 MiB, a key lacking): S waits, saying
    // the note cannot be read, and takes over once it stood unchanged for the stale time.
    unreadableRecords,
    // A folder stands where the lock goes (no such thing on an object store): S waits,
    // saying so, and a computer retrying sets it aside, whole, and backs up.
    folderAtTheLockPlace,
    // The same, with two computers watching the folder and retrying at once.
    twoWatchingAFolderAtTheLockPlace,
    // The lock file is another account's, which this one may not read (a folder on
    // this computer alone): computers of an ordinary account.
    lockFileThisAccountCannotRead,
    // The server answers 403 to every request about the lock alone, then no longer.
    serverRefusingTheLockAlone,
    // A pipe stands where a computer's claim notes go, beside a record naming it.
    pipeWhereTheClaimNoteGoes,
    // A second computer cloned from B's disk (the same system identifier, its own
    // boot) with a copy of B's home made while B's claim was live tries to back up.
    cloneOfAComputerHoldingAClaim,
};

// The servers, each started for the first test on it and stopped after its suite.
struct Servers {
    static inline std::unique_ptr<testing::LighttpdTestServer> lighttpd;
    static inline std::unique_ptr<testing::S3TestServer> s3;
};

// The folders of the repository's layout, and each folder of packs.
bool isFolder(const RepoPath& path) {
    static const std::set<std::string> folders = {
        "packs", "index", "snapshots", "keys", "replicas", "refs", "gc", "holds", "damage", "tmp"};
    const auto& parts = path.components();
    return (parts.size() == 1 && folders.contains(parts[0])) ||
           (parts.size() == 2 && parts[0] == "packs");
}

using Stored = std::vector<std::pair<RepoPath, std::vector<std::uint8_t>>>;

// Every file of a place below `at`, with its bytes.
void gather(Destination& place, const RepoPath& at, Stored& into) {
    for (const RepoPath& entry : place.list(at)) {
        if (isFolder(entry))
            gather(place, entry, into);
        else
            into.emplace_back(entry, place.read(entry, std::nullopt));
    }
}

// The place as it was when `stored` was gathered, as when a backup is put back from an
// older archive of it.
void putBack(Destination& place, const Stored& stored) {
    Stored now;
    gather(place, RepoPath(), now);
    for (const auto& [path, bytes] : now)
        place.remove(path);
    for (const auto& [path, bytes] : stored) {
        auto writer = place.openWrite(path);
        writer->write(bytes);
        writer->commit();
    }
}

struct WriterClaims : ::testing::TestWithParam<std::tuple<Place, Case>> {
    TemporaryFolder folder;
    // The backup, and a copy of it, as each computer is told where they lie.
    std::string repository;
    std::string copy;
    // What each version restores to, by its snapshot.
    std::unordered_map<SnapshotID, Files> versions;
    int processes = 0;

    static void TearDownTestSuite() {
        Servers::lighttpd.reset();
        Servers::s3.reset();
    }

    void SetUp() override {
        // This process writes as a computer too, as setting up a case wants: with a
        // runtime folder of its own, so that the suites of the other places, run side
        // by side on the same keys, never hold its exclusion.
        ownRuntime_.emplace("XDG_RUNTIME_DIR", testing::runtimeFolderOf(folder, 0));
        ownHome_.emplace("HOME", testing::homeFolderOf(testing::runtimeFolderOf(folder, 0)));
        const Place where = std::get<Place>(GetParam());
        if (where == Place::lighttpd) {
            if (!Servers::lighttpd)
                Servers::lighttpd = std::make_unique<testing::LighttpdTestServer>();
            if (!Servers::lighttpd->problem().empty()) GTEST_SKIP() << Servers::lighttpd->problem();
        } else if (where == Place::s3Server) {
            if (!Servers::s3) Servers::s3 = std::make_unique<testing::S3TestServer>();
            if (!Servers::s3->problem().empty()) GTEST_SKIP() << Servers::s3->problem();
        }
        repository = newPlace("main");
        copy = newPlace("copy");
        Repository::create(at(repository), testing::crashKeys(), testing::crashDevice, "1.0",
                           std::nullopt, 2, Date::repositoryNow());
    }

    void TearDown() override {
        for (const std::string& name : madeOnServers_) {
            if (Servers::lighttpd) Servers::lighttpd->removePlace(name);
            if (Servers::s3) Servers::s3->removePlace(name);
        }
    }

    // A place of this test's own, as a computer is told of it.
    std::string newPlace(const std::string& role) {
        static int made = 0;
        const std::string name = "w" + std::to_string(++made) + "-" + role;
        switch (std::get<Place>(GetParam())) {
            case Place::localFolder:
                return folder / name;
            case Place::lighttpd:
                Servers::lighttpd->makePlace(name);
                madeOnServers_.push_back(name);
                return testing::webDAVPlace(Servers::lighttpd->root(name + "/"),
                                            testing::LighttpdTestServer::username,
                                            testing::LighttpdTestServer::password);
            case Place::s3Server:
                Servers::s3->makePlace(name, std::make_shared<CurlTransport>());
                madeOnServers_.push_back(name);
                return testing::s3Place(Servers::s3->endpoint(), name, "mac/backups",
                                        testing::S3TestServer::builtIn);
        }
        return "";
    }
    static Place where() { return std::get<Place>(GetParam()); }
    // A new object over a place, as a computer of its own reaches it.
    static std::shared_ptr<Destination> at(const std::string& place) {
        return testing::destinationAt(place);
    }
    std::shared_ptr<Repository> openReadOnly(const std::string& place) {
        return Repository::open(at(place), testing::crashKeys(), testing::crashDevice, "1.0",
                                std::nullopt, Repository::Access::readOnly)
            .repository;
    }

    // A source folder holding `files`.
    std::string source(const Files& files) {
        const std::string path = folder / ("source-" + std::to_string(processes));
        for (const auto& [name, content] : files) {
            fs::create_directories((fs::path(path) / name).parent_path());
            std::ofstream(fs::path(path) / name, std::ios::binary) << content;
        }
        return path;
    }
    // Computer `device` in a process of its own; `go` is the file it waits for once it
    // holds the lock ("-": none).
    // `machine` is the computer's own runtime folder and home: its device's unless a
    // second computer carries that device identifier.
    std::unique_ptr<BackupProcess> computer(int device, double clockOffset, double wait,
                                            const std::vector<std::string>& work,
                                            std::optional<int> machine = std::nullopt) {
        std::vector<std::string> arguments = {"computer",
                                              repository,
                                              std::to_string(device),
                                              std::to_string(stale),
                                              std::to_string(clockOffset),
                                              std::to_string(wait)};
        arguments.insert(arguments.end(), work.begin(), work.end());
        ++processes;
        const std::string runtime = testing::runtimeFolderOf(folder, machine.value_or(device));
        if (account) {
            // Its own folders are the account's; the way to them and to the sources open.
            fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read |
                                               fs::perms::group_exec | fs::perms::others_read |
                                               fs::perms::others_exec);
            giveToAccount(testing::homeFolderOf(runtime));
            giveToAccount(runtime);
        }
        return std::make_unique<BackupProcess>(arguments, runtime);
    }
    // Everything at and below `path` owned by the ordinary account.
    void giveToAccount(const std::string& path) const {
        if (::lchown(path.c_str(), *account, *account) != 0) ADD_FAILURE() << path;
        for (const auto& entry : fs::recursive_directory_iterator(path))
            if (::lchown(entry.path().c_str(), *account, *account) != 0) ADD_FAILURE() << entry;
    }
    // The account the computers run as, when not this process's.
    std::optional<uid_t> account;
    // The entries of the repository's root set aside in place of the lock.
    std::vector<RepoPath> setAside() {
        std::vector<RepoPath> found;
        for (const RepoPath& entry : at(repository)->list(RepoPath()))
            if (entry.description().starts_with("writing.lock.set-aside-")) found.push_back(entry);
        return found;
    }
    // A folder, with a file in it, where the lock goes.
    void folderAtTheLock() {
        const std::string kept = "kept";
        auto writing = at(repository)->openWrite(*RepoPath::make({"writing.lock", "inside"}));
        writing->write(std::span(reinterpret_cast<const std::uint8_t*>(kept.data()), kept.size()));
        writing->commit();
    }
    // The one folder set aside, whole.
    void expectTheFolderSetAsideWhole() {
        const std::vector<RepoPath> aside = setAside();
        ASSERT_EQ(aside.size(), 1u);
        const std::vector<std::uint8_t> inside =
            at(repository)->read(*aside[0].appending("inside"), std::nullopt);
        EXPECT_EQ(std::string(inside.begin(), inside.end()), "kept");
    }
    // A refusal that says what is at the lock's place, not the connection.
    static void expectSaysWhatIsThere(const std::string& said, const std::string& found) {
        EXPECT_TRUE(said.starts_with("refused Tandrel cannot read the note")) << said;
        EXPECT_NE(said.find("“writing.lock”"), std::string::npos) << said;
        EXPECT_NE(said.find(found), std::string::npos) << said;
        EXPECT_EQ(said.find("connected"), std::string::npos) << said;
    }
    // Every version restores whole, and there are `count` of them.
    void expectVersionsWhole(std::size_t count, const std::string& label) {
        EXPECT_EQ(openReadOnly(repository)->snapshotIDs().size(), count) << label;
        expectEveryVersionWhole(label);
    }
    // A backup of `files` by `device`, waiting for `go`; its files are remembered for
    // the snapshot it says it committed.
    std::unique_ptr<BackupProcess> backup(int device, const Files& files, const std::string& go,
                                          double clockOffset = 0, const std::string& how = "backup",
                                          std::optional<int> machine = std::nullopt) {
        const std::string from = source(files);
        pending_[processes] = files;
        return computer(device, clockOffset, 60, {how, from, go}, machine);
    }
    // What a backup process said; a committed snapshot joins the versions.
    std::string finishBackup(BackupProcess& process, int number) {
        const std::string said = process.finish();
        if (said.starts_with("committed ")) {
            const auto id = UUID::fromString(said.substr(10));
            EXPECT_TRUE(id) << said;
            if (id) versions[SnapshotID(*id)] = pending_[number];
        }
        return said;
    }
    // A backup that, once it holds the lock, waits for its go file.
    struct HeldBackup {
        std::unique_ptr<BackupProcess> process;
        int number = 0;
        std::string go;
    };
    // Starts `held` as a backup of `files` by `device`; fails unless it claims within
    // `seconds`.
    void startHolding(HeldBackup& held, int device, const Files& files, const std::string& go,
                      const std::string& how = "backup", double seconds = 60) {
        held.number = processes;
        held.go = go;
        held.process = backup(device, files, go, 0, how);
        ASSERT_TRUE(waitFor(go + ".claimed", seconds));
    }
    // Stops `held`, as a computer put to sleep.
    static void stop(const HeldBackup& held) { ::kill(held.process->pid(), SIGSTOP); }
    // Wakes `held` with its go file already there, so that it goes on at once.
    static void wake(const HeldBackup& held) {
        std::ofstream(held.go).flush();
        ::kill(held.process->pid(), SIGCONT);
    }
    // Lets `held` go on; what it said at its end.
    std::string letOn(HeldBackup& held) {
        std::ofstream(held.go).flush();
        return finishBackup(*held.process, held.number);
    }
    std::string backUpNow(int device, const Files& files) {
        const int number = processes;
        return finishBackup(*backup(device, files, "-"), number);
    }
    // A backup of `files` by computer `device` made in this process, as setting up a
    // case wants: a process of its own would cost more time and try nothing more.
    void backUpHere(int device, const Files& files) {
        const std::string from = source(files);
        ++processes;
        const std::string name = "Computer " + std::to_string(device);
        const auto opened =
            Repository::open(at(repository), testing::crashKeys(),
                             DeviceID(DeviceID::Bytes{0xc2, static_cast<std::uint8_t>(device)}),
                             "1.0", std::nullopt, Repository::Access::readWrite)
                .repository;
        ASSERT_TRUE(opened->claimWriting(name, Date::repositoryNow()).mayWrite());
        RepositoryBackupTarget target(*opened);
        const BackupCoordinator::Result result =
            BackupCoordinator(ReconciliationPolicy::standard)
                .run(from, SnapshotSource::Kind::folder, target, name, {});
        opened->releaseWriting();
        versions[result.snapshotID] = files;
    }
    std::string removeOldest(int device, double clockOffset, double wait) {
        return computer(device, clockOffset, wait, {"remove-oldest", "-"})->finish();
    }

    // S (computer `removing`) lets the oldest version go and is held before its index;
    // B (computer `backingUp`, as `how`, going on at once whatever its `go`) backs up
    // the files only that version holds meanwhile. B must not take the lock until S is done; S is
    // let go once B ended or had time to: a B that took it commits beside the removal.
    void removalHeldBeside(int removing, int backingUp, const std::string& how,
                           const std::string& go) {
        const std::string goS = folder / "go-held";
        auto removal = computer(removing, 0, 60, {"remove-oldest-held", goS});
        ASSERT_TRUE(waitFor(goS + ".claimed"));
        const int number = processes;
        // A second computer even where it carries the same device identifier.
        auto backup = this->backup(backingUp, testing::runFiles(1, 0), go, 0, how, 100 + backingUp);
        // Well before B could see S's unrenewed record unchanged for the stale time.
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(stale / 2);
        while (backup->running() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ofstream(goS).flush();
        const std::string removed = removal->finish();
        const std::string said = finishBackup(*backup, number);
        EXPECT_EQ(removed, "removed 1") << said;
        EXPECT_TRUE(said.starts_with("committed ")) << said;
    }

    // Two versions with no content in common: removing the older removes its packs.
    void twoVersions() {
        for (int device : {1, 2}) {
            backUpHere(device, testing::runFiles(device, device - 1));
            if (HasFatalFailure()) return;
        }
    }

    // One byte flipped in the middle of the stored contents of `content`, in a pack
    // that holds other blobs too, and found by a check that records it, as computer S
    // of this process.
    void damage(const std::string& content) {
        const auto opened =
            Repository::open(at(repository), testing::crashKeys(), testing::crashDevice, "1.0",
                             std::nullopt, Repository::Access::readWrite)
                .repository;
        ASSERT_TRUE(opened->claimWriting("Computer S", Date::repositoryNow()).mayWrite());
        const RepositoryIndex index = RepositoryDamage::rebuildIndexFromPacks(*opened);
        const RepositoryIndex::Location location = *index.location(opened->cipher().identity(
            std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size())));
        ASSERT_GT(index.blobsIn(location.pack).size(), 1u);
        const RepoPath path = RepositoryLayout::pack(location.pack);
        const auto place = at(repository);
        std::vector<std::uint8_t> bytes = place->read(path, std::nullopt);
        bytes[location.entry.offset + location.entry.length / 2] ^= 0x01;
        auto writer = place->openWrite(path);
        writer->write(bytes);
        writer->commit();
        EXPECT_EQ(
            RepositoryDamage::verify(*opened, Verification::Depth::deep(), Date::repositoryNow())
                .damaged.size(),
            1u);
        opened->releaseWriting();
    }

    // Every version the head of `place` names restores whole, as it was backed up.
    void expectEveryVersionWhole(const std::string& place, const std::string& label) {
        const auto opened = openReadOnly(place);
        int restoredCount = 0;
        for (const SnapshotID& id : opened->snapshotIDs()) {
            const std::string into = folder / ("restored-" + std::to_string(restoredCount++));
            try {
                EXPECT_TRUE(RestoreCoordinator().restore(id, *opened, into, {}).isComplete())
                    << label;
            } catch (const std::exception& error) {
                ADD_FAILURE() << label << ": " << id.value().uuidString()
                              << " does not restore: " << error.what();
            }
            const auto known = versions.find(id);
            EXPECT_NE(known, versions.end()) << label << ": a version nobody said it stored";
            if (known != versions.end()) {
                for (const auto& [name, content] : known->second)
                    EXPECT_EQ(testing::contents(into + "/" + name), content) << label << name;
            }
            fs::remove_all(into);
        }
    }
    void expectEveryVersionWhole(const std::string& label) {
        expectEveryVersionWhole(repository, label);
        if (at(copy)->exists(RepositoryLayout::configFile()))
            expectEveryVersionWhole(copy, label + ", in the copy");
    }

private:
    std::optional<testing::ScopedEnvironment> ownRuntime_;
    std::optional<testing::ScopedEnvironment> ownHome_;
    std::map<int, Files> pending_;
    std::vector<std::string> madeOnServers_;
};

TEST_P(WriterClaims, NoWorkOutlivesItsClaimAndEveryVersionRestoresWhole) {
    twoVersions();
    if (HasFatalFailure()) return;
    // The files only the older version holds, backed up again: counting on its blobs
    // is what a removal meanwhile makes wrong.
    const Files older = testing::runFiles(1, 0);
    const std::string goB = folder / "go-b";
    const std::string goS = folder / "go-s";
    switch (std::get<Case>(GetParam())) {
        case Case::stoppedWhileAnotherRemoves: {
            HeldBackup writer;
            ASSERT_NO_FATAL_FAILURE(startHolding(writer, 3, older, goB));
            stop(writer);
            EXPECT_EQ(removeOldest(4, 0, 60), "removed 1");
            wake(writer);
            const std::string said = letOn(writer);
            EXPECT_TRUE(said.starts_with("failed ")) << said;
            expectEveryVersionWhole("stopped while another removes");
            break;
        }
        case Case::clockSixMinutesAhead:
        case Case::clockADayAhead:
        case Case::clockADayBehind: {
            const Case which = std::get<Case>(GetParam());
            const double offset = which == Case::clockSixMinutesAhead ? 360
                                  : which == Case::clockADayAhead     ? 86'400
                                                                      : -86'400;
            HeldBackup writer;
            ASSERT_NO_FATAL_FAILURE(startHolding(writer, 3, older, goB));
            // B holds the lock and renews it: S waits, past the stale time, in vain.
            const std::string removal = removeOldest(4, offset, 1.5 * stale);
            EXPECT_TRUE(removal.starts_with("refused Computer 3 is using this backup")) << removal;
            const std::string said = letOn(writer);
            EXPECT_TRUE(said.starts_with("committed ")) << said;
            expectEveryVersionWhole("another computer's clock apart");
            break;
        }
        case Case::longBackupBesideARemoval: {
            // New contents too, so that B writes a pack: it is still at work there.
            Files busy = older;
            busy["new/contents.bin"] = testing::runFiles(7, 0).at("inner/run.bin");
            HeldBackup writer;
            ASSERT_NO_FATAL_FAILURE(startHolding(writer, 3, busy, goB, "busy-backup"));
            auto removal = computer(4, 360, 60, {"remove-oldest", "-"});
            // S waits while B works on, past the stale time, and removes once B is done.
            std::this_thread::sleep_for(std::chrono::duration<double>(1.5 * stale));
            EXPECT_TRUE(removal->running());
            const std::string said = letOn(writer);
            EXPECT_TRUE(said.starts_with("committed ")) << said;
            EXPECT_EQ(removal->finish(), "removed 1");
            expectEveryVersionWhole("a long backup beside a removal");
            break;
        }
        case Case::forgedRecordOfTheClaim: {
            HeldBackup writer;
            ASSERT_NO_FATAL_FAILURE(startHolding(writer, 3, older, goB));
            const auto place = at(repository);
            const RepoPath lock = RepositoryLayout::lockFile();
            const std::vector<std::uint8_t> own = place->read(lock, std::nullopt);
            nlohmann::json record = nlohmann::json::parse(own.begin(), own.end());
            record["deviceName"] = "Computer 9";
            record["deviceID"] = std::string(32, '9');
            const std::string forged = record.dump();
            // A renewal between its reading and its writing would write over the forgery:
            // forged again then. B, having read it, never writes again, so it stands.
            bool stands = false;
            for (int tries = 0; tries < 3 && !stands; ++tries) {
                auto forging = place->openWrite(lock);
                forging->write(
                    std::span(reinterpret_cast<const std::uint8_t*>(forged.data()), forged.size()));
                forging->commit();
                std::this_thread::sleep_for(std::chrono::duration<double>(stale / 2));
                const std::vector<std::uint8_t> now = place->read(lock, std::nullopt);
                stands = std::string(now.begin(), now.end()) == forged;
            }
            EXPECT_TRUE(stands) << "B wrote over a record of another claim";
            const std::string said = letOn(writer);
            EXPECT_TRUE(said.starts_with("failed ")) << said;
            // The forged record holds no one off for ever.
            EXPECT_EQ(removeOldest(4, 0, 60), "removed 1");
            expectEveryVersionWhole("a lock record forged with the claim's identifier");
            break;
        }
        case Case::renewalFailingOnce: {
            HeldBackup writer;
            ASSERT_NO_FATAL_FAILURE(startHolding(writer, 3, older, goB, "backup-past-a-fault"));
            const std::string removal = removeOldest(4, 0, 1.5 * stale);
            EXPECT_TRUE(removal.starts_with("refused Computer 3 is using this backup")) << removal;
            EXPECT_TRUE(fs::exists(goB + ".faulted"));
            const std::string said = letOn(writer);
            EXPECT_TRUE(said.starts_with("committed ")) << said;
            expectEveryVersionWhole("a renewal failing once");
            break;
        }
        case Case::takenOverWritersReleaseThenARemoval: {
            HeldBackup taken;
            ASSERT_NO_FATAL_FAILURE(startHolding(taken, 3, testing::runFiles(3, 0), goB));
            stop(taken);
            HeldBackup taker;
            ASSERT_NO_FATAL_FAILURE(startHolding(taker, 4, older, goS, "backup", 10 * stale));
            wake(taken);
            const std::string lost = letOn(taken);
            EXPECT_TRUE(lost.starts_with("failed ")) << lost;
            // S still holds the lock: a third computer waits.
            const std::string removal = removeOldest(5, 0, 1.5 * stale);
            EXPECT_TRUE(removal.starts_with("refused Computer 4 is using this backup")) << removal;
            const std::string said = letOn(taker);
            EXPECT_TRUE(said.starts_with("committed ")) << said;
            expectEveryVersionWhole("a taken-over writer's release, then a removal");
            break;
        }
        case Case::copyUpdateAfterAnotherComputersRewrite: {
            // A damaged content of the newer version, stored again by its next backup:
            // the damaged pack's other blobs are written again by the next prune.
            const Files newer = testing::runFiles(2, 1);
            damage(newer.at("inner/run.bin"));
            if (HasFatalFailure()) return;
            backUpHere(2, newer);
            if (HasFatalFailure()) return;
            auto updating = computer(3, 0, 60, {"update-copy", copy, goB});
            ASSERT_TRUE(waitFor(goB + ".claimed"));
            EXPECT_EQ(computer(4, 0, 60, {"prune", "-"})->finish(), "pruned 1");
            std::ofstream(goB).flush();
            const std::string said = updating->finish();
            EXPECT_TRUE(said.starts_with("copied ")) << said;
            SCOPED_TRACE("the update said " + said);
            const auto copied = openReadOnly(copy);
            if (said == "copied current") {
                EXPECT_EQ(copied->snapshotIDs().size(), 3u) << "a current copy lacks a version";
            }
            expectEveryVersionWhole("a copy update after another computer's rewrite");
            break;
        }
        case Case::bringBackPastTheStaleTime: {
            const auto replicate = [&] {
                Replicator().replicate(*openReadOnly(repository), *at(copy), testing::crashKeys());
            };
            replicate();
            Stored aside;
            gather(*at(repository), RepoPath(), aside);
            backUpHere(3, testing::runFiles(3, 0));
            if (HasFatalFailure()) return;
            replicate();
            putBack(*at(repository), aside);

            const std::string goR = folder / "go-r";
            auto bringing = computer(5, 0, 60, {"bring-back", copy, goR});
            ASSERT_TRUE(waitFor(goR + ".claimed"));
            ::kill(bringing->pid(), SIGSTOP);
            const std::string stored = backUpNow(6, testing::runFiles(6, 0));
            ASSERT_TRUE(stored.starts_with("committed ")) << stored;
            std::ofstream(goR).flush();
            ::kill(bringing->pid(), SIGCONT);
            const std::string brought = bringing->finish();
            EXPECT_TRUE(brought.starts_with("failed ")) << brought;
            // The version backed up meanwhile is still listed, and every one restores.
            const auto listed = openReadOnly(repository)->snapshotIDs();
            const auto id = UUID::fromString(stored.substr(10));
            ASSERT_TRUE(id);
            EXPECT_NE(std::find(listed.begin(), listed.end(), SnapshotID(*id)), listed.end());
            expectEveryVersionWhole("a Bring Back past the stale time");
            break;
        }
        case Case::removalHeldBesideAFaultedClaim:
            removalHeldBeside(4, 3, "backup-past-a-faulted-claim", goB);
            EXPECT_TRUE(fs::exists(goB + ".faulted"));
            expectEveryVersionWhole("a removal held beside a claim whose reading failed");
            break;
        case Case::removalHeldBesideATwin:
            removalHeldBeside(4, 4, "backup", "-");
            expectEveryVersionWhole("a removal held beside a computer of the same identifier");
            break;
        case Case::unreadableRecords: {
            const std::string cut = R"({"deviceName": "computer-7", "deviceID": 7)";
            const std::string lacking = R"({"acquiredAt":"2026-12-17T08:00:00.000Z",)"
                                        R"("deviceID":"07","deviceName":"computer-7"})";
            const std::string large(2 << 20, '{');
            for (const std::string* content : {&cut, &large, &lacking}) {
                auto writing = at(repository)->openWrite(RepositoryLayout::lockFile());
                writing->write(std::span(reinterpret_cast<const std::uint8_t*>(content->data()),
                                         content->size()));
                writing->commit();
                const std::string label = content->substr(0, 40);
                const std::string waited = removeOldest(4, 0, stale / 2);
                EXPECT_TRUE(
                    waited.starts_with("refused The note on this backup's location that "
                                       "tells which computer is writing to it cannot be "
                                       "read"))
                    << label << ": " << waited;
                EXPECT_EQ(waited.find("since just now"), std::string::npos) << waited;
                const std::string said = backUpNow(5, testing::runFiles(5, 0));
                EXPECT_TRUE(said.starts_with("committed ")) << label << ": " << said;
            }
            expectEveryVersionWhole("lock files that hold no lock record");
            break;
        }
        case Case::folderAtTheLockPlace: {
            if (where() == Place::s3Server) GTEST_SKIP() << "an object store has no folders";
            folderAtTheLock();
            expectSaysWhatIsThere(removeOldest(4, 0, stale / 2), "there is a folder");
            EXPECT_TRUE(setAside().empty());
            const std::string said = backUpNow(5, testing::runFiles(5, 0));
            EXPECT_TRUE(said.starts_with("committed ")) << said;
            expectTheFolderSetAsideWhole();
            expectVersionsWhole(3, "a folder at the lock's place");
            break;
        }
        case Case::twoWatchingAFolderAtTheLockPlace: {
            if (where() == Place::s3Server) GTEST_SKIP() << "an object store has no folders";
            folderAtTheLock();
            const int first = processes;
            auto one = backup(5, testing::runFiles(5, 0), "-");
            auto other = backup(6, testing::runFiles(6, 0), "-");
            const std::string saidOne = finishBackup(*one, first);
            const std::string saidOther = finishBackup(*other, first + 1);
            EXPECT_TRUE(saidOne.starts_with("committed ")) << saidOne;
            EXPECT_TRUE(saidOther.starts_with("committed ")) << saidOther;
            expectTheFolderSetAsideWhole();
            expectVersionsWhole(4, "two computers watching a folder at the lock's place");
            break;
        }
        case Case::lockFileThisAccountCannotRead: {
            if (where() != Place::localFolder) GTEST_SKIP() << "a server reads as one account";
            account = 65534;
            giveToAccount(repository);
            const std::string theirs = R"({"acquiredAt":"2026-12-17T08:00:00.000Z",)"
                                       R"("claimID":"feed","deviceID":"07",)"
                                       R"("deviceName":"computer-7",)"
                                       R"("heartbeatAt":"2026-12-17T08:00:00.000Z"})";
            const std::string lock = repository + "/writing.lock";
            std::ofstream(lock) << theirs;
            ASSERT_EQ(::chown(lock.c_str(), 0, 0), 0);
            fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write);
            const testing::ScopedEnvironment asAccount("TANDREL_TEST_ACCOUNT",
                                                       std::to_string(*account));
            expectSaysWhatIsThere(removeOldest(4, 0, stale / 2),
                                  "a file this account is not allowed to read");
            const std::string said = backUpNow(5, testing::runFiles(5, 0));
            EXPECT_TRUE(said.starts_with("committed ")) << said;
            const std::vector<RepoPath> aside = setAside();
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(testing::contents(repository + "/" + aside[0].description()), theirs);
            expectVersionsWhole(3, "a lock file this account cannot read");
            break;
        }
        case Case::serverRefusingTheLockAlone: {
            const std::string ends = folder / "refusal-ends";
            {
                const testing::ScopedEnvironment refusing("TANDREL_TEST_REFUSE_LOCK_UNTIL", ends);
                // The server refuses the name itself: told as its refusal, with its answer
                // and its permissions; nothing is set aside or left there, however long.
                const std::string waited = removeOldest(4, 0, 1.5 * stale);
                EXPECT_TRUE(
                    waited.starts_with("refused The server of this backup's location "
                                       "does not let this account use “writing.lock”"))
                    << waited;
                EXPECT_NE(waited.find("HTTP 403"), std::string::npos) << waited;
                EXPECT_NE(waited.find("the server's permissions for this account"),
                          std::string::npos)
                    << waited;
                for (const char* wrong : {"connected", "rename or remove"})
                    EXPECT_EQ(waited.find(wrong), std::string::npos) << waited;
                EXPECT_TRUE(setAside().empty());
                auto retrying = backup(5, testing::runFiles(5, 0), "-");
                std::ofstream(ends).flush();
                const std::string said = finishBackup(*retrying, processes - 1);
                EXPECT_TRUE(said.starts_with("committed ")) << said;
            }
            EXPECT_TRUE(setAside().empty());
            expectVersionsWhole(3, "a server refusing the lock alone");
            break;
        }
        case Case::pipeWhereTheClaimNoteGoes: {
            // Computer 3's notes, left by a backup of its own, become pipes.
            ASSERT_TRUE(backUpNow(3, testing::runFiles(3, 0)).starts_with("committed "));
            const std::string runtime = testing::runtimeFolderOf(folder, 3);
            int pipes = 0;
            for (const auto& entry : fs::recursive_directory_iterator(runtime)) {
                if (entry.path().extension() != ".note") continue;
                for (const std::string& name :
                     {entry.path().string(), entry.path().string() + ".new"}) {
                    fs::remove(name);
                    ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0) << name;
                }
                ++pipes;
            }
            ASSERT_GT(pipes, 0);
            const std::string record =
                R"({"acquiredAt":"2026-12-17T08:00:00.000Z","claimID":"feed","deviceID":")" +
                DeviceID(DeviceID::Bytes{0xc2, 3}).hex() +
                R"(","deviceName":"Computer 3","heartbeatAt":"2026-12-17T08:00:00.000Z"})";
            auto writing = at(repository)->openWrite(RepositoryLayout::lockFile());
            writing->write(
                std::span(reinterpret_cast<const std::uint8_t*>(record.data()), record.size()));
            writing->commit();
            // Judged as another's record: taken over once it stood for the stale time.
            auto removal = computer(3, 0, 60, {"remove-oldest", "-"});
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
            while (removal->running() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ASSERT_FALSE(removal->running()) << "the claim hangs on a pipe";
            EXPECT_EQ(removal->finish(), "removed 1");
            expectEveryVersionWhole("a pipe where the claim note goes");
            break;
        }
        case Case::cloneOfAComputerHoldingAClaim: {
            HeldBackup writer;
            ASSERT_NO_FATAL_FAILURE(startHolding(writer, 3, older, goB));
            // The clone's home: a copy of B's, its notes telling of B's boot.
            const std::string home = testing::homeFolderOf(testing::runtimeFolderOf(folder, 3));
            const std::string cloneHome =
                testing::homeFolderOf(testing::runtimeFolderOf(folder, 103));
            fs::copy(home, cloneHome, fs::copy_options::recursive);
            int notes = 0;
            for (const auto& entry : fs::recursive_directory_iterator(cloneHome)) {
                if (entry.path().extension() != ".note") continue;
                std::string text = testing::contents(entry.path().string());
                const auto boot = text.find(" boot ");
                ASSERT_NE(boot, std::string::npos) << text;
                text = text.substr(0, boot) + " boot 0123-another-boot\n";
                std::ofstream(entry.path(), std::ios::trunc) << text;
                ++notes;
            }
            ASSERT_GT(notes, 0);
            // B renews its claim all along: the clone waits, past the stale time.
            const std::string from = source(testing::runFiles(8, 0));
            const std::string cloned =
                computer(3, 0, 1.5 * stale, {"backup", from, "-"}, 103)->finish();
            EXPECT_TRUE(cloned.starts_with("refused Computer 3 is using this backup")) << cloned;
            const std::string said = letOn(writer);
            EXPECT_TRUE(said.starts_with("committed ")) << said;
            expectVersionsWhole(3, "a clone of a computer holding a claim");
            break;
        }
    }
    EXPECT_FALSE(at(repository)->exists(RepositoryLayout::lockFile()));
}

// Every case, with the name its tests carry.
constexpr std::pair<Case, const char*> namedCases[] = {
    {Case::stoppedWhileAnotherRemoves, "StoppedWhileAnotherRemoves"},
    {Case::clockSixMinutesAhead, "ClockSixMinutesAhead"},
    {Case::clockADayAhead, "ClockADayAhead"},
    {Case::clockADayBehind, "ClockADayBehind"},
    {Case::longBackupBesideARemoval, "LongBackupBesideARemoval"},
    {Case::forgedRecordOfTheClaim, "ForgedRecordOfTheClaim"},
    {Case::renewalFailingOnce, "RenewalFailingOnce"},
    {Case::takenOverWritersReleaseThenARemoval, "TakenOverWritersReleaseThenARemoval"},
    {Case::copyUpdateAfterAnotherComputersRewrite, "CopyUpdateAfterAnotherComputersRewrite"},
    {Case::bringBackPastTheStaleTime, "BringBackPastTheStaleTime"},
    {Case::removalHeldBesideAFaultedClaim, "RemovalHeldBesideAFaultedClaim"},
    {Case::removalHeldBesideATwin, "RemovalHeldBesideATwin"},
    {Case::unreadableRecords, "UnreadableRecords"},
    {Case::folderAtTheLockPlace, "FolderAtTheLockPlace"},
    {Case::twoWatchingAFolderAtTheLockPlace, "TwoWatchingAFolderAtTheLockPlace"},
    {Case::lockFileThisAccountCannotRead, "LockFileThisAccountCannotRead"},
    {Case::serverRefusingTheLockAlone, "ServerRefusingTheLockAlone"},
    {Case::pipeWhereTheClaimNoteGoes, "PipeWhereTheClaimNoteGoes"},
    {Case::cloneOfAComputerHoldingAClaim, "CloneOfAComputerHoldingAClaim"},
};

std::vector<Case> everyCase() {
    std::vector<Case> cases;
    for (const auto& [which, name] : namedCases)
        cases.push_back(which);
    return cases;
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<Place, Case>>& info) {
    for (const auto& [which, name] : namedCases)
        if (which == std::get<Case>(info.param)) return name;
    return "";
}

// One suite a place, so that the three run side by side.
INSTANTIATE_TEST_SUITE_P(LocalFolder, WriterClaims,
                         ::testing::Combine(::testing::Values(Place::localFolder),
                                            ::testing::ValuesIn(everyCase())),
                         caseName);
INSTANTIATE_TEST_SUITE_P(Lighttpd, WriterClaims,
                         ::testing::Combine(::testing::Values(Place::lighttpd),
                                            ::testing::ValuesIn(everyCase())),
                         caseName);
INSTANTIATE_TEST_SUITE_P(S3Server, WriterClaims,
                         ::testing::Combine(::testing::Values(Place::s3Server),
                                            ::testing::ValuesIn(everyCase())),
                         caseName);

}  // namespace
}  // namespace tandrel::writerClaimTests
