#pragma once
// The threads that write a restore's files while its walk goes on (internal to the
// restore module). The walk hands over pieces of work with the bytes each holds;
// small ones are passed on in batches, so that a tree of many small files does not
// wake a writer for every file. Passing on waits while too many pieces or bytes are
// under way, so memory stays bounded whatever the snapshot's size. The pieces of one
// long file go through a lane: written one at a time, by whichever writer holds the
// lane, while other files' pieces go beside them on the other writers, as the file
// system takes writes into one file one at a time anyway.

#include "core/util/WorkerPool.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tandrel::restore_detail {

class FileWriters {
public:
    // At most `pieces` pieces and, beyond the first batch, `bytes` bytes under way,
    // and beyond its first piece at most `laneBytes` of one lane: the rest of the
    // room lets the next files start while a long one ends, and a long file alone
    // does not fill it.
    FileWriters(std::size_t threads, std::size_t pieces, std::size_t bytes, std::size_t laneBytes);
    // Finishes every piece handed over, then stops the threads.
    ~FileWriters();
    FileWriters(const FileWriters&) = delete;
    FileWriters& operator=(const FileWriters&) = delete;

    // The pieces of one file, run one at a time.
    class Lane {
        friend class FileWriters;
        struct Waiting {
            std::function<void()> work;
            std::size_t bytes;
        };
        // Guarded by the writers' mutex.
        std::deque<Waiting> waiting_;
        bool running_ = false;
        std::size_t bytes_ = 0;  // handed over and not yet written
    };

    // Runs `work` on a writer, soon; with a lane, never beside another piece of it.
    // `work` must not throw. Called by one thread.
    void submit(std::function<void()> work, std::size_t bytes,
                std::shared_ptr<Lane> lane = nullptr);
    // Passes on what is held back for a batch, once there is room.
    void flush();
    // Waits until every piece handed over has run.
    void drain();

private:
    struct Piece {
        std::function<void()> work;
        std::size_t bytes;
        std::shared_ptr<Lane> lane;
    };

    // Runs the piece, then whatever of its lane waits, unless another writer holds
    // the lane; then the piece waits there, still counted as under way.
    void runInLane(Piece piece);
    void finished(std::size_t pieces, std::size_t bytes);

    std::size_t piecesAllowed_;
    std::size_t bytesAllowed_;
    std::size_t laneBytesAllowed_;
    std::vector<Piece> batch_;
    std::size_t batchBytes_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t pieces_ = 0;
    std::size_t bytes_ = 0;
    // Last, so that its threads finish before the counters go.
    WorkerPool pool_;
};

}  // namespace tandrel::restore_detail
