/*
 * Decides which locale name a thread formats in. A thread-local pin wins over the environment,
 * which is read anew on each unpinned call, and both sources pass through the same clean-up.
 */
#include "platform/text/TextLocale.hpp"

#include <cstdlib>
#include <optional>

namespace tandrel::text {
namespace {

thread_local std::optional<std::string> pinnedLocale;

std::string normalized(std::string name) {
    if (const auto cut = name.find_first_of(".@"); cut != std::string::npos) name.resize(cut);
    // Tested after the cut, so "C.UTF-8" also becomes en_US.
    if (name.empty() || name == "C" || name == "POSIX") return "en_US";
    return name;
}

}  // namespace

std::string localeNameFromEnvironment(const char* lcAll, const char* lcMessages, const char* lang) {
    for (const char* value : {lcAll, lcMessages, lang}) {
        // The first non-empty value decides: LC_ALL "C" gives en_US even when LANG is "de_DE".
        if (value != nullptr && *value != '\0') return normalized(value);
    }
    return "en_US";
}

std::string currentLocaleName() {
    if (pinnedLocale) return *pinnedLocale;
    return localeNameFromEnvironment(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                                     std::getenv("LANG"));
}

ScopedLocale::ScopedLocale(const std::string& name)
    : previous_(pinnedLocale.value_or(std::string())), hadPrevious_(pinnedLocale.has_value()) {
    // The initialisers have already saved the old pin, so nested pins must end in reverse order on
    // the same thread.
    pinnedLocale = normalized(name);
}

ScopedLocale::~ScopedLocale() {
    if (hadPrevious_) {
        pinnedLocale = previous_;
    } else {
        pinnedLocale.reset();
    }
}

}  // namespace tandrel::text
