#pragma once
// Reading several files' content at once for a backup run (internal to the engine).
// Files are read, cut and handed over on reading threads while the walk goes on, but
// each file hands its chunks over only in its turn, after every file submitted before
// it: the repository sees exactly the batches a one-file-at-a-time run would hand
// over, in the same order, so identifiers, what is new and the packs' layout do not
// depend on timing.

#include "core/util/WorkerPool.hpp"
#include "engine/ContentReading.hpp"

#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

namespace tandrel {

class ContentPipeline {
public:
    using StoredContent = BackupCoordinator::StoredContent;

    // `readers` files are read at once (at least one).
    ContentPipeline(const Chunker& chunker, BackupRepository& into, std::stop_token stop,
                    std::shared_ptr<BackupCoordinator::StoringCost> total, std::size_t readers);
    // Files not started yet are not read; those being read are waited for.
    ~ContentPipeline();
    ContentPipeline(const ContentPipeline&) = delete;
    ContentPipeline& operator=(const ContentPipeline&) = delete;

    // Starts storing one file's content; the future yields it, or what reading threw.
    std::shared_future<StoredContent> submit(std::string path, FileMetadata metadata);

    // How many files a run reads at once on this machine.
    static std::size_t readersForThisMachine();

private:
    StoredContent store(std::uint64_t turn, const std::string& path, const FileMetadata& metadata);
    void waitForTurn(std::uint64_t turn);
    void passTurn();

    const Chunker& chunker_;
    BackupRepository& into_;
    std::stop_token stop_;
    std::shared_ptr<BackupCoordinator::StoringCost> total_;
    std::mutex mutex_;
    // A file waits on the slot of its turn (turn modulo the readers): the files waiting
    // are at most one per reader and hold consecutive turns, so passing the turn wakes
    // the one file whose turn it is rather than every reader.
    std::vector<std::condition_variable> turnSlots_;
    std::uint64_t turn_ = 0;       // the file now handing over
    std::uint64_t submitted_ = 0;  // files submitted so far
    bool abandoned_ = false;
    // Enough for every reader's slice and the slices the repository holds until their
    // chunks are placed.
    const std::shared_ptr<SliceBuffers> slices_;
    WorkerPool readers_;  // last: its threads end before the rest goes
};

}  // namespace tandrel
