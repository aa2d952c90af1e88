#include "TandrelRepository/store/ParallelSealing.hpp"
#include "TandrelRepository/store/RepositoryState.hpp"
#include "core/util/Clock.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>
#include <unordered_set>

namespace tandrel {

namespace {

// Bytes of chunks handed over and not yet placed before a hand-over blocks: those
// waiting for their turn and those being sealed alike. Each batch keeps the slice it
// was read into until its last chunk is placed, so this bounds the slices a run holds
// however far reading runs ahead of sealing and writing.
constexpr std::size_t mostBytesInFlight = 16 * 1024 * 1024;

// A batch this small is named on the thread that hands it over: handing it to the
// naming threads and waiting for their answer costs more than its keyed hash. A small
// file's only batch is named so.
constexpr std::size_t nameInPlaceBytes = 256 * 1024;

}  // namespace

// Batches handed over are taken in order on a thread of their own: each chunk is
// classified against what the repository holds and the chunks met before it, the
// new ones are sealed on the sealing threads, a few batches' worth at once, and they
// are placed into the open pack strictly in hand-over order. So one file's chunks
// are sealed while the next file is read, and the pack's layout does not depend on
// timing.
class Repository::State::HandOvers {
public:
    explicit HandOvers(State& repository) : repository_(repository), thread_([this] { run(); }) {}

    HandOvers(const HandOvers&) = delete;
    HandOvers& operator=(const HandOvers&) = delete;

    ~HandOvers() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
        for (auto& sealing : window_) {
            if (sealing.sealed.valid()) sealing.sealed.wait();
        }
        // Naming runs on threads shared by the whole process: none may outlive this.
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return namingUnderWay_ == 0; });
    }

    Named add(HandedChunks chunks, BlobType type, Placed placed) {
        auto batch = std::make_shared<Batch>();
        batch->type = type;
        batch->placed = std::move(placed);
        batch->results.assign(chunks.chunks.size(), Stored{BlobID(BlobID::Bytes{}), false});
        batch->chunks = std::move(chunks);
        for (const auto& chunk : batch->chunks.chunks)
            batch->bytes += chunk.size();
        batch->named = batch->naming.get_future().share();
        batch->unnamed = batch->chunks.chunks.size();
        const Named named = batch->named;
        const bool nameHere = batch->bytes <= nameInPlaceBytes;
        if (nameHere) nameInPlace(*batch);

        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return failure_ || inFlightBytes_ < mostBytesInFlight; });
            if (failure_) std::rethrow_exception(failure_);
            inFlightBytes_ += batch->bytes;
            if (!nameHere) namingUnderWay_ += batch->chunks.chunks.size();
            queue_.push_back(batch);
            changed_.notify_all();
        }
        if (nameHere) return named;
        if (batch->chunks.chunks.empty()) batch->naming.set_value({});
        // Naming is a pure function of the bytes: every chunk is named at once, side by
        // side with the batches before it, while classification waits its turn.
        for (std::size_t i = 0; i < batch->chunks.chunks.size(); ++i) {
            ParallelSealing::namingPool().submit([this, batch, i] { name(*batch, i); });
        }
        return named;
    }

    // Waits until nothing is left to place; throws and forgets the failure met meanwhile.
    void finish() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
        if (failure_) {
            const std::exception_ptr failure = std::exchange(failure_, nullptr);
            std::rethrow_exception(failure);
        }
    }

private:
    struct Batch {
        HandedChunks chunks;
        BlobType type = BlobType::data;
        Placed placed;
        std::vector<Stored> results;
        std::size_t bytes = 0;
        std::size_t unplaced = 0;
        // Told the identifiers once the last chunk is named.
        std::promise<std::vector<BlobID>> naming;
        Named named;
        std::atomic<std::size_t> unnamed{0};
        std::exception_ptr namingFailure;  // guarded by the hand-overs' mutex
    };

    // Names every chunk of a batch on the calling thread and tells its identifiers.
    void nameInPlace(Batch& batch) {
        try {
            for (std::size_t i = 0; i < batch.results.size(); ++i)
                batch.results[i] = {repository_.cipher_.identity(batch.chunks.chunks[i]), false};
            batch.naming.set_value(identifiers(batch));
        } catch (...) {
            // As on the naming threads: the batch stores nothing, and its failure is the
            // run's.
            batch.naming.set_exception(std::current_exception());
        }
    }

    static std::vector<BlobID> identifiers(const Batch& batch) {
        std::vector<BlobID> ids;
        ids.reserve(batch.results.size());
        for (const Stored& result : batch.results)
            ids.push_back(result.id);
        return ids;
    }

    // Names one chunk of a batch; the last one named tells the batch's identifiers.
    void name(Batch& batch, std::size_t i) {
        try {
            batch.results[i] = {repository_.cipher_.identity(batch.chunks.chunks[i]), false};
        } catch (...) {
            // Keyed hashing fails only when the process is out of memory; the batch
            // then stores nothing, and its failure is the run's.
            std::lock_guard lock(mutex_);
            if (!batch.namingFailure) batch.namingFailure = std::current_exception();
        }
        if (--batch.unnamed == 0) {
            std::exception_ptr failure;
            {
                std::lock_guard lock(mutex_);
                failure = batch.namingFailure;
            }
            if (failure) {
                batch.naming.set_exception(failure);
            } else {
                batch.naming.set_value(identifiers(batch));
            }
        }
        std::lock_guard lock(mutex_);
        --namingUnderWay_;
        changed_.notify_all();
    }
    struct Sealing {
        std::shared_ptr<Batch> batch;
        std::size_t position;
        std::future<std::vector<std::uint8_t>> sealed;
    };

    // Enough sealings under way that the sealing threads never wait for the next one.
    static std::size_t windowSize() { return 2 * ParallelSealing::width(); }

    void run() {
        while (true) {
            std::shared_ptr<Batch> next;
            {
                std::unique_lock lock(mutex_);
                busy_ = !window_.empty();
                changed_.notify_all();
                changed_.wait(lock,
                              [&] { return stopping_ || !queue_.empty() || !window_.empty(); });
                if (stopping_) return;
                busy_ = true;
                if (!queue_.empty() && window_.size() < windowSize()) {
                    next = std::move(queue_.front());
                    queue_.pop_front();
                }
            }
            try {
                if (next) {
                    start(next);
                } else {
                    placeFirst();
                }
            } catch (...) {
                fail(std::current_exception());
            }
        }
    }

    // Classifies the batch's chunks in order and starts sealing the new ones.
    void start(const std::shared_ptr<Batch>& batch) {
        batch->named.wait();
        batch->named.get();  // throws when a chunk could not be named
        std::vector<std::size_t> toSeal;
        {
            std::lock_guard lock(repository_.mutex_);
            for (std::size_t i = 0; i < batch->results.size(); ++i) {
                const BlobID& id = batch->results[i].id;
                if (repository_.isHeld(id) || !underWay_.insert(id).second) continue;
                toSeal.push_back(i);
            }
        }
        batch->unplaced = toSeal.size();
        if (toSeal.empty()) {
            done(*batch);
            return;
        }
        WorkerPool& pool = ParallelSealing::pool();
        for (const std::size_t i : toSeal) {
            auto sealed = pool.submit([batch, i, &repository = repository_] {
                std::vector<std::uint8_t> out = repository.sealedBuffers_.take();
                repository.cipher_.seal(batch->chunks.chunks[i], batch->results[i].id, batch->type,
                                        out);
                return out;
            });
            std::lock_guard lock(mutex_);
            window_.push_back({batch, i, std::move(sealed)});
        }
    }

    // Places the oldest sealing once it is done.
    void placeFirst() {
        Sealing first;
        {
            std::lock_guard lock(mutex_);
            first = std::move(window_.front());
            window_.pop_front();
        }
        std::vector<std::uint8_t> sealed = first.sealed.get();
        Batch& batch = *first.batch;
        Stored& result = batch.results[first.position];
        {
            std::lock_guard lock(repository_.mutex_);
            underWay_.erase(result.id);
            repository_.place(result.id, batch.type, sealed, result, FullPack::writtenInBackground);
        }
        repository_.sealedBuffers_.give(std::move(sealed));
        if (--batch.unplaced == 0) done(batch);
    }

    void done(Batch& batch) {
        if (batch.placed) batch.placed(batch.results);
        batch.placed = nullptr;
        batch.chunks = {};  // the plaintext is not needed any more
        std::lock_guard lock(mutex_);
        inFlightBytes_ -= std::min(inFlightBytes_, batch.bytes);
        changed_.notify_all();
    }

    // Nothing more is stored: what waits is dropped, what is being sealed is waited for.
    void fail(std::exception_ptr failure) {
        std::deque<Sealing> abandoned;
        {
            std::lock_guard lock(mutex_);
            if (!failure_) failure_ = failure;
            abandoned.swap(window_);
            queue_.clear();
            inFlightBytes_ = 0;
        }
        for (auto& sealing : abandoned) {
            if (sealing.sealed.valid()) sealing.sealed.wait();
        }
        underWay_.clear();
        changed_.notify_all();
    }

    State& repository_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Batch>> queue_;
    std::size_t inFlightBytes_ = 0;
    std::deque<Sealing> window_;
    bool busy_ = false;
    bool stopping_ = false;
    std::exception_ptr failure_;
    // Chunks handed over and not named yet.
    std::size_t namingUnderWay_ = 0;
    // Chunks classified as new but not placed yet; only the hand-over thread uses it.
    std::unordered_set<BlobID> underWay_;
    std::thread thread_;
};

void Repository::State::HandOversStop::operator()(HandOvers* handOvers) const {
    delete handOvers;
}

Repository::State::~State() {
    handOvers_.reset();
    if (packWritten_.valid()) packWritten_.wait();
}

Repository::Named Repository::State::handOver(HandedChunks chunks, BlobType type, Placed placed) {
    {
        std::lock_guard lock(mutex_);
        if (!handOvers_) handOvers_.reset(new HandOvers(*this));
    }
    return handOvers_->add(std::move(chunks), type, std::move(placed));
}

void Repository::State::finishHandOvers() {
    {
        std::lock_guard lock(mutex_);
        if (!handOvers_) return;
    }
    handOvers_->finish();
    std::lock_guard lock(mutex_);
    settlePackInFlight();
}

void Repository::State::sealOpenPackInBackground() {
    settlePackInFlight();
    // Packs left over from a failure go first, checked here as before.
    if (!uncheckedPacks_.empty()) {
        sealOpenPack();
        return;
    }
    if (!openPack_ || openPack_->blobCount() == 0) return;
    const std::shared_ptr<PackWriter> taken = std::move(openPack_);
    for (const auto& entry : taken->entries())
        packInFlightBlobs_.insert(entry.id);
    packInFlight_.reset();
    packInFlightOutcome_ = {};
    if (!packWriting_) packWriting_ = std::make_unique<WorkerPool>(1);
    // Finishing waits for the last pieces to be hashed and written, and putting the
    // pack in place waits for the disk: both beside the placing of the next pack's
    // blobs. Should finishing fail, the pack's blobs are lost and settling says so.
    packWritten_ = packWriting_->submit([this, taken] {
        packInFlight_.emplace(taken->finish());
        writeAndCheck(*packInFlight_, packInFlightOutcome_);
    });
}

void Repository::State::settlePackInFlight() {
    if (!packWritten_.valid()) return;
    try {
        packWritten_.get();
    } catch (...) {
        packInFlightBlobs_.clear();
        if (packInFlightOutcome_.fault)
            health_.recordFault(*packInFlightOutcome_.fault, Clock::system().now());
        std::optional<PackWriter::Finished> failed = std::move(packInFlight_);
        packInFlight_.reset();
        keepFailed(failed ? &*failed : nullptr, packInFlightOutcome_);
    }
    admit(*packInFlight_);
    packInFlight_.reset();
    packInFlightBlobs_.clear();
    if (unflushedEntryCount_ >= indexFlushThreshold) flushPendingIndex();
}

}  // namespace tandrel
