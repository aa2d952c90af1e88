/*
 * Sizes and holds two process-wide worker pools, each built on first use.
 */
#include "TandrelRepository/store/ParallelSealing.hpp"

#include "platform/system/ProcessInfo.hpp"

#include <algorithm>

namespace tandrel::ParallelSealing {

// 4 processors give 3 threads, 12 give 6, and 16 or more give 8.
std::size_t width(std::size_t activeProcessorCount) {
    if (activeProcessorCount < 6) return 3;
    return std::min<std::size_t>(activeProcessorCount / 2, 8);
}

std::size_t width() {
    return width(ProcessInfo::activeProcessorCount());
}

WorkerPool& pool() {
    static WorkerPool workers(width());
    return workers;
}

WorkerPool& namingPool() {
    static WorkerPool workers(width());
    return workers;
}

}  // namespace tandrel::ParallelSealing
