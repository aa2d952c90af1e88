#pragma once
// The system log, one category per concern. Never log a secret, a key or a
// passphrase; paths and counts are fine.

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

namespace Log {
void debug(LogCategory category, std::string_view message);
void info(LogCategory category, std::string_view message);
void error(LogCategory category, std::string_view message);
}  // namespace Log

}  // namespace tandrel
