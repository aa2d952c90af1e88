#pragma once
// The threads that write a restore's files while its walk goes on (internal to the
// restore module). The walk hands over pieces of work with the bytes each holds;
// small ones are passed on in batches, so that a tree of many small files does not
// wake a writer for every file. Passing on waits while too many pieces or bytes are
// under way, so memory stays bounded whatever the snapshot's size.

#include "core/util/WorkerPool.hpp"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace tandrel::restore_detail {

class FileWriters {
public:
    // At most `pieces` pieces and, beyond the first batch, `bytes` bytes under way.
    FileWriters(std::size_t threads, std::size_t pieces, std::size_t bytes);
    // Finishes every piece handed over, then stops the threads.
    ~FileWriters();
    FileWriters(const FileWriters&) = delete;
    FileWriters& operator=(const FileWriters&) = delete;

    // Runs `work` on a writer, soon. `work` must not throw. Called by one thread.
    void submit(std::function<void()> work, std::size_t bytes);
    // Passes on what is held back for a batch, once there is room.
    void flush();
    // Waits until every piece handed over has run.
    void drain();

private:
    void finished(std::size_t pieces, std::size_t bytes);

    std::size_t piecesAllowed_;
    std::size_t bytesAllowed_;
    std::vector<std::function<void()>> batch_;
    std::size_t batchBytes_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t pieces_ = 0;
    std::size_t bytes_ = 0;
    // Last, so that its threads finish before the counters go.
    WorkerPool pool_;
};

}  // namespace tandrel::restore_detail
