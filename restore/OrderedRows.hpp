#pragma once
// A restore's rows and counts, gathered from the walk and from the threads that write
// its files (internal to the restore module). Each step takes its place in the walk's
// order when the walk reaches it and hands in its rows whenever it finishes, so the
// rows come out in the order of a strictly sequential run.

#include "restore/RestoreCoordinator.hpp"

#include <cstdint>
#include <map>
#include <mutex>

namespace tandrel::restore_detail {

class OrderedRows {
public:
    using Result = RestoreCoordinator::Result;

    // The next place in the walk's order; called by the walk alone.
    std::uint64_t place() { return next_++; }
    // A step's rows and counts, from any thread.
    void add(std::uint64_t place, Result rows);
    // Rows at a new place, in one call.
    void add(Result rows) { add(place(), std::move(rows)); }
    // Everything handed in, rows in the order of their places.
    Result collect();

private:
    std::uint64_t next_ = 0;
    std::mutex mutex_;
    Result counts_;
    std::map<std::uint64_t, Result> rows_;
};

}  // namespace tandrel::restore_detail
