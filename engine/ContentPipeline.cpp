#include "engine/ContentPipeline.hpp"

#include "engine/fs/Cancellation.hpp"
#include "platform/system/ProcessInfo.hpp"

#include <algorithm>
#include <chrono>

namespace tandrel {

namespace {

// Slices the repository holds at once while their chunks are named, sealed and placed.
// Readers wait for one of them to come back before reading further: each reader holds
// at most one slice while it waits for its turn, and the repository places its
// batches whatever the readers do, so the one whose turn it is always gets one.
constexpr std::size_t slicesInRepository = 3;

// A file this small is read whole at once (one slice) into a buffer of its own, and its
// batches wait with it for its turn. Small files read by the time the turn comes are
// handed over together, up to about this many bytes: the repository names and seals
// such a hand-over at once, on the thread that has it and in one sealing job.
constexpr std::uint64_t smallFileBytes = 256 * 1024;
constexpr std::size_t handOverTogetherBytes = 256 * 1024;
// Bytes of small files kept for their turn, beyond which no more are read ahead.
constexpr std::size_t mostKeptBytes = 4 * 1024 * 1024;

// Files submitted are handed to the reading threads this many at a time. Waking a reader
// per file cost the walk its processor as often: the woken reader took it over.
constexpr std::size_t releasedTogether = 16;

}  // namespace

ContentPipeline::ContentPipeline(const Chunker& chunker, BackupRepository& into,
                                 std::stop_token stop,
                                 std::shared_ptr<BackupCoordinator::StoringCost> total,
                                 std::size_t readers, BackupCoordinator::ReadAt readAt)
    : chunker_(chunker),
      into_(into),
      stop_(std::move(stop)),
      total_(std::move(total)),
      readAt_(std::move(readAt)),
      turnSlots_(std::max<std::size_t>(readers, 1)),
      slices_(SliceBuffers::make(std::max<std::size_t>(readers, 1) + slicesInRepository,
                                 BackupCoordinator::sliceRoom,
                                 std::max<std::size_t>(readers, 1) + slicesInRepository)),
      readers_(std::max<std::size_t>(readers, 1)) {}

ContentPipeline::~ContentPipeline() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    for (auto& [turn, batches] : kept_)
        cancel(batches);
    keptBytes_ = 0;
    for (auto& slot : turnSlots_)
        slot.notify_all();
    keptRoom_.notify_all();
    // The pool's destructor runs what is queued; abandoned files end at once.
}

// Once the pipeline is abandoned a kept file is never handed over: it ends cancelled at
// once rather than when the turn reaches it, which a file still being stored before it
// may hold for long. Its turn stays, empty, so that the turn passes it in order.
void ContentPipeline::cancel(Batches& batches) {
    for (auto& batch : batches)
        batch.named.set_exception(std::make_exception_ptr(CancellationError()));
    batches.clear();
}

std::size_t ContentPipeline::readersForThisComputer() {
    // Reading waits on the disk as often as it cuts chunks: half the processors keep
    // the sealing threads fed. Each file waiting for its turn holds at most one slice.
    return std::clamp<std::size_t>(ProcessInfo::activeProcessorCount() / 2, 2, 8);
}

ContentPipeline::Pending ContentPipeline::submit(ContentReading::File file, FileMetadata metadata) {
    std::unique_lock lock(mutex_);
    const FileDescriptor* folder = file.folder.get();
    if (folder != nullptr && !heldFolders_.contains(folder) &&
        heldFolders_.size() >= mostHeldFolders) {
        // Every file holding a folder is on its way before this waits for one of them.
        lock.unlock();
        release();
        if (beforeFolderWait_) beforeFolderWait_();
        lock.lock();
        folderLetGo_.wait(lock, [&] { return heldFolders_.size() < mostHeldFolders; });
    }
    if (folder != nullptr) ++heldFolders_[folder];
    const std::uint64_t turn = submitted_++;
    auto task = std::make_shared<std::packaged_task<ContentReading::Content()>>(
        [this, turn, file = std::move(file), metadata = std::move(metadata)]() mutable {
            // The folder is let go once the file is read, however that ends.
            struct Holding {
                ContentPipeline& pipeline;
                ContentReading::File& file;
                ~Holding() {
                    if (file.folder) pipeline.letGo(std::move(file.folder));
                }
            } holding{*this, file};
            return metadata.size <= smallFileBytes ? storeSmall(turn, file, metadata)
                                                   : store(turn, file, metadata);
        });
    Pending pending(task->get_future().share());
    unreleased_.push_back([task] { (*task)(); });
    const bool full = unreleased_.size() >= releasedTogether;
    lock.unlock();
    if (full) release();
    return pending;
}

std::size_t ContentPipeline::heldFolders() {
    std::lock_guard lock(mutex_);
    return heldFolders_.size();
}

void ContentPipeline::letGo(std::shared_ptr<const FileDescriptor> folder) {
    const FileDescriptor* held = folder.get();
    // Closed, if no one else holds it, before the walk hears that it may hold another.
    folder.reset();
    std::lock_guard lock(mutex_);
    const auto found = heldFolders_.find(held);
    if (found == heldFolders_.end() || --found->second > 0) return;
    heldFolders_.erase(found);
    folderLetGo_.notify_all();
}

void ContentPipeline::release() {
    std::vector<std::function<void()>> files;
    {
        std::lock_guard lock(mutex_);
        files.swap(unreleased_);
    }
    // Files start in submission order on a first-in, first-out pool, so the file whose
    // turn it is has always started: no reader waits on one that cannot run.
    readers_.enqueueAll(std::move(files));
}

ContentReading::Content ContentPipeline::store(std::uint64_t turn, const ContentReading::File& file,
                                               const FileMetadata& metadata) {
    bool mine = false;
    const auto takeTurn = [&] {
        if (mine) return;
        waitForTurn(turn);
        mine = true;
        std::lock_guard lock(mutex_);
        if (abandoned_) throw CancellationError();
    };
    ContentReading::Content content;
    try {
        {
            std::lock_guard lock(mutex_);
            if (abandoned_) throw CancellationError();
        }
        // A file longer than a slice waits for its turn before its first read. Read ahead,
        // its slice would only wait with it, while the file whose turn it is runs short of
        // slices: the slices a run may hold are what keeps the sealing threads busy.
        if (metadata.size > BackupCoordinator::readSlice) takeTurn();
        content = ContentReading(chunker_, into_, stop_, total_, takeTurn, slices_, readAt_)
                      .store(file, metadata);
        if (!mine) waitForTurn(turn);
    } catch (...) {
        if (!mine) waitForTurn(turn);
        passTurn();
        throw;
    }
    passTurn();
    // Naming goes on without the turn: the next file hands over meanwhile.
    return content;
}

ContentReading::Content ContentPipeline::storeSmall(std::uint64_t turn,
                                                    const ContentReading::File& file,
                                                    const FileMetadata& metadata) {
    Batches batches;
    try {
        {
            // Files kept for their turn hold their bytes: beyond a bound, a small file is
            // read only once earlier ones are handed over, or in its own turn (so the file
            // whose turn it is never waits here).
            std::unique_lock lock(mutex_);
            keptRoom_.wait(
                lock, [&] { return abandoned_ || turn_ == turn || keptBytes_ < mostKeptBytes; });
            if (abandoned_) throw CancellationError();
        }
        // A file whose turn has come hands over each read at once, as a long file does:
        // the file is looked at again only after its chunks were handed over.
        const auto handOverInTurn = [&] {
            {
                std::lock_guard lock(mutex_);
                if (turn_ != turn || abandoned_ || batches.empty()) return;
            }
            std::vector<Batches> file(1);
            file.front().swap(batches);
            into_.handOverFiles(std::move(file), BlobType::data);
        };
        ContentReading reading(chunker_, into_, stop_, total_, {}, slices_, readAt_);
        reading.keepBatchesIn(&batches, handOverInTurn);
        ContentReading::Content content = reading.store(file, metadata);
        keep(turn, std::move(batches));
        return content;
    } catch (...) {
        // What was read before the failure is handed over all the same, as it would have
        // been in the turn.
        keep(turn, std::move(batches));
        throw;
    }
}

std::size_t ContentPipeline::bytesOf(const Batches& batches) {
    std::size_t bytes = 0;
    for (const auto& batch : batches) {
        for (const auto& chunk : batch.chunks)
            bytes += chunk.size();
    }
    return bytes;
}

void ContentPipeline::keep(std::uint64_t turn, Batches batches) {
    std::unique_lock lock(mutex_);
    if (abandoned_) cancel(batches);
    keptBytes_ += bytesOf(batches);
    kept_.emplace(turn, std::move(batches));
    if (turn_ == turn) handOverKept(lock);
}

void ContentPipeline::handOverKept(std::unique_lock<std::mutex>& lock) {
    if (handingOverKept_) return;  // that thread finds what was kept meanwhile
    handingOverKept_ = true;
    while (true) {
        std::vector<Batches> files;
        std::size_t bytes = 0;
        for (auto next = kept_.find(turn_ + files.size());
             next != kept_.end() && (files.empty() || bytes < handOverTogetherBytes);
             next = kept_.find(turn_ + files.size())) {
            bytes += bytesOf(next->second);
            files.push_back(std::move(next->second));
            kept_.erase(next);
        }
        keptBytes_ -= std::min(keptBytes_, bytes);
        if (files.empty()) break;
        const std::size_t count = files.size();
        const bool abandoned = abandoned_;
        lock.unlock();
        // Files kept since the pipeline was abandoned ended cancelled then.
        if (!abandoned) into_.handOverFiles(std::move(files), BlobType::data);
        lock.lock();
        turn_ += count;
    }
    handingOverKept_ = false;
    turnSlots_[turn_ % turnSlots_.size()].notify_all();
    keptRoom_.notify_all();
}

void ContentPipeline::waitForTurn(std::uint64_t turn) {
    std::unique_lock lock(mutex_);
    turnSlots_[turn % turnSlots_.size()].wait(lock, [&] { return turn_ == turn; });
}

void ContentPipeline::passTurn() {
    std::unique_lock lock(mutex_);
    ++turn_;
    if (kept_.contains(turn_)) {
        handOverKept(lock);
        return;
    }
    // Only the file of the new turn waits on its slot; should another file ever share
    // it, it wakes, finds the turn not its own and waits again.
    turnSlots_[turn_ % turnSlots_.size()].notify_all();
    keptRoom_.notify_all();
}

bool ContentPipeline::Pending::ready() const {
    if (content_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    try {
        for (const auto& named : content_.get().named) {
            if (named.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
        }
    } catch (...) {
        // Reading failed: get() throws at once.
    }
    return true;
}

void ContentPipeline::Pending::wait() const {
    try {
        for (const auto& named : content_.get().named)
            named.wait();
    } catch (...) {
        // Reading failed: get() throws at once.
    }
}

ContentPipeline::StoredContent ContentPipeline::Pending::get() const {
    return ContentReading::stored(content_.get());
}

}  // namespace tandrel
