#pragma once
// The application's log: the system log's categories, with every message scrubbed of
// personal details and secrets (Redaction) before it is written.

#include "core/util/Log.hpp"

#include <string>
#include <string_view>

namespace tandrel::DiagnosticLog {

// The user whose details are scrubbed; set once at start-up (the current user until then).
void setUser(std::string homeDirectory, std::string username);

void info(LogCategory category, std::string_view message);
void error(LogCategory category, std::string_view message);

}  // namespace tandrel::DiagnosticLog
