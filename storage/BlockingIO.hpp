#pragma once
// The one pool on which destinations run their blocking file calls (reading,
// listing, writing, flushing, renaming), so that the calls of several destinations
// and writers proceed side by side. The pool is made on first use and is separate
// from any pool of computing work, so a sealing worker that writes never waits
// behind itself.

#include "core/util/WorkerPool.hpp"

#include <utility>

namespace tandrel::BlockingIO {

WorkerPool& pool();

// Runs `work` on the pool and returns its result, or rethrows what it threw. Work
// handed in from one of the pool's own threads runs at once, in place.
template <class Work>
decltype(auto) run(Work&& work) {
    WorkerPool& workers = pool();
    if (workers.isWorkerThread()) return std::forward<Work>(work)();
    return workers.submit(std::forward<Work>(work)).get();
}

}  // namespace tandrel::BlockingIO
