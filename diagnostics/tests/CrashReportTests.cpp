/*
 * Follows a crash from exception to saved note: how a report is worded, where its file lives, how
 * it is taken back once, and how the handler redacts what it records. Most handler checks call
 * reportFor directly with a fixed moment and made-up settings; the death test instead installs the
 * handler in a child process and reads the file it leaves. The last tests cover the system's
 * version text and the lookup of log categories by name.
 */
#include "diagnostics/CrashHandler.hpp"
#include "diagnostics/CrashReport.hpp"
#include "diagnostics/SystemVersion.hpp"

#include "core/util/Log.hpp"
#include "platform/testing/ScopedEnvironment.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace tandrel::crashReportTests {
namespace {

// 2024-05-01T10:20:30.123Z
const Date moment = Date::fromUnixTime(1714558830.123);

std::string readFile(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

TEST(CrashReport, AsShown) {
    CrashReport report{moment,
                       "0.1.0 (7)",
                       "Debian GNU/Linux 12, Linux 6.1.0",
                       "std::runtime_error",
                       "boom",
                       {"frame one", "frame two"}};
    EXPECT_EQ(
        report.asShown(),
        "When: 2024-05-01T10:20:30.123Z\nTandrel: 0.1.0 (7)\nSystem: Debian GNU/Linux 12, Linux "
        "6.1.0\n"
        "Doing: std::runtime_error\nProblem: boom\n\nWhere it happened:\n  frame one\n  frame two");
    // Without frames the heading still ends the text, with no line feed after it.
    report.stack.clear();
    EXPECT_TRUE(report.asShown().ends_with("\n\nWhere it happened:"));
}

TEST(CrashReport, SavedOnceTakenOnce) {
    TemporaryFolder folder;
    const std::string file = folder / "data/tandrel/last-crash.txt";
    const CrashReport first{moment, "1", "s", "a", "first", {}};
    const CrashReport second{moment, "1", "s", "b", "second", {}};
    CrashReport::saveForNextLaunch(first, file);
    CrashReport::saveForNextLaunch(second, file);  // a later crash replaces the note
    EXPECT_EQ(CrashReport::takeSavedReport(file), second.asShown());
    EXPECT_EQ(CrashReport::takeSavedReport(file), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(file));
    // Counts what is left in the folder: the folder itself must remain, but neither the note nor
    // any helper file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "data/tandrel"),
                            std::filesystem::directory_iterator()),
              0);

    // A note that is not text stays where it is and is not shown.
    std::ofstream(file, std::ios::binary) << "bad \xff note";
    // The byte 0xff occurs in no valid UTF-8. The temporary stream above closes at the end of its
    // own statement, so the note is fully written before this read.
    EXPECT_EQ(CrashReport::takeSavedReport(file), std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST(CrashReport, KeptInTheUsersDataFolder) {
    {
        const testing::ScopedEnvironment data("XDG_DATA_HOME", "/tmp/data-home");
        EXPECT_EQ(CrashReport::savedLocation(), "/tmp/data-home/tandrel/last-crash.txt");
    }
    // A relative path does not count as a data folder, so the location falls back to the one below
    // HOME. HOME must be set here, because a std::string cannot be built from a null pointer.
    const testing::ScopedEnvironment data("XDG_DATA_HOME", "relative");
    EXPECT_EQ(CrashReport::savedLocation(),
              std::string(std::getenv("HOME")) + "/.local/share/tandrel/last-crash.txt");
}

TEST(CrashHandler, ReportForAnExceptionIsRedacted) {
    const CrashHandler::Settings settings{"", "1.0", "Linux", "/home/ann", "ann"};
    const auto thrown =
        std::make_exception_ptr(std::runtime_error("cannot read /home/ann/secret.txt"));
    // Two rules are at work: /home/ann is the user's own home and is replaced literally, while
    // /home/bob in the stack is caught only by the general home pattern. Both end as "~".
    const CrashReport report =
        CrashHandler::reportFor(thrown, moment, settings, {"at /home/bob/lib.so", "main"});
    EXPECT_EQ(report.operation, "std::runtime_error");
    EXPECT_EQ(report.summary, "cannot read ~/secret.txt");
    EXPECT_EQ(report.stack, (std::vector<std::string>{"at ~/lib.so", "main"}));
    EXPECT_EQ(report.appVersion, "1.0");

    const CrashReport empty = CrashHandler::reportFor(std::make_exception_ptr(std::logic_error("")),
                                                      moment, settings, {});
    EXPECT_EQ(empty.summary, "no reason given");
    // An int is no std::exception and has no what(), so the type's name is reported with the same
    // placeholder as an empty reason.
    const CrashReport other =
        CrashHandler::reportFor(std::make_exception_ptr(42), moment, settings, {});
    EXPECT_EQ(other.operation, "int");
    EXPECT_EQ(other.summary, "no reason given");
}

TEST(CrashHandlerDeathTest, AnUncaughtExceptionLeavesARedactedNote) {
    // Forked without re-running the program, so the child writes where this test looks.
    GTEST_FLAG_SET(death_test_style, "fast");
    // Made before the fork, so parent and child share one path and the parent can read the note
    // after the child has died.
    TemporaryFolder folder;
    const std::string file = folder / "last-crash.txt";
    // The statement runs in the child only, so the handler is never installed in the test program
    // itself. The empty pattern accepts whatever the child prints.
    EXPECT_DEATH(
        {
            CrashHandler::install({file, "9.9", "Linux", "/home/ann", "ann"});
            // Escapes a worker thread, as an uncaught exception of the application would.
            std::thread([] {
                // The key has nine groups of five characters; the recovery key pattern needs at
                // least five groups, so it is replaced whole.
                throw std::runtime_error(
                    "lost /home/ann/Documents and key "
                    "ABCDE-FGHJK-MNPQR-STVWX-YZ012-34567-89ABC-DEFGH-JKMNP");
            }).join();
        },
        "");
    const std::string note = readFile(file);
    EXPECT_NE(note.find("Tandrel: 9.9\n"), std::string::npos) << note;
    EXPECT_NE(note.find("Doing: std::runtime_error\n"), std::string::npos) << note;
    EXPECT_NE(note.find("Problem: lost ~/Documents and key <recovery key>\n"), std::string::npos)
        << note;
    // Searches the whole note, so the key may not turn up outside the problem line either.
    EXPECT_EQ(note.find("ABCDE"), std::string::npos);
    // The two spaces after the heading begin a frame, so this fails when no stack was captured.
    EXPECT_NE(note.find("Where it happened:\n  "), std::string::npos);
}

TEST(SystemVersion, DistributionAndKernel) {
    EXPECT_EQ(SystemVersion::prettyName(
                  "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
              "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(SystemVersion::prettyName("PRETTY_NAME=Plain\n"), "Plain");
    EXPECT_EQ(SystemVersion::prettyName("NAME=x\n"), "");
    // Only the kernel part is certain; the distribution's name depends on the machine running the
    // test.
    EXPECT_NE(SystemVersion::text().find("Linux "), std::string::npos);
}

TEST(LogCategories, NamesAndLookups) {
    // Pins the number of categories, so adding or removing one means changing this figure too.
    EXPECT_EQ(LogCategories::allCases.size(), 12u);
    EXPECT_EQ(LogCategories::fromRawValue("scheduler"), LogCategory::scheduler);
    EXPECT_EQ(LogCategories::fromRawValue("Scheduler"), std::nullopt);
    EXPECT_EQ(LogCategories::fromRawValue("network"), std::nullopt);
    // The round trip also proves the raw names distinct: if two categories shared one, the lookup
    // could return only one of them.
    for (LogCategory category : LogCategories::allCases)
        EXPECT_EQ(LogCategories::fromRawValue(LogCategories::rawValue(category)), category);
}

}  // namespace
}  // namespace tandrel::crashReportTests
