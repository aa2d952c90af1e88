#include "core/util/Clock.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/store/ParallelSealing.hpp"
#include "repository/store/RepositoryState.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <thread>
#include <unordered_set>

namespace tandrel {

namespace {

// A batch this small is named on the thread that hands it over: handing it to the
// naming threads and waiting for their answer costs more than its keyed hash. A small
// file's only batch is named so.
constexpr std::size_t nameInPlaceBytes = 256 * 1024;

// One of the puts a destination takes at once, held for as long as this lives.
class PutTurn {
public:
    explicit PutTurn(std::counting_semaphore<>& turns) : turns_(turns) { turns_.acquire(); }
    ~PutTurn() { turns_.release(); }
    PutTurn(const PutTurn&) = delete;
    PutTurn& operator=(const PutTurn&) = delete;

private:
    std::counting_semaphore<>& turns_;
};

}  // namespace

// Batches handed over are taken in order on a thread of their own: each chunk is
// classified against what the repository holds and the chunks met before it, the
// new ones are sealed on the sealing threads, a few batches' worth at once, and they
// are placed into the open pack strictly in hand-over order. So one file's chunks
// are sealed while the next file is read, and the pack's layout does not depend on
// timing.
class Repository::State::HandOvers {
public:
    // Bytes of chunks handed over and not yet placed before a hand-over blocks (the
    // repository's limit): those waiting for their turn and those being sealed alike.
    // Each batch keeps the slice it was read into until its last chunk is placed, so
    // this bounds the slices a run holds however far reading runs ahead of sealing and
    // writing. A dozen average chunks keep the sealing threads busy; more only raised
    // the peak of a first backup.
    explicit HandOvers(State& repository)
        : repository_(repository),
          mostBytesInFlight_(repository.limits_.handOverBytes),
          thread_([this] { run(); }) {}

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
        // Naming and sealing run on threads shared by the whole process: none may
        // outlive this.
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return namingUnderWay_ == 0 && sealingUnderWay_ == 0; });
    }

    Named add(HandedChunks chunks, BlobType type, Placed placed) {
        std::vector<HandedBatch> one(1);
        one.front().chunks = std::move(chunks);
        one.front().placed = std::move(placed);
        Named named = one.front().named.get_future().share();
        if (!add(std::move(one), type)) named.get();  // throws the failure met before
        return named;
    }

    // Takes several batches as one; false when an earlier failure stopped the
    // hand-overs (every batch's promise is told it).
    bool add(std::vector<HandedBatch> batches, BlobType type) {
        auto batch = std::make_shared<Batch>();
        batch->type = type;
        std::size_t count = 0;
        for (const auto& handed : batches)
            count += handed.chunks.chunks.size();
        batch->chunks.reserve(count);
        batch->parts.reserve(batches.size());
        for (auto& handed : batches) {
            batch->parts.push_back({batch->chunks.size(), handed.chunks.chunks.size(),
                                    std::move(handed.placed), std::move(handed.named)});
            for (const auto& chunk : handed.chunks.chunks) {
                batch->chunks.push_back(chunk);
                batch->bytes += chunk.size();
            }
            batch->owners.push_back(std::move(handed.chunks.owner));
        }
        batch->results.assign(count, Stored{BlobID(BlobID::Bytes{}), false});
        batch->unnamed = count;
        const bool nameHere = batch->bytes <= nameInPlaceBytes;
        if (nameHere) {
            nameInPlace(*batch);
        } else {
            batch->named = batch->allNamed.get_future().share();
        }

        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return failure_ || inFlightBytes_ < mostBytesInFlight_; });
            if (failure_) {
                const std::exception_ptr failure = failure_;
                lock.unlock();
                // Never stored: no batch hears identifiers, each hears why.
                if (!nameHere) batch->allNamed.set_exception(failure);
                for (auto& part : batch->parts)
                    part.naming.set_exception(failure);
                return false;
            }
            // Told only now that the batch is taken: no identifier is told of chunks that
            // are never stored.
            if (nameHere) tellNames(*batch);
            inFlightBytes_ += batch->bytes;
            if (!nameHere) namingUnderWay_ += count;
            queue_.push_back(batch);
            changed_.notify_all();
        }
        if (nameHere) return true;
        // Naming is a pure function of the bytes: every chunk is named at once, side by
        // side with the batches before it, while classification waits its turn.
        for (std::size_t i = 0; i < count; ++i) {
            ParallelSealing::namingPool().submit([this, batch, i] { name(*batch, i); });
        }
        return true;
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
    // One batch handed over, or several handed over together as its parts.
    struct Part {
        std::size_t first = 0;  // of the batch's chunks
        std::size_t count = 0;
        Placed placed;
        std::promise<std::vector<BlobID>> naming;  // told the part's identifiers
    };
    struct Batch {
        std::vector<std::shared_ptr<const void>> owners;
        std::vector<std::span<const std::uint8_t>> chunks;
        std::vector<Part> parts;
        BlobType type = BlobType::data;
        std::vector<Stored> results;
        std::size_t bytes = 0;
        std::size_t unplaced = 0;
        // For a batch named on the naming threads: ready once its last chunk is named.
        std::promise<void> allNamed;
        std::shared_future<void> named;
        std::atomic<std::size_t> unnamed{0};
        std::exception_ptr namingFailure;  // guarded by the hand-overs' mutex once shared
    };

    // Names every chunk of a batch on the calling thread.
    void nameInPlace(Batch& batch) {
        try {
            for (std::size_t i = 0; i < batch.results.size(); ++i)
                batch.results[i] = {repository_.cipher_.identity(batch.chunks[i]), false};
        } catch (...) {
            // As on the naming threads: the batch stores nothing, and its failure is the
            // run's.
            batch.namingFailure = std::current_exception();
        }
    }

    // Tells each part its identifiers, or why the batch could not be named.
    static void tellNames(Batch& batch) {
        for (auto& part : batch.parts) {
            if (batch.namingFailure) {
                part.naming.set_exception(batch.namingFailure);
                continue;
            }
            std::vector<BlobID> ids;
            ids.reserve(part.count);
            for (std::size_t i = part.first; i < part.first + part.count; ++i)
                ids.push_back(batch.results[i].id);
            part.naming.set_value(std::move(ids));
        }
    }

    // Names one chunk of a batch; the last one named tells the batch's identifiers.
    void name(Batch& batch, std::size_t i) {
        try {
            batch.results[i] = {repository_.cipher_.identity(batch.chunks[i]), false};
        } catch (...) {
            // Keyed hashing fails only when the process is out of memory; the batch
            // then stores nothing, and its failure is the run's.
            std::lock_guard lock(mutex_);
            if (!batch.namingFailure) batch.namingFailure = std::current_exception();
        }
        // The count orders every failure recorded before it reaches zero.
        if (--batch.unnamed == 0) {
            tellNames(batch);
            batch.allNamed.set_value();
        }
        std::lock_guard lock(mutex_);
        --namingUnderWay_;
        changed_.notify_all();
    }
    // Sealed chunks one after another in one buffer, and where each ends.
    struct Sealed {
        UninitializedBytes bytes;
        std::vector<std::size_t> ends;
    };
    // New chunks of one batch being sealed: each alone, or a small batch's all at once.
    struct Sealing {
        std::shared_ptr<Batch> batch;
        std::vector<std::size_t> positions;
        std::future<Sealed> sealed;
    };

    // Enough sealings under way that the sealing threads never wait for the next one.
    static std::size_t windowSize() { return 2 * ParallelSealing::width(); }

    // Whether a future is ready, without waiting.
    template <class Future>
    static bool isReady(const Future& future) {
        return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    // What the thread does next: whatever can go on at once, so that waiting for one
    // batch's names never holds up placing what is sealed, nor the other way round.
    enum class Step { none, start, place };
    Step nextStep() const {
        const bool canStart = !queue_.empty() && window_.size() < windowSize();
        const bool canPlace = !window_.empty();
        if (canPlace && isReady(window_.front().sealed)) return Step::place;
        if (canStart && (!queue_.front()->named.valid() || isReady(queue_.front()->named)))
            return Step::start;
        return Step::none;
    }

    void run() {
        while (true) {
            std::shared_ptr<Batch> next;
            {
                std::unique_lock lock(mutex_);
                busy_ = !window_.empty();
                changed_.notify_all();
                // Naming, sealing and new batches each tell the change once it can be
                // seen here.
                changed_.wait(lock, [&] { return stopping_ || nextStep() != Step::none; });
                if (stopping_) return;
                busy_ = true;
                if (nextStep() == Step::start) {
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
        if (batch->named.valid()) batch->named.get();  // throws when a chunk was not named
        if (batch->namingFailure) std::rethrow_exception(batch->namingFailure);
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
        // A small batch's chunks are sealed in one job: a job per chunk would cost more
        // in handing over and waking than the sealing itself.
        if (batch->bytes <= nameInPlaceBytes) {
            seal(batch, std::move(toSeal));
            return;
        }
        for (const std::size_t i : toSeal)
            seal(batch, {i});
    }

    void seal(const std::shared_ptr<Batch>& batch, std::vector<std::size_t> positions) {
        // The sealing tells the thread once its result is there: a future alone could
        // only be waited for one at a time.
        auto result = std::make_shared<std::promise<Sealed>>();
        std::future<Sealed> sealed = result->get_future();
        const auto sealAll = [batch, positions, &repository = repository_] {
            // One buffer for them all: a spare per small chunk would hold back the large
            // spares that other chunks' sealing needs.
            // Room is made for them all at once and left unzeroed: sealing writes every
            // byte that is kept.
            std::size_t room = 0;
            for (const std::size_t i : positions)
                room += BlobCipher::mostSealedBytes(batch->chunks[i].size());
            Sealed out{repository.sealedBuffers_.take(room), {}};
            out.bytes.resize(room);
            out.ends.reserve(positions.size());
            std::size_t end = 0;
            for (const std::size_t i : positions) {
                end += repository.cipher_.sealInto(batch->chunks[i], batch->results[i].id,
                                                   batch->type, std::span(out.bytes).subspan(end));
                out.ends.push_back(end);
            }
            out.bytes.resize(end);
            return out;
        };
        std::lock_guard lock(mutex_);
        ParallelSealing::pool().submit([this, result, sealAll] {
            try {
                result->set_value(sealAll());
            } catch (...) {
                result->set_exception(std::current_exception());
            }
            std::lock_guard lock(mutex_);
            --sealingUnderWay_;
            changed_.notify_all();
        });
        ++sealingUnderWay_;
        window_.push_back({batch, std::move(positions), std::move(sealed)});
    }

    // Places the oldest sealing once it is done.
    void placeFirst() {
        Sealing first;
        {
            std::lock_guard lock(mutex_);
            first = std::move(window_.front());
            window_.pop_front();
        }
        Sealed sealed = first.sealed.get();
        Batch& batch = *first.batch;
        std::size_t start = 0;
        for (std::size_t k = 0; k < first.positions.size(); ++k) {
            Stored& result = batch.results[first.positions[k]];
            const std::span<const std::uint8_t> bytes(sealed.bytes.data() + start,
                                                      sealed.ends[k] - start);
            start = sealed.ends[k];
            std::lock_guard lock(repository_.mutex_);
            underWay_.erase(result.id);
            repository_.place(result.id, batch.type, bytes, result, FullPack::writtenInBackground);
        }
        repository_.sealedBuffers_.give(std::move(sealed.bytes));
        batch.unplaced -= first.positions.size();
        if (batch.unplaced == 0) done(batch);
    }

    void done(Batch& batch) {
        for (auto& part : batch.parts) {
            if (!part.placed) continue;
            if (batch.parts.size() == 1) {
                part.placed(batch.results);
            } else {
                const auto from = batch.results.begin() + static_cast<std::ptrdiff_t>(part.first);
                part.placed({from, from + static_cast<std::ptrdiff_t>(part.count)});
            }
            part.placed = nullptr;
        }
        // The plaintext is not needed any more.
        batch.chunks = {};
        batch.owners = {};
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
    const std::size_t mostBytesInFlight_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Batch>> queue_;
    std::size_t inFlightBytes_ = 0;
    std::deque<Sealing> window_;
    bool busy_ = false;
    bool stopping_ = false;
    std::exception_ptr failure_;
    // Chunks handed over and not named yet, and sealing jobs not ended yet.
    std::size_t namingUnderWay_ = 0;
    std::size_t sealingUnderWay_ = 0;
    // Chunks classified as new but not placed yet; only the hand-over thread uses it.
    std::unordered_set<BlobID> underWay_;
    std::thread thread_;
};

void Repository::State::HandOversStop::operator()(HandOvers* handOvers) const {
    delete handOvers;
}

Repository::State::~State() {
    handOvers_.reset();
    for (const auto& pack : packsInFlight_)
        pack->done.wait();
}

Repository::State::HandOvers& Repository::State::handOvers() {
    std::lock_guard lock(handOversMade_);
    if (!handOvers_) handOvers_.reset(new HandOvers(*this));
    return *handOvers_;
}

Repository::Named Repository::handOver(HandedChunks chunks, BlobType type, Placed placed) {
    return state_->handOvers().add(std::move(chunks), type, std::move(placed));
}

void Repository::handOver(std::vector<HandedBatch> batches, BlobType type) {
    state_->handOvers().add(std::move(batches), type);
}

void Repository::finishHandOvers() {
    waitForPlacing();
    std::lock_guard lock(state_->mutex_);
    state_->settlePacksInFlight();
}

void Repository::waitForPlacing() {
    {
        std::lock_guard lock(state_->handOversMade_);
        if (!state_->handOvers_) return;
    }
    state_->handOvers_->finish();
}

void Repository::State::sealOpenPackInBackground() {
    // Reading a pack back takes longer than putting it in place: the packs before this
    // one may still be read back while this one is put in place, and older ones are
    // settled. The packs just before may still be put in place too, as many as the
    // destination finds worth writing at once (a disk's flush takes a good part of the
    // time the next pack takes to fill; a network request waits its round trip), and
    // one more made ready to go the moment one of those ends, but not the one before
    // them: a failure to put a pack in place is learnt here, a few packs later, and
    // the packs are settled in order whatever order they land in.
    while (packsInFlight_.size() >= mostPacksInFlight_)
        settleOldestPack();
    // Settled in order, so the packs before a failed one are admitted first.
    const auto learnPlacing = [this](PackInFlight& pack) {
        try {
            pack.placed.get();
        } catch (...) {
            settlePacksInFlight();
        }
    };
    // A put that has failed by now is learnt now, not only once its pack is waited for.
    for (std::size_t i = 0; i < packsInFlight_.size(); ++i) {
        PackInFlight& pack = *packsInFlight_[i];
        if (pack.placed.valid() &&
            pack.placed.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            learnPlacing(pack);
    }
    const std::size_t unplacedAtOnce = mostPacksInFlight_ - 1;
    if (packsInFlight_.size() >= unplacedAtOnce) {
        PackInFlight& older =
            **(packsInFlight_.end() - static_cast<std::ptrdiff_t>(unplacedAtOnce));
        if (older.placed.valid()) learnPlacing(older);
    }
    // Packs left over from a failure go first, checked here as before.
    if (!uncheckedPacks_.empty()) {
        sealOpenPack();
        return;
    }
    if (!openPack_ || openPack_->blobCount() == 0) return;
    auto pack = std::make_unique<PackInFlight>();
    pack->writer = std::move(openPack_);
    pack->placed = pack->placing.get_future();
    if (!packWriting_) packWriting_ = std::make_unique<WorkerPool>(mostPacksInFlight_);
    // Finishing waits for the last pieces to be hashed and written, and making the
    // pack ready works out what its put needs of its bytes: both at once, while the
    // puts before it are under way. Only the put waits for its turn. Should finishing
    // fail, the pack's blobs are lost and settling says so.
    pack->done = packWriting_->submit([this, &inFlight = *pack] {
        try {
            inFlight.finished.emplace(inFlight.writer->finish());
            const PackWriter::Finished& finished = *inFlight.finished;
            if (finished.stream)
                finished.stream->prepareAs(RepositoryLayout::pack(finished.id), finished.id);
            const PutTurn turn(putTurns_);
            putInPlace(finished, inFlight.outcome);
        } catch (...) {
            inFlight.placing.set_exception(std::current_exception());
            throw;
        }
        inFlight.placing.set_value();
        // A spent piece is just the size of a slice read back.
        std::vector<std::uint8_t> slice = pieceBuffers_.take();
        checkWritten(*inFlight.finished, inFlight.outcome, slice);
        pieceBuffers_.give(std::move(slice));
    });
    packsInFlight_.push_back(std::move(pack));
}

void Repository::State::settlePacksInFlight() {
    while (!packsInFlight_.empty())
        settleOldestPack();
}

void Repository::State::settleOldestPack() {
    const std::unique_ptr<PackInFlight> pack = std::move(packsInFlight_.front());
    packsInFlight_.pop_front();
    try {
        pack->done.get();
    } catch (...) {
        if (pack->outcome.fault) health_.recordFault(*pack->outcome.fault, Clock::system().now());
        keepFailed(pack->finished ? &*pack->finished : nullptr, pack->outcome);
    }
    admit(*pack->finished);
    if (unflushedEntryCount_ >= limits_.indexEntries) flushPendingIndex();
}

}  // namespace tandrel
