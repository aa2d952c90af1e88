#pragma once
// Running a system tool as a child process: the program by its absolute path with an
// argument list (never through a shell), in a fixed minimal environment, with no
// descriptor of ours but the output pipe, in a process group of its own, and within a
// time limit after which the whole group is killed.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tandrel::ChildProcess {

enum class Capture {
    standardError,           // standard output goes to /dev/null
    standardOutputAndError,  // both into one pipe, in the order written
};

struct Result {
    // Present when the program could not be started: the system's description.
    std::optional<std::string> startError;
    // The program did not end within the time limit and was killed.
    bool timedOut = false;
    // The exit status; -1 when it was ended by a signal or never ran.
    int exitStatus = -1;
    // What it wrote to the captured streams, up to the limit given.
    std::string output;

    bool succeeded() const { return !startError && !timedOut && exitStatus == 0; }
};

// The environment every child gets, whatever ours holds.
const std::vector<std::string>& environment();

// Runs `arguments[0]` with the rest as its arguments and waits for it. Standard input
// is /dev/null. A program path that is not absolute, or an empty list, does not start.
Result run(const std::vector<std::string>& arguments, std::chrono::milliseconds timeLimit,
           Capture capture = Capture::standardError, std::size_t maximumOutput = 65536);

}  // namespace tandrel::ChildProcess
