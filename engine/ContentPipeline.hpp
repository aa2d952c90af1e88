#pragma once
// Reading several files' content at once for a backup run (internal to the engine).
// Files are read, cut and handed over on reading threads while the walk goes on, but
// each file hands its chunks over only in its turn, after every file submitted before
// it: the repository sees exactly the batches a one-file-at-a-time run would hand
// over, in the same order, so identifiers, what is new and the packs' layout do not
// depend on timing. A small file does not wait for its turn: its batches are kept
// with it, and whoever holds the turn hands over every small file read by then, in
// order, in one hand-over.

#include "core/util/WorkerPool.hpp"
#include "engine/ContentReading.hpp"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

namespace tandrel {

class ContentPipeline {
public:
    using StoredContent = BackupCoordinator::StoredContent;

    // `readers` files are read at once (at least one); `readAt`, when given, reads in
    // place of the system.
    ContentPipeline(const Chunker& chunker, BackupRepository& into, std::stop_token stop,
                    std::shared_ptr<BackupCoordinator::StoringCost> total, std::size_t readers,
                    BackupCoordinator::ReadAt readAt = {});
    // Files not started yet are not read; those being read are waited for.
    ~ContentPipeline();
    ContentPipeline(const ContentPipeline&) = delete;
    ContentPipeline& operator=(const ContentPipeline&) = delete;

    // One file's content being stored.
    class Pending {
    public:
        Pending() = default;
        bool valid() const { return content_.valid(); }
        // Whether get() would not wait: the file is read and its chunks named.
        bool ready() const;
        // Waits until ready(); the file must have been released.
        void wait() const;
        // The stored content; throws what reading or the repository threw.
        StoredContent get() const;

    private:
        friend class ContentPipeline;
        explicit Pending(std::shared_future<ContentReading::Content> content)
            : content_(std::move(content)) {}
        std::shared_future<ContentReading::Content> content_;
    };

    // Starts storing one file's content. Files reach the reading threads a few at a
    // time, for one wake of a reader rather than one per file: call release() before
    // waiting for a file submitted since the last release. A file whose folder would
    // be one more than `mostHeldFolders` held by files not yet read waits, here, for
    // earlier files to be read.
    Pending submit(ContentReading::File file, FileMetadata metadata);

    // At most this many folders are held open by files submitted and not yet read, on
    // top of those the walk holds itself, however many files wait and wherever they lie.
    static constexpr std::size_t mostHeldFolders = 16;
    // How many folders files not yet read hold now.
    std::size_t heldFolders();
    // Called by submit() just before it waits for a folder to be let go (tests use it to
    // see the bound hold).
    void beforeWaitingForAFolder(std::function<void()> told) {
        beforeFolderWait_ = std::move(told);
    }
    // Hands every file submitted so far to the reading threads.
    void release();

    // How many files a run reads at once on this machine.
    static std::size_t readersForThisComputer();

private:
    using Batches = std::vector<BackupRepository::HandedBatch>;

    ContentReading::Content store(std::uint64_t turn, const ContentReading::File& file,
                                  const FileMetadata& metadata);
    // A small file, read without waiting for its turn; its batches are handed over in it.
    ContentReading::Content storeSmall(std::uint64_t turn, const ContentReading::File& file,
                                       const FileMetadata& metadata);
    // Lets go of a file's hold on its folder, once it is read.
    void letGo(std::shared_ptr<const FileDescriptor> folder);
    void waitForTurn(std::uint64_t turn);
    void passTurn();
    // Leaves a small file's batches for its turn, handing them over if it has come.
    void keep(std::uint64_t turn, Batches batches);
    // Ends a kept file's batches cancelled and lets go of them. Under mutex_.
    static void cancel(Batches& batches);
    // Hands over, in order, the kept files from the turn on, and passes the turn past
    // them; unless another thread does so already.
    void handOverKept(std::unique_lock<std::mutex>& lock);
    static std::size_t bytesOf(const Batches& batches);

    const Chunker& chunker_;
    BackupRepository& into_;
    std::stop_token stop_;
    std::shared_ptr<BackupCoordinator::StoringCost> total_;
    BackupCoordinator::ReadAt readAt_;
    std::mutex mutex_;
    // A file waits on the slot of its turn (turn modulo the readers): the files waiting
    // are at most one per reader and hold consecutive turns, so passing the turn wakes
    // the one file whose turn it is rather than every reader.
    std::vector<std::condition_variable> turnSlots_;
    std::uint64_t turn_ = 0;       // the file now handing over
    std::uint64_t submitted_ = 0;  // files submitted so far
    bool abandoned_ = false;
    // Files submitted and not yet handed to the reading threads.
    std::vector<std::function<void()>> unreleased_;
    // Small files read, by turn, whose batches wait to be handed over.
    std::map<std::uint64_t, Batches> kept_;
    std::size_t keptBytes_ = 0;
    std::condition_variable keptRoom_;  // told when kept files are handed over
    bool handingOverKept_ = false;
    // The folders held by files not yet read, with how many such files each has.
    std::unordered_map<const FileDescriptor*, std::size_t> heldFolders_;
    std::condition_variable folderLetGo_;  // told when a folder is no longer held
    std::function<void()> beforeFolderWait_;
    // Enough for every reader's slice and the slices the repository holds until their
    // chunks are placed.
    const std::shared_ptr<SliceBuffers> slices_;
    WorkerPool readers_;  // last: its threads end before the rest goes
};

}  // namespace tandrel
