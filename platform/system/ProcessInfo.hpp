#pragma once
// What the running process can learn about the machine it runs on.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tandrel::ProcessInfo {

// The processors this process may run on (its affinity mask, which honours cpusets),
// at least 1.
std::size_t activeProcessorCount();

struct OperatingSystemVersion {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t patch = 0;

    // "6.1.0": three decimal numbers without leading zeros, joined by ".".
    std::string text() const;
    friend bool operator==(const OperatingSystemVersion&, const OperatingSystemVersion&) = default;
};

// Raises the soft limit of open files towards the hard one, as far as `atMost`, and
// answers the soft limit now in force. A login sets 1,024, which a backup reading many
// files while it writes its own may meet; the program never relies on more, and the
// bound keeps any loop over every possible descriptor short.
std::uint64_t raiseOpenFilesLimit(std::uint64_t atMost = 65536);

// The soft limit of open files in force: the most this process may hold at once, as
// the person's session set it (the largest number for none); 0 when it cannot be read.
std::uint64_t openFilesLimit();

// The kernel's version: the first three numbers of its release.
OperatingSystemVersion operatingSystemVersion();

// The first three dot-separated numbers of a kernel release ("6.1.0-18-amd64" gives
// 6.1.0, "5.15" gives 5.15.0); reading stops at the first character that is not a
// digit or a separating dot, and what is missing is 0.
OperatingSystemVersion parseKernelRelease(std::string_view release);

}  // namespace tandrel::ProcessInfo
