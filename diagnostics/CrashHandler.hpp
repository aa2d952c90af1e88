#pragma once
// The handler that turns an uncaught exception into a crash note for the next launch:
// the exception's type and message and the call stack, redacted, written where
// CrashReport keeps its note. Installed once, at start-up.

#include "core/util/Date.hpp"
#include "diagnostics/CrashReport.hpp"

#include <exception>
#include <string>
#include <vector>

namespace tandrel::CrashHandler {

struct Settings {
    std::string file;  // where the note goes
    std::string appVersion;
    std::string systemVersion;
    std::string homeDirectory;  // for redaction
    std::string username;
};

// Replaces the terminate handler: the note is written, then the process aborts.
void install(Settings settings);

// The redacted note for `exception` (nothing: terminate was called without one).
CrashReport reportFor(std::exception_ptr exception, Date occurredAt, const Settings& settings,
                      const std::vector<std::string>& stack);

// The calling thread's call stack, innermost first, as the system prints it.
std::vector<std::string> currentStack();

}  // namespace tandrel::CrashHandler
