#pragma once
// A run of the test backup program (engine/tests/test-backup) in a process of its own,
// with a runtime folder and a home of its own as another machine would have, and what it
// printed.

#include "platform/testing/BuildPaths.hpp"
#include "platform/testing/RuntimeFolder.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace tandrel::testing {

// The runtime folder of one device's processes, in the test's own folder.
inline std::string runtimeFolderOf(const TemporaryFolder& folder, int device) {
    return runtimeFolderIn(folder, "runtime-" + std::to_string(device));
}

// A backup process and what it printed. Each device is a machine of its own, with a
// runtime folder of its own.
class BackupProcess {
public:
    BackupProcess(const std::vector<std::string>& arguments, const std::string& runtimeFolder) {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view variable(*entry);
            if (!variable.starts_with("XDG_RUNTIME_DIR=") && !variable.starts_with("HOME="))
                environment.push_back(*entry);
        }
        environment.push_back("XDG_RUNTIME_DIR=" + runtimeFolder);
        environment.push_back("HOME=" + homeFolderOf(runtimeFolder));
        std::vector<char*> envp;
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        int output[2];
        EXPECT_EQ(::pipe2(output, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        std::vector<char*> argv;
        std::vector<std::string> copies = arguments;
        copies.insert(copies.begin(), TANDREL_TEST_BACKUP);
        for (std::string& argument : copies)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        EXPECT_EQ(
            ::posix_spawn(&pid_, TANDREL_TEST_BACKUP, &actions, nullptr, argv.data(), envp.data()),
            0);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);
        output_ = output[0];
    }
    BackupProcess(const BackupProcess&) = delete;
    BackupProcess& operator=(const BackupProcess&) = delete;
    // A process still running when its test ends (an expectation failed first) is
    // stopped and reaped, so it neither outlives the test nor writes into the scratch
    // folder after that is removed.
    ~BackupProcess() {
        if (pid_ > 0 && !finished_) ::kill(pid_, SIGCONT);
        if (output_ >= 0) ::close(output_);
        if (pid_ > 0 && !finished_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
        }
    }

    pid_t pid() const { return pid_; }
    bool running() {
        if (finished_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
        finished_ = true;
        status_ = status;
        return false;
    }
    // Waits for the end; what the process printed.
    std::string finish() {
        std::string text;
        char buffer[512];
        ssize_t count = 0;
        while ((count = ::read(output_, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(count));
        if (!finished_) ::waitpid(pid_, &status_, 0);
        finished_ = true;
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    int status_ = 0;
    bool finished_ = false;
};

}  // namespace tandrel::testing
