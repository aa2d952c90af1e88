#pragma once
// The system log, one category per concern. Never log a secret, a key or a
// passphrase; paths and counts are fine.

#include <array>
#include <optional>
#include <string_view>

namespace tandrel {

enum class LogCategory {
    backup,
    scan,
    repository,
    destination,
    replication,
    restore,
    verification,
    prune,
    crypto,
    scheduler,
    device,
    update
};

namespace LogCategories {
// Every category, in declaration order.
inline constexpr std::array<LogCategory, 12> allCases = {
    LogCategory::backup,       LogCategory::scan,        LogCategory::repository,
    LogCategory::destination,  LogCategory::replication, LogCategory::restore,
    LogCategory::verification, LogCategory::prune,       LogCategory::crypto,
    LogCategory::scheduler,    LogCategory::device,      LogCategory::update};

// The category's name, as the log shows it: the case name ("scheduler").
std::string_view rawValue(LogCategory category);
// The category with exactly this name; nothing for any other text.
std::optional<LogCategory> fromRawValue(std::string_view text);
}  // namespace LogCategories

namespace Log {
void debug(LogCategory category, std::string_view message);
void info(LogCategory category, std::string_view message);
void error(LogCategory category, std::string_view message);
}  // namespace Log

}  // namespace tandrel
