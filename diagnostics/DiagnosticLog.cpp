/*
 * Passes each message through Redaction::scrub with the user's home and name, then hands the
 * result to Log. One lazily created record, guarded by its mutex, holds those two values for
 * setUser and both log calls.
 */
#include "diagnostics/DiagnosticLog.hpp"

#include "diagnostics/Redaction.hpp"
#include "platform/files/HomeFolder.hpp"

#include <mutex>

namespace tandrel {
namespace {

struct User {
    std::mutex lock;
    std::string home = HomeFolder::current();
    // Empty until setUser runs; scrub then skips its username rules and relies on the home folder
    // and the general patterns.
    std::string name;
};

User& user() {
    static User current;
    return current;
}

std::string scrubbed(std::string_view message) {
    User& who = user();
    const std::lock_guard guard(who.lock);
    return Redaction::scrub(message, who.home, who.name);
}

}  // namespace

void DiagnosticLog::setUser(std::string homeDirectory, std::string username) {
    User& who = user();
    const std::lock_guard guard(who.lock);
    who.home = std::move(homeDirectory);
    who.name = std::move(username);
}

void DiagnosticLog::info(LogCategory category, std::string_view message) {
    Log::info(category, scrubbed(message));
}

void DiagnosticLog::error(LogCategory category, std::string_view message) {
    Log::error(category, scrubbed(message));
}

}  // namespace tandrel
