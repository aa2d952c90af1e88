/*
 * Asks the kernel for the processors, open-files limits and release that apply to this process,
 * and turns each answer into a plain number or version. The functions share no state, and a failed
 * query yields a fallback value instead of an exception.
 */
#include "platform/system/ProcessInfo.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdint>
#include <thread>

namespace tandrel::ProcessInfo {

std::size_t activeProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<std::size_t>(count);
    }
    // Reached when the mask cannot be read, as on a machine with more processors than cpu_set_t
    // has bits; this call may itself answer 0 for unknown.
    const unsigned fallback = std::thread::hardware_concurrency();
    return fallback > 0 ? fallback : 1;
}

std::uint64_t raiseOpenFilesLimit(std::uint64_t atMost) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    const rlim_t wanted = limit.rlim_max == RLIM_INFINITY
                              ? static_cast<rlim_t>(atMost)
                              : std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(atMost));
    // The limit is raised, never lowered: from a soft 1,024 with a hard 4,096 and the default
    // bound, 4,096 is asked for.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        // Changed in a copy, so that a refused setrlimit still answers the old limit.
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::uint64_t openFilesLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::string OperatingSystemVersion::text() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

OperatingSystemVersion operatingSystemVersion() {
    utsname names{};
    if (uname(&names) != 0) return {};
    return parseKernelRelease(names.release);
}

OperatingSystemVersion parseKernelRelease(std::string_view release) {
    // A value under 1,000,000,000 may take one more digit, so none passes 9,999,999,999, well
    // within 64 bits.
    std::int64_t numbers[3] = {0, 0, 0};
    std::size_t field = 0;
    bool inNumber = false;
    for (char c : release) {
        if (c >= '0' && c <= '9') {
            // Kernel numbers are small; stop growing rather than overflow on nonsense.
            if (numbers[field] < 1'000'000'000) numbers[field] = numbers[field] * 10 + (c - '0');
            inNumber = true;
        } else if (c == '.' && inNumber && field < 2) {
            ++field;
            inNumber = false;
        } else {
            break;
        }
    }
    return {numbers[0], numbers[1], numbers[2]};
}

}  // namespace tandrel::ProcessInfo
