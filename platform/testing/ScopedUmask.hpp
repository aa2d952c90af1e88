#pragma once
// Sets the process's file mode mask for the length of a test, and puts back what it was.

#include <sys/stat.h>

namespace tandrel::testing {

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous_;
};

}  // namespace tandrel::testing
