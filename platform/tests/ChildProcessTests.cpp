#include "platform/files/FileSystemType.hpp"
#include "platform/process/ChildProcess.hpp"
#include "platform/testing/ScopedEnvironment.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace tandrel::childProcessTests {
namespace {

using namespace std::chrono_literals;
using ChildProcess::Capture;

// A limit that only a script that hangs meets, however loaded the machine.
ChildProcess::Result shell(const std::string& script, Capture capture = Capture::standardError,
                           std::chrono::milliseconds limit = 1min) {
    return ChildProcess::run({"/bin/sh", "-c", script}, limit, capture);
}

TEST(ChildProcess, CapturesTheChosenStreamsAndTheExitStatus) {
    const std::string script = "echo out; echo err >&2; exit 3";
    const auto errorOnly = shell(script);
    EXPECT_EQ(errorOnly.output, "err\n");
    EXPECT_EQ(errorOnly.exitStatus, 3);
    EXPECT_FALSE(errorOnly.succeeded());
    const auto both = shell(script, Capture::standardOutputAndError);
    EXPECT_EQ(both.output, "out\nerr\n");

    const auto fine = shell("exit 0");
    EXPECT_TRUE(fine.succeeded());
    EXPECT_EQ(fine.output, "");
    // Standard input is empty, not ours.
    EXPECT_EQ(shell("cat; echo end", Capture::standardOutputAndError).output, "end\n");
}

TEST(ChildProcess, TheChildGetsNeitherOurEnvironmentNorOurDescriptors) {
    const auto environment = [] {
        const testing::ScopedEnvironment secret("TANDREL_TEST_SECRET", "do not pass");
        return ChildProcess::run({"/usr/bin/env"}, 10s, Capture::standardOutputAndError);
    }();
    EXPECT_EQ(environment.output, "PATH=/usr/sbin:/usr/bin:/sbin:/bin\nLC_ALL=C\n");

    const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately inheritable
    ASSERT_GE(leaked, 0);
    ASSERT_EQ(::dup2(leaked, 57), 57);
    const auto probe = shell("if [ -e /proc/$$/fd/57 ]; then echo open; else echo closed; fi",
                             Capture::standardOutputAndError);
    ::close(57);
    ::close(leaked);
    EXPECT_EQ(probe.output, "closed\n");
}

TEST(ChildProcess, ProgramsThatCannotStartSayWhy) {
    const struct {
        std::vector<std::string> arguments;
    } cases[] = {{{}},
                 {{"sh", "-c", "true"}},
                 {{"/nonexistent/tool"}},
                 {{""}},
                 {{"/bin/sh", std::string("-c\0x", 4)}}};
    for (const auto& c : cases) {
        const auto result = ChildProcess::run(c.arguments, 10s);
        ASSERT_TRUE(result.startError) << (c.arguments.empty() ? "" : c.arguments[0]);
        EXPECT_FALSE(result.startError->empty());
        EXPECT_EQ(result.exitStatus, -1);
    }
}

// Whether the process runs, as /proc tells: one that ended is gone, or a zombie that
// no one has reaped yet.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto state = line.rfind(") ");
    return state != std::string::npos && line.at(state + 2) != 'Z';
}

// Whether the process ends within a minute: a process sent SIGKILL ends once the
// kernel next runs it, which a loaded machine can put off.
bool ends(pid_t pid) {
    const auto giveUp = std::chrono::steady_clock::now() + 1min;
    while (running(pid)) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(ChildProcess, ATimeLimitEndsTheToolAndWhateverItStarted) {
    // The scripts' sleeps are far longer than any limit here: only a run that waited on
    // them would take a minute.
    const auto timed = [](const std::string& script, std::chrono::milliseconds limit) {
        const auto begun = std::chrono::steady_clock::now();
        auto result = shell(script, Capture::standardError, limit);
        EXPECT_LT(std::chrono::steady_clock::now() - begun, 1min) << script;
        return result;
    };
    EXPECT_TRUE(timed("sleep 600", 300ms).timedOut);

    // Each script writes the process it starts in the background to a file, which
    // tells whether that process still runs once the run is over.
    TemporaryFolder folder;
    const std::string started = folder / "started";
    const auto background = [&]() -> std::optional<pid_t> {
        pid_t pid = 0;
        if (std::ifstream(started) >> pid) return pid;
        return std::nullopt;
    };
    // The limit has to leave the shell time to start its helper: a loaded machine
    // may take longer, and the run is tried again with more.
    bool seen = false;
    for (auto limit = 300ms; !seen && limit < 1min; limit *= 2) {
        ::unlink(started.c_str());
        const auto result = timed("sleep 600 & echo $! >" + started + "; sleep 600", limit);
        EXPECT_TRUE(result.timedOut);
        if (const auto helper = background()) {
            seen = true;
            EXPECT_TRUE(ends(*helper));
            ::kill(*helper, SIGKILL);
        }
    }
    EXPECT_TRUE(seen) << "the shell never started its helper";

    // The tool itself ends at once; a helper it left behind is not waited for.
    ::unlink(started.c_str());
    EXPECT_TRUE(timed("(sleep 600 & echo $! >" + started + "); exit 0", 1min).succeeded());
    const auto helper = background();
    ASSERT_TRUE(helper.has_value());
    EXPECT_TRUE(running(*helper));
    ::kill(*helper, SIGKILL);
}

TEST(ChildProcess, OutputBeyondTheLimitIsDroppedWithoutBlockingTheTool) {
    const auto result = ChildProcess::run({"/bin/sh", "-c", "head -c 1000000 /dev/zero >&2"}, 10s,
                                          Capture::standardError, 1000);
    EXPECT_TRUE(result.succeeded())
        << result.exitStatus << " " << result.timedOut << " " << result.startError.value_or("");
    EXPECT_EQ(result.output.size(), 1000u);
}

TEST(FileSystemType, NamesTheFileSystemOfAPath) {
    EXPECT_TRUE(FileSystemType::nameOf("/proc"));
    EXPECT_FALSE(FileSystemType::nameOf("/nonexistent/path"));
    EXPECT_FALSE(FileSystemType::nameOf(std::string("/\0etc", 5)));
    EXPECT_FALSE(FileSystemType::isBTRFS("/proc"));
    EXPECT_EQ(FileSystemType::isBTRFS("/"), FileSystemType::nameOf("/") == "btrfs");
}

}  // namespace
}  // namespace tandrel::childProcessTests
