#include "platform/files/PrivateFolder.hpp"
#include "platform/system/LocalExclusion.hpp"
#include "platform/testing/ScopedEnvironment.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tandrel::privateFolderTests {
namespace {

namespace fs = std::filesystem;
using Kind = PrivateFolder::Fault::Kind;

// Another account of this computer, as the superuser can act for it.
constexpr uid_t otherAccount = 65534;
const char* const otherAccountName = "nobody";

bool superuser() {
    return ::geteuid() == 0;
}

// An ordinary account the tests act as when run by the superuser, so that the system's
// folders (root's) are not the account's own.
constexpr uid_t testAccount = 4242;

// What PrivateFolder::open made of a path.
struct Outcome {
    bool open = false;
    struct stat folder {};
    std::optional<PrivateFolder::Fault> fault;
};

Outcome openHere(const std::string& path) {
    Outcome outcome;
    const PrivateFolder folder = PrivateFolder::open(path);
    outcome.open = folder.isOpen() && folder.descriptor() >= 0;
    if (outcome.open) ::fstat(folder.descriptor(), &outcome.folder);
    outcome.fault = folder.fault();
    return outcome;
}

// What `work` says, run as the test account (in a child, when the superuser runs the
// tests), so that permissions hold for it as for a person.
std::string saidAsTheAccount(const std::function<std::string()>& work) {
    if (!superuser()) return work();
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        if (::setgid(testAccount) != 0 || ::setuid(testAccount) != 0) ::_exit(2);
        const std::string text = work();
        const bool written =
            ::write(pipeEnds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(pipeEnds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return text;
}

// As the superuser, in a child that acts as the test account; else here.
Outcome openAsTheAccount(const std::string& path) {
    if (!superuser()) return openHere(path);
    const std::string text = saidAsTheAccount([&path] {
        const Outcome outcome = openHere(path);
        std::ostringstream out;
        out << outcome.open << "\n"
            << outcome.folder.st_ino << "\n"
            << outcome.folder.st_uid << "\n"
            << outcome.folder.st_mode << "\n";
        if (outcome.fault) {
            const PrivateFolder::Fault& fault = *outcome.fault;
            out << static_cast<int>(fault.kind) << "\n"
                << fault.at << "\n"
                << fault.owner << "\n"
                << (fault.link ? "1" : "0") << "\n"
                << fault.link.value_or("") << "\n"
                << fault.yoursToChange << "\n";
        }
        return out.str();
    });
    if (text.empty()) return {};
    std::istringstream in(text);
    Outcome outcome;
    std::string line;
    const auto next = [&] {
        std::getline(in, line);
        return line;
    };
    outcome.open = next() == "1";
    outcome.folder.st_ino = std::stoull(next());
    outcome.folder.st_uid = static_cast<uid_t>(std::stoul(next()));
    outcome.folder.st_mode = static_cast<mode_t>(std::stoul(next()));
    if (std::getline(in, line)) {
        PrivateFolder::Fault fault;
        fault.kind = static_cast<Kind>(std::stoi(line));
        fault.at = next();
        fault.owner = next();
        const bool linked = next() == "1";
        const std::string link = next();
        if (linked) fault.link = link;
        fault.yoursToChange = next() == "1";
        outcome.fault = fault;
    }
    return outcome;
}

// Gives what the superuser made in the scratch folder to the test account, but for the
// shared folder itself and what the other account owns.
void giveToTheAccount(const std::string& scratch) {
    if (!superuser()) return;
    ::lchown(scratch.c_str(), testAccount, testAccount);
    for (const auto& entry : fs::recursive_directory_iterator(scratch)) {
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0 || info.st_uid != 0) continue;
        if (entry.path() == fs::path(scratch) / "tmp") continue;
        ::lchown(entry.path().c_str(), testAccount, testAccount);
    }
}

// A scratch folder of this account's alone holding a home ("home") and a folder that every
// account may make things in, as the system's temporary folder ("tmp", sticky).
class PrivateFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::chmod(scratch.path().c_str(), 0700), 0);
        fs::create_directories(home());
        fs::create_directories(shared());
        ASSERT_EQ(::chmod(shared().c_str(), 01777), 0);
    }
    std::string home() const { return scratch / "home"; }
    std::string shared() const { return scratch / "tmp"; }
    std::string cache() const { return home() + "/.cache/tandrel"; }

    // `path` made as the other account would make it.
    static void asTheOtherAccount(const std::string& path) {
        ASSERT_EQ(::lchown(path.c_str(), otherAccount, otherAccount), 0) << path;
    }

    TemporaryFolder scratch;
};

struct Expected {
    Kind kind;
    std::string at;  // relative to the scratch folder
    std::optional<std::string> link;
    bool yoursToChange = false;
    bool owner = false;  // names the other account
};

// One step of preparing a case, given the scratch folder; paths are relative to it.
using Step = std::function<void(const std::string& scratch)>;

Step folder(std::string at) {
    return [at](const std::string& s) { fs::create_directories(s + "/" + at); };
}
Step openToAll(std::string at) {
    return [at](const std::string& s) { fs::permissions(s + "/" + at, fs::perms::all); };
}
// As if the other account had made it.
Step othersOwn(std::string at) {
    return [at](const std::string& s) {
        ASSERT_EQ(::lchown((s + "/" + at).c_str(), otherAccount, otherAccount), 0) << at;
    };
}
// A link at `at` to `target` in the scratch folder.
Step linkTo(std::string target, std::string at) {
    return
        [target, at](const std::string& s) { fs::create_symlink(s + "/" + target, s + "/" + at); };
}
// A link at `at` whose text is `relative`, read from the link's own folder.
Step relativeLinkTo(std::string relative, std::string at) {
    return [relative, at](const std::string& s) { fs::create_symlink(relative, s + "/" + at); };
}
Step fileAt(std::string at) {
    return [at](const std::string& s) { std::ofstream(s + "/" + at) << "x"; };
}
Step fifoAt(std::string at) {
    return [at](const std::string& s) { ASSERT_EQ(::mkfifo((s + "/" + at).c_str(), 0600), 0); };
}

struct Case {
    const char* what;
    bool needsSuperuser;
    std::vector<Step> prepare;
    // The folder opened, relative to the scratch folder; or the fault.
    std::optional<std::string> opens;
    std::optional<Expected> fault;
};

// Every way another account (or a slip of the person's own) can keep a folder from being
// the account's alone is told by the item at fault, whose it is and the link that led
// there; what the account may use is used, through links of its own, and made private.
TEST_F(PrivateFolderTest, UsesOnlyAFolderNoOtherAccountCanTakeOrRedirect) {
    const std::vector<Case> cases = {
        {"nothing there yet: made", false, {}, "home/.cache/tandrel", {}},
        {"its own but open to all: closed again",
         false,
         {folder("home/.cache/tandrel"), openToAll("home/.cache/tandrel")},
         "home/.cache/tandrel",
         {}},
        {"the cache a link to a folder of its own",
         false,
         {folder("home/elsewhere"), linkTo("home/elsewhere", "home/.cache")},
         "home/elsewhere/tandrel",
         {}},
        {"the cache a relative link through '..'",
         false,
         {folder("home/a/b"), relativeLinkTo("a/../a/b", "home/.cache")},
         "home/a/b/tandrel",
         {}},
        {"the folder itself a link to a folder of its own",
         false,
         {folder("home/.cache"), folder("home/mine"), linkTo("home/mine", "home/.cache/tandrel")},
         "home/mine",
         {}},
        {"the cache a link to a folder of its own in the shared folder",
         false,
         {folder("tmp/cache-of-mine"), linkTo("tmp/cache-of-mine", "home/.cache")},
         "tmp/cache-of-mine/tandrel",
         {}},
        {"the cache a link into the shared folder, whose target another account made first",
         true,
         {folder("tmp/cache-in-memory"), openToAll("tmp/cache-in-memory"),
          othersOwn("tmp/cache-in-memory"), linkTo("tmp/cache-in-memory", "home/.cache")},
         {},
         Expected{Kind::anotherAccount, "tmp/cache-in-memory", "home/.cache", false, true}},
        {"the cache a link into the shared folder, nothing there (a dangling link)",
         false,
         {linkTo("tmp/cache-in-memory", "home/.cache")},
         {},
         Expected{Kind::missing, "tmp/cache-in-memory", "home/.cache"}},
        {"the cache a link to the shared folder itself",
         false,
         {linkTo("tmp", "home/.cache")},
         {},
         Expected{Kind::missing, "tmp/tandrel", "home/.cache"}},
        {"the cache a link to the shared folder itself, where another account made tandrel",
         true,
         {folder("tmp/tandrel"), othersOwn("tmp/tandrel"), linkTo("tmp", "home/.cache")},
         {},
         Expected{Kind::anotherAccount, "tmp/tandrel", "home/.cache", false, true}},
        {"the cache a link to another account's own folder",
         true,
         {folder("tmp/bob/cache"), othersOwn("tmp/bob"), othersOwn("tmp/bob/cache"),
          linkTo("tmp/bob/cache", "home/.cache")},
         {},
         Expected{Kind::anotherAccount, "tmp/bob", "home/.cache", false, true}},
        {"a link another account made in the shared folder, to a folder of this one's",
         true,
         {folder("home/mine"), linkTo("home/mine", "tmp/tandrel-1001"),
          othersOwn("tmp/tandrel-1001"), linkTo("tmp/tandrel-1001", "home/.cache")},
         {},
         Expected{Kind::anotherAccount, "tmp/tandrel-1001", "home/.cache", false, true}},
        {"a cache folder anyone may write in",
         false,
         {folder("home/.cache"), openToAll("home/.cache")},
         {},
         Expected{Kind::othersMayWrite, "home/.cache", {}, true}},
        {"made by another account in the account's own cache",
         true,
         {folder("home/.cache/tandrel"), othersOwn("home/.cache/tandrel")},
         {},
         Expected{Kind::anotherAccount, "home/.cache/tandrel", {}, true, true}},
        {"a file in its place",
         false,
         {folder("home/.cache"), fileAt("home/.cache/tandrel")},
         {},
         Expected{Kind::notAFolder, "home/.cache/tandrel", {}, true}},
        {"a FIFO in its place",
         false,
         {folder("home/.cache"), fifoAt("home/.cache/tandrel")},
         {},
         Expected{Kind::notAFolder, "home/.cache/tandrel", {}, true}},
        {"links that go round in a circle",
         false,
         {linkTo("home/loop", "home/.cache"), linkTo("home/.cache", "home/loop")},
         {},
         Expected{Kind::tooManyLinks, "home/.cache", "home/loop", true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsSuperuser && !superuser()) continue;
        TemporaryFolder scratch;
        ASSERT_EQ(::chmod(scratch.path().c_str(), 0700), 0);
        const std::string s = scratch.path();
        fs::create_directories(s + "/home");
        fs::create_directories(s + "/tmp");
        ASSERT_EQ(::chmod((s + "/tmp").c_str(), 01777), 0);
        for (const Step& step : c.prepare) {
            step(s);
            ASSERT_FALSE(HasFatalFailure());
        }
        giveToTheAccount(s);

        const Outcome outcome = openAsTheAccount(s + "/home/.cache/tandrel");
        if (c.opens) {
            ASSERT_TRUE(outcome.open) << (outcome.fault ? outcome.fault->at : "");
            EXPECT_FALSE(outcome.fault);
            struct stat expected {};
            ASSERT_EQ(::lstat((s + "/" + *c.opens).c_str(), &expected), 0);
            EXPECT_EQ(outcome.folder.st_ino, expected.st_ino);
            EXPECT_EQ(outcome.folder.st_uid, superuser() ? testAccount : ::geteuid());
            EXPECT_EQ(outcome.folder.st_mode & 07777, 0700u);
            continue;
        }
        EXPECT_FALSE(outcome.open);
        ASSERT_TRUE(outcome.fault);
        const PrivateFolder::Fault& fault = *outcome.fault;
        EXPECT_EQ(fault.kind, c.fault->kind);
        EXPECT_EQ(fault.at, s + "/" + c.fault->at);
        EXPECT_EQ(fault.link,
                  c.fault->link ? std::optional(s + "/" + *c.fault->link) : std::nullopt);
        EXPECT_EQ(fault.yoursToChange, c.fault->yoursToChange);
        EXPECT_EQ(fault.owner, c.fault->owner ? otherAccountName : "");
        // Nothing was made where it is not the account's to make.
        if (c.fault->kind == Kind::missing) {
            EXPECT_FALSE(fs::exists(s + "/" + c.fault->at));
        }
    }

    const PrivateFolder relative = PrivateFolder::open("home/.cache/tandrel");
    EXPECT_FALSE(relative.isOpen());
    ASSERT_TRUE(relative.fault());
    EXPECT_EQ(relative.fault()->kind, Kind::notAFullPath);
}

// With no runtime folder, another account made the temporary folder's "tandrel-<uid>"
// first (open to all): the exclusion is still held by one holder at a time, in the home.
// What another account makes first of the cache's and runtime folders stops no holder.
// Where the home's own folder cannot be had, it is never held.
TEST_F(PrivateFolderTest, ALocalExclusionIsNeverHeldWhereItCannotBe) {
    if (!superuser()) GTEST_SKIP() << "Only the superuser can act for another account.";
    const std::string taken = shared() + "/tandrel-" + std::to_string(::geteuid());
    fs::create_directories(taken);
    fs::permissions(taken, fs::perms::all);
    asTheOtherAccount(taken);
    testing::ScopedEnvironment noRuntime("XDG_RUNTIME_DIR", "");
    testing::ScopedEnvironment temporary("TMPDIR", shared());
    testing::ScopedEnvironment atHome("HOME", home());
    {
        LocalExclusion first("copy-one");
        LocalExclusion second("copy-one");
        EXPECT_EQ(first.tryHold(), LocalExclusion::Hold::held);
        EXPECT_EQ(second.tryHold(), LocalExclusion::Hold::taken);
        EXPECT_TRUE(fs::is_directory(cache()));
        first.release();
        EXPECT_EQ(second.tryHold(), LocalExclusion::Hold::held);
        EXPECT_EQ(first.tryHold(), LocalExclusion::Hold::taken);
    }

    // The cache a link into the shared folder whose target the other account made first:
    // the state folder is used.
    fs::remove_all(home() + "/.cache");
    fs::create_directories(shared() + "/cache");
    asTheOtherAccount(shared() + "/cache");
    fs::create_symlink(shared() + "/cache", home() + "/.cache");
    {
        LocalExclusion first("copy-two");
        LocalExclusion second("copy-two");
        EXPECT_EQ(first.tryHold(), LocalExclusion::Hold::held);
        EXPECT_EQ(second.tryHold(), LocalExclusion::Hold::taken);
        EXPECT_TRUE(fs::is_directory(home() + "/.local/state/tandrel"));
    }

    // And the state folder's way a file, the runtime folder the other account's: the
    // home's own folder is left, and one holder at a time holds through it.
    fs::remove_all(home() + "/.local");
    std::ofstream(home() + "/.local") << "x";
    testing::ScopedEnvironment runtime("XDG_RUNTIME_DIR", shared());
    fs::create_directories(shared() + "/tandrel");
    asTheOtherAccount(shared() + "/tandrel");
    {
        LocalExclusion first("copy-three");
        LocalExclusion second("copy-three");
        EXPECT_EQ(first.tryHold(), LocalExclusion::Hold::held);
        EXPECT_EQ(second.tryHold(), LocalExclusion::Hold::taken);
    }

    // Where the home's own folder cannot be had, nothing is held, whatever else could
    // be, and the problem named is that folder's: it is the one to put right.
    fs::remove_all(home() + "/.local");
    fs::remove_all(home() + "/.tandrel");
    std::ofstream(home() + "/.tandrel") << "x";
    LocalExclusion first("copy-four");
    LocalExclusion second("copy-four");
    EXPECT_EQ(first.tryHold(), LocalExclusion::Hold::unavailable);
    EXPECT_EQ(second.tryHold(), LocalExclusion::Hold::unavailable);
    const auto problems = first.problems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].kind, Kind::notAFolder);
    EXPECT_EQ(problems[0].at, home() + "/.tandrel");
    EXPECT_TRUE(problems[0].yoursToChange);
    first.release();
    EXPECT_EQ(second.tryHold(), LocalExclusion::Hold::unavailable);
}

// An exclusion's lock file the account itself made unusable (no right to open it left)
// keeps the exclusion from being held, and is named as the file at fault with the way
// out, moving it, which the account may do in its own folder; it was once named with
// the system's error alone.
TEST_F(PrivateFolderTest, AnExclusionsLockFileTheAccountMadeUnusableIsItsToMove) {
    giveToTheAccount(scratch.path());
    const std::string said = saidAsTheAccount([this] {
        ::setenv("HOME", home().c_str(), 1);
        ::unsetenv("XDG_RUNTIME_DIR");
        LocalExclusion exclusion("copy-five");
        if (exclusion.tryHold() != LocalExclusion::Hold::held) return std::string("not held");
        exclusion.release();
        std::string lock;
        for (const auto& entry : fs::directory_iterator(home() + "/.tandrel"))
            if (entry.path().extension() == ".lock") lock = entry.path();
        if (lock.empty() || ::chmod(lock.c_str(), 0) != 0) return std::string("no lock file");
        std::ostringstream out;
        out << (exclusion.tryHold() == LocalExclusion::Hold::unavailable) << "\n";
        for (const PrivateFolder::Fault& fault : exclusion.problems())
            out << static_cast<int>(fault.kind) << "\n"
                << (fault.at == lock) << "\n"
                << fault.yoursToChange << "\n"
                << fault.error << "\n";
        return out.str();
    });
    EXPECT_EQ(said, "1\n" + std::to_string(static_cast<int>(Kind::failed)) + "\n1\n1\n" +
                        "Permission denied\n");
}

// One account's processes share one exclusion whatever their environment: one started
// where the session names a runtime folder and one where it does not (a terminal after
// `su -l`, some ssh), or one from before and one from after the cache's link found its
// target. Exactly one holds, each way round.
TEST_F(PrivateFolderTest, OneAccountsProcessesShareOneExclusionWhateverTheirEnvironment) {
    const testing::ScopedEnvironment atHome("HOME", home());
    const std::string runtime = scratch / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const struct {
        const char* name;
        std::string firstRuntime;
        std::string secondRuntime;
    } cases[] = {
        {"a runtime folder, then none", runtime, ""},
        {"none, then a runtime folder", "", runtime},
        {"two runtime folders", runtime, scratch / "other-runtime"},
    };
    fs::create_directories(scratch / "other-runtime");
    fs::permissions(scratch / "other-runtime", fs::perms::owner_all);
    for (const auto& each : cases) {
        std::optional<testing::ScopedEnvironment> environment;
        environment.emplace("XDG_RUNTIME_DIR", each.firstRuntime);
        LocalExclusion first("environments");
        EXPECT_EQ(first.tryHold(), LocalExclusion::Hold::held) << each.name;
        environment.emplace("XDG_RUNTIME_DIR", each.secondRuntime);
        LocalExclusion second("environments");
        EXPECT_EQ(second.tryHold(), LocalExclusion::Hold::taken) << each.name;
        first.release();
        EXPECT_EQ(second.tryHold(), LocalExclusion::Hold::held) << each.name;
    }

    // The cache's link finds its target between two starts: the state folder is shared.
    testing::ScopedEnvironment noRuntime("XDG_RUNTIME_DIR", "");
    fs::remove_all(home() + "/.cache");
    fs::create_symlink(scratch / "cache-target", home() + "/.cache");
    LocalExclusion before("link");
    EXPECT_EQ(before.tryHold(), LocalExclusion::Hold::held);
    fs::create_directories(scratch / "cache-target");
    fs::permissions(scratch / "cache-target", fs::perms::owner_all);
    LocalExclusion after("link");
    EXPECT_EQ(after.tryHold(), LocalExclusion::Hold::taken);
    EXPECT_TRUE(fs::is_directory(scratch / "cache-target/tandrel"));

    // A note left by a holder is read by the next holder on this computer.
    EXPECT_TRUE(before.leaveNote("claim 1"));
    before.release();
    ASSERT_EQ(after.tryHold(), LocalExclusion::Hold::held);
    for (const std::string& note : after.notes())
        EXPECT_EQ(note, "claim 1");
    EXPECT_FALSE(after.notes().empty());
}

// A process of the account's own, started with its own home and runtime folder (none
// where empty), that tries once to hold the exclusion `name` and says how it went:
// "held", "taken", or "unavailable" and the first problem's place. It keeps what it
// holds until it is ended.
class ExclusionProcess {
public:
    ExclusionProcess(const std::string& name, const std::string& home, const std::string& runtime) {
        int said[2];
        if (::pipe(said) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(said[0]);
            ::setenv("HOME", home.c_str(), 1);
            if (runtime.empty())
                ::unsetenv("XDG_RUNTIME_DIR");
            else
                ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            LocalExclusion exclusion(name);
            std::string answer;
            switch (exclusion.tryHold()) {
                case LocalExclusion::Hold::held:
                    answer = "held";
                    break;
                case LocalExclusion::Hold::taken:
                    answer = "taken";
                    break;
                case LocalExclusion::Hold::unavailable: {
                    const auto problems = exclusion.problems();
                    answer = "unavailable " + (problems.empty() ? "" : problems.front().at);
                    break;
                }
            }
            answer += "\n";
            if (::write(said[1], answer.data(), answer.size()) !=
                static_cast<ssize_t>(answer.size()))
                ::_exit(3);
            for (;;)
                ::pause();
        }
        ::close(said[1]);
        // Up to the line's end only: a later process may hold this pipe's end too.
        for (char character = 0;
             pid_ > 0 && ::read(said[0], &character, 1) == 1 && character != '\n';)
            answer_ += character;
        ::close(said[0]);
    }
    ExclusionProcess(const ExclusionProcess&) = delete;
    ExclusionProcess& operator=(const ExclusionProcess&) = delete;
    ~ExclusionProcess() { end(); }
    const std::string& answer() const { return answer_; }
    // Ends the process, and with it what it holds.
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
    std::string answer_;
};

// Two processes of the account, each started with folders usable that the other cannot
// use: the home's state folder unusable for one or both, the cache a link into the shared
// temporary folder whose target comes or goes between the two starts, a runtime folder
// for one start only. Exactly one
// holds the exclusion in every row, and the one refused holds it once the other ended.
// Where the home's own folder, the one every start must share, is in the way, the start
// is refused and says so, and a start once it is put right holds.
TEST_F(PrivateFolderTest, TwoProcessesWhoseUsableFoldersDifferHoldOneExclusion) {
    struct Row {
        const char* what;
        std::vector<Step> before;
        std::vector<Step> between;
        bool firstHasRuntime;
        bool secondHasRuntime;
        // The first start is refused, as the home's own folder is in the way; else it
        // holds, and the second finds the exclusion taken.
        bool firstRefused = false;
    };
    const Step moveAway = [](const std::string& s) {
        fs::rename(s + "/home/.local", s + "/home/.local-moved");
    };
    const Step putRight = [](const std::string& s) { fs::remove(s + "/home/.local"); };
    const Step takeTheTargetAway = [](const std::string& s) {
        fs::rename(s + "/tmp/cache-target", s + "/tmp/cache-moved");
    };
    const Step removeTheFile = [](const std::string& s) { fs::remove(s + "/home/.tandrel"); };
    const std::vector<Row> rows = {
        {"the state folder unusable; the cache's link finds its target between the starts; a "
         "runtime folder for the first start only",
         {fileAt("home/.local"), linkTo("tmp/cache-target", "home/.cache")},
         {folder("tmp/cache-target")},
         true,
         false},
        {"the state folder unusable; the cache's link loses its target between the starts; a "
         "runtime folder for the second start only",
         {fileAt("home/.local"), folder("tmp/cache-target"),
          linkTo("tmp/cache-target", "home/.cache")},
         {takeTheTargetAway},
         false,
         true},
        {"the state folder put right between the starts; the cache's link dangling; a runtime "
         "folder for the first start only",
         {fileAt("home/.local"), linkTo("tmp/cache-target", "home/.cache")},
         {putRight},
         true,
         false},
        {"the state folder made unusable between the starts; the cache's link dangling; a "
         "runtime folder for the second start only",
         {linkTo("tmp/cache-target", "home/.cache")},
         {moveAway, fileAt("home/.local")},
         false,
         true},
        {"the home's own folder in the way at the first start, put right before the second",
         {fileAt("home/.tandrel")},
         {removeTheFile},
         true,
         false,
         true},
    };
    int number = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string root = scratch / ("row-" + std::to_string(++number));
        fs::create_directories(root + "/home");
        fs::create_directories(root + "/runtime");
        fs::permissions(root + "/runtime", fs::perms::owner_all);
        // Open to all as the system's temporary folder is: a link's target missing there is
        // not made, as another account could have made it first.
        fs::create_directories(root + "/tmp");
        ASSERT_EQ(::chmod((root + "/tmp").c_str(), 01777), 0);
        for (const Step& step : row.before)
            step(root);
        const auto runtime = [&](bool has) { return has ? root + "/runtime" : std::string(); };
        ExclusionProcess first("differing", root + "/home", runtime(row.firstHasRuntime));
        EXPECT_EQ(first.answer(),
                  row.firstRefused ? "unavailable " + root + "/home/.tandrel" : "held");
        for (const Step& step : row.between)
            step(root);
        ExclusionProcess second("differing", root + "/home", runtime(row.secondHasRuntime));
        EXPECT_EQ(second.answer(), row.firstRefused ? "held" : "taken");
        if (row.firstRefused) continue;
        first.end();
        second.end();
        ExclusionProcess later("differing", root + "/home", runtime(row.secondHasRuntime));
        EXPECT_EQ(later.answer(), "held");
    }
}

}  // namespace
}  // namespace tandrel::privateFolderTests
