#include "engine/ContentPipeline.hpp"

#include "engine/fs/Cancellation.hpp"
#include "platform/system/ProcessInfo.hpp"

#include <algorithm>

namespace tandrel {

namespace {

// Slices the repository holds at once while their chunks are named, sealed and placed.
// Readers wait for one of them to come back before reading further: each reader holds
// at most one slice while it waits for its turn, and the repository places its
// batches whatever the readers do, so the one whose turn it is always gets one.
constexpr std::size_t slicesInRepository = 3;

}  // namespace

ContentPipeline::ContentPipeline(const Chunker& chunker, BackupRepository& into,
                                 std::stop_token stop,
                                 std::shared_ptr<BackupCoordinator::StoringCost> total,
                                 std::size_t readers)
    : chunker_(chunker),
      into_(into),
      stop_(std::move(stop)),
      total_(std::move(total)),
      slices_(SliceBuffers::make(std::max<std::size_t>(readers, 1) + slicesInRepository,
                                 BackupCoordinator::sliceRoom,
                                 std::max<std::size_t>(readers, 1) + slicesInRepository)),
      readers_(std::max<std::size_t>(readers, 1)) {}

ContentPipeline::~ContentPipeline() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    turnChanged_.notify_all();
    // The pool's destructor runs what is queued; abandoned files end at once.
}

std::size_t ContentPipeline::readersForThisMachine() {
    // Reading waits on the disk as often as it cuts chunks: half the processors keep
    // the sealing threads fed. Each file waiting for its turn holds at most one slice.
    return std::clamp<std::size_t>(ProcessInfo::activeProcessorCount() / 2, 2, 8);
}

std::shared_future<ContentPipeline::StoredContent> ContentPipeline::submit(std::string path,
                                                                           FileMetadata metadata) {
    std::uint64_t turn;
    {
        std::lock_guard lock(mutex_);
        turn = submitted_++;
    }
    // Files start in submission order on a first-in, first-out pool, so the file whose
    // turn it is has always started: no reader waits on one that cannot run.
    return readers_
        .submit([this, turn, path = std::move(path), metadata = std::move(metadata)] {
            return store(turn, path, metadata);
        })
        .share();
}

ContentPipeline::StoredContent ContentPipeline::store(std::uint64_t turn, const std::string& path,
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
        content =
            ContentReading(chunker_, into_, stop_, total_, takeTurn, slices_).store(path, metadata);
        if (!mine) waitForTurn(turn);
    } catch (...) {
        if (!mine) waitForTurn(turn);
        passTurn();
        throw;
    }
    passTurn();
    // Naming goes on without the turn: the next file hands over meanwhile.
    return StoredContent{ContentReading::identifiers(content.named), content.unstable,
                         std::move(content.cost)};
}

void ContentPipeline::waitForTurn(std::uint64_t turn) {
    std::unique_lock lock(mutex_);
    turnChanged_.wait(lock, [&] { return turn_ == turn; });
}

void ContentPipeline::passTurn() {
    std::lock_guard lock(mutex_);
    ++turn_;
    turnChanged_.notify_all();
}

}  // namespace tandrel
