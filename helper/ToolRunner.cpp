/*
 * Runs a command to its end or time limit and turns the outcome into nothing on success, or a text
 * that says what went wrong.
 */
#include "helper-protocol/ToolOutput.hpp"
#include "helper/CommandRunner.hpp"
#include "platform/process/ChildProcess.hpp"

namespace tandrel {

std::optional<std::string> ToolRunner::run(const std::vector<std::string>& command,
                                           std::chrono::seconds timeLimit) {
    const std::string program = command.empty() ? std::string() : command.front();
    const ChildProcess::Result result =
        ChildProcess::run(command, timeLimit, ChildProcess::Capture::standardError, 16384);
    // These two come before the exit status, which tells of the command's own outcome only if it
    // started and ended by itself.
    if (result.startError) return program + " could not be started: " + *result.startError;
    if (result.timedOut)
        return program + " did not finish within " + std::to_string(timeLimit.count()) +
               " seconds and was stopped.";
    if (result.exitStatus == 0) return std::nullopt;
    return ToolOutput::text(result.output);
}

}  // namespace tandrel
