#pragma once
// Sealing the blobs of one batch side by side while they still enter the pack in
// input order. Every repository of the process shares one fixed pool of sealing
// threads; each batch keeps at most `width` of its items on it at a time, so the
// results held back for ordering never outnumber the batch.

#include "core/util/WorkerPool.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tandrel::ParallelSealing {

// How many blobs are sealed at once: one per processor, at least 3 and at most 16.
// Sealing is the heaviest work of a backup; with fewer threads than processors a
// first backup leaves cores idle, and beyond 16 the sealed blobs waiting for their
// place would cost more memory than the time they save.
std::size_t width(std::size_t activeProcessorCount);
// The width for the processors this process may use, as they were when first asked.
std::size_t width();

// The process's sealing threads, as many as width(); made on first use.
WorkerPool& pool();
// As many threads again for naming chunks (their keyed hashes), kept apart from the
// sealing threads so that a reader waiting for names never queues behind sealing.
WorkerPool& namingPool();

// Runs work(0) ... work(count - 1) on `pool`, at most `width` at once, starting them
// in order, and calls place(i, result) on the calling thread for i = 0, 1, ... in that
// order as soon as every earlier result is placed. The first failure of a work item
// or of place stops the run: nothing more starts, the items already running are
// waited for, and that failure is thrown. Called from one of the pool's own threads,
// the items run one after another in place, so a full pool never waits on itself.
template <class Result, class Work, class Place>
void runInOrder(WorkerPool& pool, std::size_t width, std::size_t count, Work&& work,
                Place&& place) {
    if (count == 0) return;
    if (width == 0) width = 1;
    if (pool.isWorkerThread()) {
        for (std::size_t i = 0; i < count; ++i)
            place(i, work(i));
        return;
    }

    struct Finished {
        std::size_t position;
        std::optional<Result> result;
        std::exception_ptr error;
    };
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<Finished> finished;
        bool stopping = false;
    };
    auto shared = std::make_shared<Shared>();
    std::size_t started = 0;
    std::size_t running = 0;

    // Items hold `work` by reference: the run never returns before they have all ended.
    auto start = [&] {
        const std::size_t position = started++;
        ++running;
        pool.submit([shared, position, &work] {
            Finished item{position, std::nullopt, nullptr};
            bool skip;
            {
                std::lock_guard lock(shared->mutex);
                skip = shared->stopping;
            }
            if (!skip) {
                try {
                    item.result.emplace(work(position));
                } catch (...) {
                    item.error = std::current_exception();
                }
            }
            std::lock_guard lock(shared->mutex);
            shared->finished.push_back(std::move(item));
            shared->changed.notify_all();
        });
    };
    auto next = [&] {
        std::unique_lock lock(shared->mutex);
        shared->changed.wait(lock, [&] { return !shared->finished.empty(); });
        Finished item = std::move(shared->finished.front());
        shared->finished.pop_front();
        --running;
        return item;
    };

    try {
        while (started < count && running < width)
            start();
        std::map<std::size_t, Result> heldBack;
        std::size_t placed = 0;
        while (placed < count) {
            Finished item = next();
            if (item.error) std::rethrow_exception(item.error);
            heldBack.emplace(item.position, std::move(*item.result));
            if (started < count) start();
            for (auto found = heldBack.find(placed); found != heldBack.end();
                 found = heldBack.find(placed)) {
                Result result = std::move(found->second);
                heldBack.erase(found);
                place(placed, std::move(result));
                ++placed;
            }
        }
    } catch (...) {
        {
            std::lock_guard lock(shared->mutex);
            shared->stopping = true;
        }
        while (running > 0)
            next();
        throw;
    }
}

}  // namespace tandrel::ParallelSealing
