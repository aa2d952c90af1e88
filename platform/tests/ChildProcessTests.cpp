#include "platform/files/FileSystemType.hpp"
#include "platform/process/ChildProcess.hpp"
#include "platform/testing/ScopedEnvironment.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>

namespace tandrel::childProcessTests {
namespace {

using namespace std::chrono_literals;
using ChildProcess::Capture;

ChildProcess::Result shell(const std::string& script, Capture capture = Capture::standardError,
                           std::chrono::milliseconds limit = 10s) {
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

TEST(ChildProcess, ATimeLimitEndsTheToolAndWhateverItStarted) {
    for (const std::string script : {"sleep 30", "sleep 30 & sleep 30", "(sleep 30 &); exit 0"}) {
        const auto started = std::chrono::steady_clock::now();
        const auto result = shell(script, Capture::standardError, 300ms);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_LT(took, 5s) << script;
        if (script.starts_with("(")) {
            // The tool itself ended at once; a helper it left behind is not waited for.
            EXPECT_TRUE(result.succeeded()) << script;
        } else {
            EXPECT_TRUE(result.timedOut) << script;
        }
    }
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
