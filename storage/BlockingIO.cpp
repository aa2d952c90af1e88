#include "storage/BlockingIO.hpp"

#include <algorithm>
#include <thread>

namespace tandrel {

WorkerPool& BlockingIO::pool() {
    // Callers wait on their file call, so the width only bounds how many run at once.
    static WorkerPool workers(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 4, 16));
    return workers;
}

}  // namespace tandrel
