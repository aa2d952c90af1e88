#pragma once
// The locale that every text service follows. It comes from LC_ALL, LC_MESSAGES,
// then LANG; C and POSIX mean en_US, because ICU's POSIX locale has no digit
// grouping. No text service reads the time zone: relative phrases are built from
// elapsed seconds, so they are the same in every zone.

#include <string>

namespace tandrel::text {

// The ICU name ("de_DE", "en_US") for the given environment values; null or empty
// values are skipped, codeset and modifier (".UTF-8", "@euro") are dropped.
std::string localeNameFromEnvironment(const char* lcAll, const char* lcMessages, const char* lang);

// The locale the calling thread formats in: its pinned locale if any, else the
// environment's.
std::string currentLocaleName();

// Pins the calling thread's locale for its lifetime; nested pins restore the
// previous one. Meant for tests and for a thread that must format in one locale.
class ScopedLocale {
public:
    explicit ScopedLocale(const std::string& name);
    ~ScopedLocale();
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

private:
    std::string previous_;
    bool hadPrevious_;
};

}  // namespace tandrel::text
