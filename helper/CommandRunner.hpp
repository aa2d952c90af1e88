#pragma once
// How the helper runs a system tool: the seam through which tests hand in a runner
// that only records what would have run.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tandrel {

class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // Runs `command[0]` (an absolute path) with the rest as its arguments. Nothing when
    // it ended with status 0; otherwise the text to reply with: why it could not start,
    // that it ran out of time, or what it wrote on standard error, trimmed (possibly
    // empty).
    virtual std::optional<std::string> run(const std::vector<std::string>& command,
                                           std::chrono::seconds timeLimit) = 0;
};

// Runs real tools as child processes (platform/process).
class ToolRunner final : public CommandRunner {
public:
    std::optional<std::string> run(const std::vector<std::string>& command,
                                   std::chrono::seconds timeLimit) override;
};

}  // namespace tandrel
