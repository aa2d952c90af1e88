// One rule between claims, with every computer a process of its own on one clock that
// the test moves: holder H backs up files the oldest version holds, while its reading
// of the lock before its commit is answered late, or while it is stopped before it
// starts, for a number of seconds across the renewal's, the trust's and the stale time;
// meanwhile T (another computer, a clone of H, or H restarted) tries every ten seconds
// to let the oldest version go. H commits only where T waits, T removes only where H
// stopped writing, and after every case a fresh opening restores every version it names,
// whole, and counts them. On a folder of this computer, lighttpd and the S3 server.
// And the set-aside race, where two computers with clocks of their own watch a folder
// at the lock's place and one's move is held between its look and its rename: on a
// folder and lighttpd.

#include "engine/BackupCoordinator.hpp"
#include "engine/RepositoryBackupTarget.hpp"
#include "engine/tests/CrashKeys.hpp"
#include "engine/tests/test-backup/RunSource.hpp"
#include "engine/tests/test-backup/TestPlace.hpp"
#include "object-storage/testing/LighttpdTestServer.hpp"
#include "object-storage/testing/S3TestServer.hpp"
#include "platform/testing/RuntimeFolder.hpp"
#include "platform/testing/TemporaryFolder.hpp"
#include "repository/Repository.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/prune/Pruner.hpp"
#include "repository/store/RepositoryPresentation.hpp"
#include "restore/RestoreCoordinator.hpp"
#include "storage/ForwardingDestination.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <unordered_map>

extern char** environ;

namespace tandrel::claimRuleTests {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

std::string contentsOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void touch(const std::string& path) {
    std::ofstream(path).flush();
}

// Waits for another process's sign. The limit only ends a test whose computer hung;
// nothing is decided by it.
bool waitFor(const std::string& path) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (!fs::exists(path) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return fs::exists(path);
}

// A computer's clock, in seconds: a file in the desk the test writes whole; the
// computers of the table share one, the watchers of the race keep one each.
double clockAt(const std::string& desk, const std::string& clock = "clock") {
    std::ifstream file(desk + "/" + clock);
    double seconds = 0;
    file >> seconds;
    return seconds;
}

void setClock(const std::string& desk, double seconds, const std::string& clock = "clock") {
    {
        std::ofstream file(desk + "/" + clock + ".new", std::ios::trunc);
        file << seconds;
    }
    fs::rename(desk + "/" + clock + ".new", desk + "/" + clock);
}

// H's place: once armed, its next reading of the lock shows what stood when it was
// sent and is answered only once the test says so.
class AnswersLate final : public ForwardingDestination {
public:
    AnswersLate(std::shared_ptr<Destination> place, std::string desk)
        : ForwardingDestination(std::move(place)), desk_(std::move(desk)) {}
    void readInto(const RepoPath& path, std::optional<ByteRange> range,
                  std::vector<std::uint8_t>& into) override {
        ForwardingDestination::readInto(path, range, into);
        if (path == RepositoryLayout::lockFile() && armed.exchange(false)) {
            touch(desk_ + "/H.held");
            waitFor(desk_ + "/H.answer");
        }
    }
    std::atomic<bool> armed = false;

private:
    std::string desk_;
};

// L's place: its setting aside of what stands at the lock's place waits, between its
// last look and the move, until the test says so.
class HeldBeforeTheMove final : public ForwardingDestination {
public:
    HeldBeforeTheMove(std::shared_ptr<Destination> place, std::string desk)
        : ForwardingDestination(std::move(place)), desk_(std::move(desk)) {}
    SetAsideAsLooked setAsideAsLooked(const RepoPath& from, const RepoPath& to,
                                      const EntryLook& looked) override {
        hold();
        return ForwardingDestination::setAsideAsLooked(from, to, looked);
    }
    void setAside(const RepoPath& from, const RepoPath& to) override {
        hold();
        ForwardingDestination::setAside(from, to);
    }

private:
    void hold() {
        if (held_.exchange(true)) return;
        touch(desk_ + "/L.held");
        waitFor(desk_ + "/L.move");
    }
    std::string desk_;
    std::atomic<bool> held_ = false;
};

// One computer's part, in this process: what it said at its end.
std::string playComputer(const std::string& role, const std::string& place, int number,
                         const std::string& desk, const std::string& source,
                         const std::string& clock) {
    const std::string name = "Computer " + std::to_string(number);
    std::shared_ptr<Destination> destination = testing::destinationAt(place);
    std::shared_ptr<AnswersLate> late;
    if (role == "hold-late") destination = late = std::make_shared<AnswersLate>(destination, desk);
    if (role == "watch-late") destination = std::make_shared<HeldBeforeTheMove>(destination, desk);
    const auto repository =
        Repository::open(destination, testing::crashKeys(),
                         DeviceID(DeviceID::Bytes{0xc2, static_cast<std::uint8_t>(number)}), "1.0",
                         std::nullopt, Repository::Access::readWrite)
            .repository;
    WriterLock::Timing timing;
    timing.elapsed = [desk, clock] { return clockAt(desk, clock); };
    timing.renewsByItself = false;
    repository->setWriterLockTiming(timing);

    if (role.starts_with("hold")) {
        const RepositoryLock::Verdict claimed =
            repository->claimWriting(name, Date::repositoryNow());
        if (!claimed.mayWrite()) return "refused " + claimed.sentence().value_or("");
        touch(desk + "/H.claimed");
        waitFor(desk + "/H.renew");
        const RepositoryLock::Verdict renewed = repository->heartbeat(name, Date::repositoryNow());
        if (!renewed.mayWrite()) return "lost " + renewed.sentence().value_or("");
        touch(desk + "/H.renewed");
        if (late) {
            late->armed = true;
        } else {
            waitFor(desk + "/H.go");
        }
        try {
            RepositoryBackupTarget target(*repository);
            const BackupCoordinator::Result result =
                BackupCoordinator(ReconciliationPolicy::standard)
                    .run(source, SnapshotSource::Kind::folder, target, name, {});
            repository->releaseWriting();
            return "committed " + result.snapshotID.value().uuidString();
        } catch (const std::exception& error) {
            repository->releaseWriting();
            return "failed " + RepositoryPresentation::sentence(error);
        }
    }

    // Tries once at every moment of the clock, saying each verdict in "<who>.log", until
    // it may write or is told to stop ("<who>.stop").
    const std::string who = role == "take" ? "T" : role == "watch-late" ? "L" : "W";
    double tried = -1;
    std::string refusal;
    for (;;) {
        const double now = clockAt(desk, clock);
        if (now == tried) {
            if (fs::exists(desk + "/" + who + ".stop")) return "refused " + refusal;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        const RepositoryLock::Verdict verdict =
            repository->claimWriting(name, Date::repositoryNow());
        tried = now;
        refusal = verdict.sentence().value_or("");
        std::ofstream(desk + "/" + who + ".log", std::ios::app)
            << now << " " << static_cast<int>(verdict.kind()) << " "
            << (verdict.mayWrite() ? "took" : "waits") << "\n";
        if (verdict.mayWrite()) break;
    }
    try {
        std::string said;
        if (role == "take") {
            const auto count = static_cast<std::int64_t>(repository->snapshotIDs().size());
            const RetentionPolicy policy = RetentionPolicy::lastN(count - 1);
            const Date at = Date::repositoryNow();
            Pruner().mark(*repository, policy, {}, at);
            const Pruner::SweepReport swept = Pruner().sweep(
                *repository, policy, {},
                at.addingTimeInterval(RepositoryFormat::pruneCoolingPeriod + 1), name);
            said = "removed " + std::to_string(swept.snapshotsDeleted);
        } else {
            // Holding the claim until told to go on.
            waitFor(desk + "/" + who + ".go");
            RepositoryBackupTarget target(*repository);
            said = "committed " + BackupCoordinator(ReconciliationPolicy::standard)
                                      .run(source, SnapshotSource::Kind::folder, target, name, {})
                                      .snapshotID.value()
                                      .uuidString();
        }
        repository->releaseWriting();
        return said;
    } catch (const std::exception& error) {
        repository->releaseWriting();
        return "failed " + RepositoryPresentation::sentence(error);
    }
}

// A computer in a process of its own: this program again, running only
// ClaimRuleComputer.Plays, with the runtime folder `runtime` and the home in it.
class Computer {
public:
    Computer(const std::string& role, const std::string& place, int number, const std::string& desk,
             const std::string& source, const std::string& runtime,
             const std::string& clock = "clock")
        : said_(desk + "/" + role + ".said") {
        std::vector<std::string> settings;
        for (char** setting = environ; *setting; ++setting)
            settings.emplace_back(*setting);
        // Taken up by the computer itself: this program gives every process a runtime
        // folder and home of its own when it starts.
        settings.push_back("TANDREL_CLAIM_RUNTIME=" + runtime);
        settings.push_back("TANDREL_CLAIM_ROLE=" + role);
        settings.push_back("TANDREL_CLAIM_PLACE=" + place);
        settings.push_back("TANDREL_CLAIM_NUMBER=" + std::to_string(number));
        settings.push_back("TANDREL_CLAIM_DESK=" + desk);
        settings.push_back("TANDREL_CLAIM_SOURCE=" + source);
        settings.push_back("TANDREL_CLAIM_CLOCK=" + clock);
        std::vector<char*> environment;
        for (std::string& setting : settings)
            environment.push_back(setting.data());
        environment.push_back(nullptr);
        std::string program = "/proc/self/exe";
        std::string filter = "--gtest_filter=ClaimRuleComputer.Plays";
        char* argv[] = {program.data(), filter.data(), nullptr};
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        // Its test report would only clutter this one's.
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        EXPECT_EQ(
            ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environment.data()), 0);
        ::posix_spawn_file_actions_destroy(&actions);
    }
    Computer(const Computer&) = delete;
    Computer& operator=(const Computer&) = delete;
    ~Computer() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Waits for its end: what it said.
    std::string finish() {
        if (!ended_ && pid_ > 0) ::waitpid(pid_, nullptr, 0);
        ended_ = true;
        return contentsOf(said_);
    }
    // Ends it at once, as a restart ends every process.
    void kill() {
        // Never a process number already given back: another test's process may have it
        // now, and -1 would be every process there is.
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ended_ = true;
    }

private:
    std::string said_;
    pid_t pid_ = -1;
    bool ended_ = false;
};

// Only as a computer the table below starts.
TEST(ClaimRuleComputer, Plays) {
    const char* role = std::getenv("TANDREL_CLAIM_ROLE");
    if (!role) GTEST_SKIP() << "Run by the table of the rule between claims, as one computer.";
    const std::string desk = std::getenv("TANDREL_CLAIM_DESK");
    const std::string runtime = std::getenv("TANDREL_CLAIM_RUNTIME");
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("HOME", testing::homeFolderOf(runtime).c_str(), 1);
    std::string said;
    try {
        said =
            playComputer(role, std::getenv("TANDREL_CLAIM_PLACE"),
                         std::stoi(std::getenv("TANDREL_CLAIM_NUMBER")), desk,
                         std::getenv("TANDREL_CLAIM_SOURCE"), std::getenv("TANDREL_CLAIM_CLOCK"));
    } catch (const std::exception& error) {
        said = std::string("broke ") + error.what();
    }
    std::ofstream(desk + "/" + role + ".said.new") << said;
    fs::rename(desk + "/" + role + ".said.new", desk + "/" + role + ".said");
}

enum class Place { localFolder, lighttpd, s3Server };
// What proves the claim to T: another computer's record, or H's own, as a clone of H's
// disk with a copy of its home finds it, or H's own computer after a restart.
enum class Taker { anotherComputer, clone, restart };
// How H stalls: its reading of the lock before the commit answered late, or stopped
// before its backup starts. After a restart H is gone.
enum class Stall { readAnsweredLate, stopped, gone };

struct Servers {
    static inline std::unique_ptr<testing::LighttpdTestServer> lighttpd;
    static inline std::unique_ptr<testing::S3TestServer> s3;
};

class ClaimRule : public ::testing::TestWithParam<Place> {
protected:
    static void TearDownTestSuite() {
        Servers::lighttpd.reset();
        Servers::s3.reset();
    }
    void SetUp() override {
        if (GetParam() == Place::lighttpd) {
            if (!Servers::lighttpd)
                Servers::lighttpd = std::make_unique<testing::LighttpdTestServer>();
            if (!Servers::lighttpd->problem().empty()) GTEST_SKIP() << Servers::lighttpd->problem();
        } else if (GetParam() == Place::s3Server) {
            if (!Servers::s3) Servers::s3 = std::make_unique<testing::S3TestServer>();
            if (!Servers::s3->problem().empty()) GTEST_SKIP() << Servers::s3->problem();
        }
    }
    void TearDown() override {
        for (const std::string& name : madeOnServers_) {
            if (Servers::lighttpd) Servers::lighttpd->removePlace(name);
            if (Servers::s3) Servers::s3->removePlace(name);
        }
    }

    // A new place of this test's own, as a computer is told of it.
    std::string newPlace() {
        const std::string name = "claims-" + std::to_string(++made_);
        switch (GetParam()) {
            case Place::localFolder:
                return folder_ / name;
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
    std::string folderWith(const Files& files) {
        const std::string path = folder_ / ("source-" + std::to_string(++made_));
        for (const auto& [name, content] : files) {
            fs::create_directories((fs::path(path) / name).parent_path());
            std::ofstream(fs::path(path) / name, std::ios::binary) << content;
        }
        return path;
    }
    std::shared_ptr<Repository> open(const std::string& place, Repository::Access access) {
        return Repository::open(testing::destinationAt(place), testing::crashKeys(),
                                testing::crashDevice, "1.0", std::nullopt, access)
            .repository;
    }
    // A version of `files`, backed up in this process.
    void backUpHere(const std::string& place, const Files& files) {
        const auto repository = open(place, Repository::Access::readWrite);
        ASSERT_TRUE(repository->claimWriting("Setting up", Date::repositoryNow()).mayWrite());
        RepositoryBackupTarget target(*repository);
        const BackupCoordinator::Result result =
            BackupCoordinator(ReconciliationPolicy::standard)
                .run(folderWith(files), SnapshotSource::Kind::folder, target, "Setting up", {});
        repository->releaseWriting();
        versions_[result.snapshotID] = files;
    }
    // Every version a fresh opening names restores whole; how many it names.
    std::size_t expectEveryVersionWhole(const std::string& place, const std::string& label) {
        const auto opened = open(place, Repository::Access::readOnly);
        const std::vector<SnapshotID> named = opened->snapshotIDs();
        for (const SnapshotID& id : named) {
            const std::string into = folder_ / ("restored-" + std::to_string(++made_));
            try {
                EXPECT_TRUE(RestoreCoordinator().restore(id, *opened, into, {}).isComplete())
                    << label;
            } catch (const std::exception& error) {
                ADD_FAILURE() << label << ": a version does not restore: " << error.what();
            }
            const auto known = versions_.find(id);
            if (known == versions_.end()) {
                ADD_FAILURE() << label << ": a version nobody said it stored";
                continue;
            }
            for (const auto& [name, content] : known->second)
                EXPECT_TRUE(contentsOf(into + "/" + name) == content)
                    << label << ": " << name << " restores otherwise";
            fs::remove_all(into);
        }
        return named.size();
    }
    // The notes of machine `runtime`'s claims, rewritten as left in another boot.
    static int noteAnotherBoot(const std::string& runtime) {
        int notes = 0;
        for (const auto& entry : fs::recursive_directory_iterator(runtime)) {
            if (entry.path().extension() != ".note") continue;
            std::string text = contentsOf(entry.path().string());
            const auto boot = text.find(" boot ");
            if (boot == std::string::npos) continue;
            std::ofstream(entry.path(), std::ios::trunc)
                << text.substr(0, boot) << " boot 0123-another-boot\n";
            ++notes;
        }
        return notes;
    }

    // One case: what H and T said, checked, and the versions counted.
    void run(Taker taker, Stall stall, double seconds) {
        std::ostringstream named;
        named << (taker == Taker::anotherComputer ? "another computer"
                  : taker == Taker::clone         ? "a clone"
                                                  : "a restart")
              << (stall == Stall::readAnsweredLate ? ", H's read answered "
                  : stall == Stall::stopped        ? ", H stopped "
                                                   : ", H gone, ")
              << seconds << " s later";
        const std::string label = named.str();
        SCOPED_TRACE(label);
        const std::string place = newPlace();
        Repository::create(testing::destinationAt(place), testing::crashKeys(),
                           testing::crashDevice, "1.0", std::nullopt, 2, Date::repositoryNow());
        versions_.clear();
        // Two versions with nothing in common; H backs up what the older holds.
        const Files older = testing::runFiles(1, 0);
        ASSERT_NO_FATAL_FAILURE(backUpHere(place, older));
        ASSERT_NO_FATAL_FAILURE(backUpHere(place, testing::runFiles(2, 1)));

        const std::string desk = folder_ / ("desk-" + std::to_string(++made_));
        fs::create_directory(desk);
        setClock(desk, 0);
        const int machine = 10 + made_;
        const std::string hRuntime =
            testing::runtimeFolderIn(folder_, "h-" + std::to_string(machine));
        Computer h(stall == Stall::readAnsweredLate ? "hold-late" : "hold-stopped", place, 3, desk,
                   folderWith(older), hRuntime);
        ASSERT_TRUE(waitFor(desk + "/H.claimed"));
        std::optional<Computer> t;
        const auto startT = [&] {
            const std::string tRuntime =
                taker == Taker::restart
                    ? hRuntime
                    : testing::runtimeFolderIn(folder_, "t-" + std::to_string(machine));
            if (taker == Taker::clone) {
                // A copy of H's home made while its claim is live, its notes telling of
                // H's boot, which is not the clone's.
                fs::copy(testing::homeFolderOf(hRuntime), testing::homeFolderOf(tRuntime),
                         fs::copy_options::recursive | fs::copy_options::overwrite_existing);
                EXPECT_GT(noteAnotherBoot(testing::homeFolderOf(tRuntime)), 0);
            }
            t.emplace("take", place, taker == Taker::anotherComputer ? 4 : 3, desk, "-", tRuntime);
        };
        // T tries at every moment of the clock: moved only once it has.
        double now = 0;
        std::size_t triesSeen = 0;
        bool took = false;
        const auto tried = [&] {
            if (!t) return;
            for (;;) {
                std::istringstream lines(contentsOf(desk + "/T.log"));
                std::string line;
                std::vector<std::string> all;
                while (std::getline(lines, line))
                    all.push_back(line);
                // A computer that ended without a try (it broke) is waited for no more.
                if (all.size() <= triesSeen && fs::exists(desk + "/take.said")) {
                    took = true;
                    return;
                }
                if (all.size() > triesSeen) {
                    triesSeen = all.size();
                    if (all.back().ends_with("took")) {
                        took = true;
                        t->finish();
                    }
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        };
        const auto pass = [&](double span) {
            for (double passed = 0; passed < span && !took; passed += 10) {
                now += std::min(10.0, span - passed);
                setClock(desk, now);
                tried();
            }
        };
        if (taker != Taker::restart) {
            startT();
            tried();
        }
        pass(60);
        touch(desk + "/H.renew");
        ASSERT_TRUE(waitFor(desk + "/H.renewed"));
        if (stall == Stall::gone) {
            h.kill();
            EXPECT_GT(noteAnotherBoot(hRuntime), 0);
            startT();
            tried();
            pass(seconds);
        } else if (stall == Stall::stopped) {
            pass(seconds);
            touch(desk + "/H.go");
        } else {
            ASSERT_TRUE(waitFor(desk + "/H.held"));
            pass(seconds);
            touch(desk + "/H.answer");
        }
        const std::string hSaid = stall == Stall::gone ? "gone" : h.finish();
        touch(desk + "/T.stop");
        const std::string tSaid = t->finish();
        SCOPED_TRACE("H said " + hSaid + "; T said " + tSaid);

        const bool committed = hSaid.starts_with("committed ");
        const bool removed = tSaid == "removed 1";
        if (committed) {
            const auto id = UUID::fromString(hSaid.substr(10));
            ASSERT_TRUE(id);
            versions_[SnapshotID(*id)] = older;
        }
        // H writes on only within its trust, four minutes from its renewal; T takes only
        // once it saw H's record unchanged for over five minutes.
        if (stall != Stall::gone) {
            EXPECT_EQ(committed, seconds <= 240);
            if (!committed) {
                EXPECT_TRUE(hSaid.starts_with("failed ")) << hSaid;
            }
        }
        const double firstSight = taker == Taker::restart ? 60 : 70;
        EXPECT_EQ(removed, 60 + seconds - firstSight > RepositoryLock::staleAfter);
        if (!removed) {
            EXPECT_TRUE(tSaid.starts_with("refused ")) << tSaid;
        }
        EXPECT_EQ(expectEveryVersionWhole(place, label),
                  2u + (committed ? 1u : 0u) - (removed ? 1u : 0u));
    }

    // The `count`th try `who` said in `desk`, once said: "<clock> <verdict kind> took|waits".
    static std::string tryNumber(const std::string& desk, const std::string& who,
                                 std::size_t count) {
        for (;;) {
            std::istringstream lines(contentsOf(desk + "/" + who + ".log"));
            std::vector<std::string> all;
            for (std::string line; std::getline(lines, line);)
                all.push_back(line);
            if (all.size() >= count) return all[count - 1];
            // A computer that ended (it broke) says no more.
            if (fs::exists(desk + "/watch-" + std::string(who == "L" ? "late" : "first") + ".said"))
                return "ended";
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    static std::string kindOf(RepositoryLock::Verdict::Kind kind) {
        return " " + std::to_string(static_cast<int>(kind)) + " ";
    }

    // Two computers watch a folder at the lock's place. L's move is held between its
    // last look and its rename while W sets the folder aside and claims; W holds its
    // claim (or, `wIsDone`, backs up and is done) before L moves on. L says what happened,
    // not the connection, W is never stopped, both back up in turn, and only the folder
    // is set aside, whole.
    void runTheSetAsideRace(bool wIsDone) {
        const std::string label = wIsDone ? "W done before L moves" : "W holding as L moves";
        SCOPED_TRACE(label);
        const std::string place = newPlace();
        Repository::create(testing::destinationAt(place), testing::crashKeys(),
                           testing::crashDevice, "1.0", std::nullopt, 2, Date::repositoryNow());
        versions_.clear();
        ASSERT_NO_FATAL_FAILURE(backUpHere(place, testing::runFiles(1, 0)));
        const auto destination = testing::destinationAt(place);
        const std::string kept = "kept";
        auto planting = destination->openWrite(*RepoPath::make({"writing.lock", "inside"}));
        planting->write(std::span(reinterpret_cast<const std::uint8_t*>(kept.data()), kept.size()));
        planting->commit();

        const std::string desk = folder_ / ("desk-" + std::to_string(++made_));
        fs::create_directory(desk);
        setClock(desk, 0, "clock-W");
        setClock(desk, 0, "clock-L");
        const Files wFiles = testing::runFiles(5, 0);
        const Files lFiles = testing::runFiles(6, 0);
        Computer w("watch-first", place, 5, desk, folderWith(wFiles),
                   testing::runtimeFolderIn(folder_, "w-" + std::to_string(made_)), "clock-W");
        Computer l("watch-late", place, 6, desk, folderWith(lFiles),
                   testing::runtimeFolderIn(folder_, "l-" + std::to_string(made_)), "clock-L");
        EXPECT_NE(tryNumber(desk, "W", 1).find(kindOf(RepositoryLock::Verdict::Kind::cannotRead)),
                  std::string::npos);
        EXPECT_NE(tryNumber(desk, "L", 1).find(kindOf(RepositoryLock::Verdict::Kind::cannotRead)),
                  std::string::npos);
        // Past the stale time: L looks, is held before its move; then W sets aside and claims.
        setClock(desk, RepositoryLock::staleAfter + 1, "clock-L");
        ASSERT_TRUE(waitFor(desk + "/L.held"));
        setClock(desk, RepositoryLock::staleAfter + 1, "clock-W");
        EXPECT_NE(tryNumber(desk, "W", 2).find(kindOf(RepositoryLock::Verdict::Kind::setAside)),
                  std::string::npos);
        if (wIsDone) {
            touch(desk + "/W.go");
            const std::string said = w.finish();
            EXPECT_TRUE(said.starts_with("committed ")) << said;
            if (said.starts_with("committed "))
                versions_[SnapshotID(*UUID::fromString(said.substr(10)))] = wFiles;
        }
        touch(desk + "/L.move");
        const std::string lSaid = tryNumber(desk, "L", 2);
        EXPECT_NE(
            lSaid.find(kindOf(wIsDone ? RepositoryLock::Verdict::Kind::goneBeforeSetAside
                                      : RepositoryLock::Verdict::Kind::changedBeforeSetAside)),
            std::string::npos)
            << lSaid;
        if (!wIsDone) {
            // W writes on under its claim and is done; L waits meanwhile.
            touch(desk + "/W.go");
            const std::string said = w.finish();
            EXPECT_TRUE(said.starts_with("committed ")) << said;
            if (said.starts_with("committed "))
                versions_[SnapshotID(*UUID::fromString(said.substr(10)))] = wFiles;
        }
        // L's next try finds the place free.
        setClock(desk, RepositoryLock::staleAfter + 11, "clock-L");
        EXPECT_TRUE(tryNumber(desk, "L", 3).ends_with("took")) << tryNumber(desk, "L", 3);
        touch(desk + "/L.go");
        const std::string said = l.finish();
        EXPECT_TRUE(said.starts_with("committed ")) << said;
        if (said.starts_with("committed "))
            versions_[SnapshotID(*UUID::fromString(said.substr(10)))] = lFiles;

        std::vector<RepoPath> aside;
        for (const RepoPath& entry : destination->list(RepoPath()))
            if (entry.description().starts_with("writing.lock.set-aside-")) aside.push_back(entry);
        ASSERT_EQ(aside.size(), 1u);
        const std::vector<std::uint8_t> inside =
            destination->read(*aside[0].appending("inside"), std::nullopt);
        EXPECT_EQ(std::string(inside.begin(), inside.end()), kept);
        EXPECT_EQ(expectEveryVersionWhole(place, label), 3u);
    }

    TemporaryFolder folder_;
    int made_ = 0;
    std::unordered_map<SnapshotID, Files> versions_;
    std::vector<std::string> madeOnServers_;
};

// From none to more than the stale time, across a renewal's time (two minutes from
// the renewal), the trust (four) and the stale time (five, seen from T's first sight).
constexpr double stalls[] = {0, 100, 180, 270, 310, 400};

TEST_P(ClaimRule, NoClaimIsTakenBeforeItsHolderStopsWritingUnderIt) {
    for (const Taker taker : {Taker::anotherComputer, Taker::clone}) {
        for (const Stall stall : {Stall::readAnsweredLate, Stall::stopped}) {
            for (const double seconds : stalls) {
                run(taker, stall, seconds);
                if (HasFatalFailure()) return;
            }
        }
    }
    for (const double seconds : stalls) {
        run(Taker::restart, Stall::gone, seconds);
        if (HasFatalFailure()) return;
    }
}

TEST_P(ClaimRule, TheMoveTakesOnlyWhatWasLookedAt) {
    if (GetParam() == Place::s3Server)
        GTEST_SKIP() << "an object store has no folders to set aside";
    for (const bool wIsDone : {false, true}) {
        runTheSetAsideRace(wIsDone);
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(LocalFolder, ClaimRule, ::testing::Values(Place::localFolder));
INSTANTIATE_TEST_SUITE_P(Lighttpd, ClaimRule, ::testing::Values(Place::lighttpd));
INSTANTIATE_TEST_SUITE_P(S3Server, ClaimRule, ::testing::Values(Place::s3Server));

}  // namespace
}  // namespace tandrel::claimRuleTests
