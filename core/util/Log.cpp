/*
 * Writes messages to syslog with a category tag in front, and converts categories to and from
 * their text names. The three levels differ only in the priority they pass to one shared writer.
 * The log tag and both conversions take their names from one switch, so a new category needs a
 * case there and an entry in allCases to be found by name.
 */
#include "core/util/Log.hpp"

#include <syslog.h>

#include <string>

namespace tandrel {
namespace {

const char* categoryName(LogCategory category) {
    switch (category) {
        case LogCategory::backup:
            return "backup";
        case LogCategory::scan:
            return "scan";
        case LogCategory::repository:
            return "repository";
        case LogCategory::destination:
            return "destination";
        case LogCategory::replication:
            return "replication";
        case LogCategory::restore:
            return "restore";
        case LogCategory::verification:
            return "verification";
        case LogCategory::prune:
            return "prune";
        case LogCategory::crypto:
            return "crypto";
        case LogCategory::scheduler:
            return "scheduler";
        case LogCategory::device:
            return "device";
        case LogCategory::update:
            return "update";
    }
    // Reached only by a value that is none of the enumerators; fromRawValue gives nothing for this
    // name.
    return "general";
}

void write(int priority, LogCategory category, std::string_view message) {
    // Messages go as an argument, never as the format, so a '%' in a path is harmless.
    const std::string text(message);
    // %s reads up to a NUL, which a string_view need not have, hence the copy. A NUL inside the
    // message ends the logged text there.
    syslog(LOG_USER | priority, "[%s] %s", categoryName(category), text.c_str());
}

}  // namespace

std::string_view LogCategories::rawValue(LogCategory category) {
    return categoryName(category);
}

std::optional<LogCategory> LogCategories::fromRawValue(std::string_view text) {
    for (LogCategory category : allCases)
        if (rawValue(category) == text) return category;
    return std::nullopt;
}

void Log::debug(LogCategory category, std::string_view message) {
    write(LOG_DEBUG, category, message);
}
void Log::info(LogCategory category, std::string_view message) {
    write(LOG_INFO, category, message);
}
void Log::error(LogCategory category, std::string_view message) {
    write(LOG_ERR, category, message);
}

}  // namespace tandrel
