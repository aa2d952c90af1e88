#include "repository/store/ParallelSealing.hpp"

#include "platform/system/ProcessInfo.hpp"

#include <algorithm>

namespace tandrel::ParallelSealing {

std::size_t width(std::size_t activeProcessorCount) {
    return std::clamp<std::size_t>(activeProcessorCount, 3, 16);
}

std::size_t width() {
    // Asked once: the hand-overs ask for every batch, and each question is a system call.
    static const std::size_t processWidth = width(ProcessInfo::activeProcessorCount());
    return processWidth;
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
