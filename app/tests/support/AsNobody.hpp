#pragma once
// Runs one test of this program again in a child process as the account "nobody", for
// what another account than the one that made the files meets. Needs root to switch.

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <grp.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tandrel::testing {

inline constexpr uid_t nobodyID = 65534;

// Whether "nobody" can reach and start this program: not where the build lies in a
// folder private to its owner (a checkout in a folder made by mktemp, say).
inline bool nobodyCanRunThisProgram() {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path at = fs::path(QCoreApplication::applicationFilePath().toStdString());
    for (; !at.empty(); at = at.parent_path()) {
        const fs::perms mode = fs::status(at, error).permissions();
        if (error || (mode & fs::perms::others_exec) == fs::perms::none) return false;
        if (at == at.root_path()) break;
    }
    return true;
}

// The child's standard output. `childSwitch` is set in the child's environment, with
// `extra`, so the test named by `filter` knows it runs as the child.
inline std::string runTestAsNobody(const QString& filter, const char* childSwitch,
                                   const std::vector<std::pair<QString, QString>>& extra) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(childSwitch), QStringLiteral("1"));
    for (const auto& [name, value] : extra)
        env.insert(name, value);
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    child.setProcessEnvironment(env);
    child.setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobodyID, nobodyID, nobodyID) != 0 ||
            ::setresuid(nobodyID, nobodyID, nobodyID) != 0)
            ::_exit(3);
    });
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=") + filter});
    EXPECT_TRUE(child.waitForFinished(120'000)) << filter.toStdString();
    return child.readAllStandardOutput().toStdString();
}

// The lines of a child's output that start with `tag` and "|", without them: what the
// child printed as "tag|what it saw".
inline std::vector<std::string> childSaid(const std::string& out, const std::string& tag) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(tag + "|")) lines.push_back(line.substr(tag.size() + 1));
    return lines;
}

}  // namespace tandrel::testing
