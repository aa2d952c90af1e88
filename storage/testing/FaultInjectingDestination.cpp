/*
 * Puts a layer of planned trouble in front of another destination. A counted call first enters the
 * shared plan, which numbers it, waits the delay set for its operation and throws a planned
 * failure; a call that gets through goes on to the underlying destination. Reads keep their
 * number, so that their bytes can be corrupted after they arrive. Writers are wrapped too and
 * share the plan, so writes and commits are numbered across the whole destination, not per writer.
 * One mutex guards the plan and is not held while a call sleeps or reaches the storage.
 */
#include "storage/testing/FaultInjectingDestination.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

namespace tandrel {

// The destination and its writers own this object jointly, so a writer can still enter its calls
// after the destination is gone. Its fields are read and changed only under the mutex.
class FaultInjectingDestination::Faults {
public:
    // Counts the call, waits its delay and throws its planned failure, if any;
    // answers the call's number.
    std::size_t enter(Operation operation) {
        std::chrono::milliseconds delay{0};
        std::exception_ptr failure;
        std::size_t number;
        {
            // Numbering and the search for a failure share one lock, so calls made at once get
            // different numbers. The lock ends before the sleep, so a delayed call holds up no
            // other.
            const std::lock_guard lock(mutex);
            number = ++counts[operation];
            if (const auto found = delays.find(operation); found != delays.end()) {
                delay = found->second;
            }
            // Entries of one operation come in the order they were planned, and the first whose
            // range holds the number wins when ranges overlap.
            const auto [first, last] = failures.equal_range(operation);
            for (auto entry = first; entry != last && !failure; ++entry) {
                if (number >= entry->second.first && number <= entry->second.last) {
                    failure = entry->second.error;
                }
            }
        }
        // The wait comes before the throw, so a call planned both to be slow and to fail fails
        // late.
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        if (failure) std::rethrow_exception(failure);
        return number;
    }

    struct Failure {
        std::size_t first;
        std::size_t last;
        std::exception_ptr error;
    };
    struct Flip {
        std::size_t nth;
        std::size_t index;
        std::uint8_t mask;
    };

    std::mutex mutex;
    std::map<Operation, std::size_t> counts;
    std::map<Operation, std::chrono::milliseconds> delays;
    std::multimap<Operation, Failure> failures;
    std::vector<Flip> flips;
    std::optional<Availability> availabilityAnswer;
};

namespace {

using Operation = FaultInjectingDestination::Operation;
using Faults = FaultInjectingDestination::Faults;

// Counts, fails and delays the calls of a writer of either kind.
class FaultGate {
public:
    explicit FaultGate(std::shared_ptr<Faults> faults) : faults_(std::move(faults)) {}

    // Enters the call; a planned failure abandons `cancel`'s writer first.
    template <class Writer>
    void enter(Operation operation, Writer& writer) {
        // The writer here is the underlying one, so its cancelling is not counted as a cancel
        // call.
        try {
            faults_->enter(operation);
        } catch (...) {
            writer.cancel();
            throw;
        }
    }
    // A failure planned for cancel is swallowed here, since letting it out of a noexcept function
    // would end the program; the count and the delay still take effect.
    void countCancel() noexcept {
        try {
            faults_->enter(Operation::cancel);
        } catch (...) {  // cancel cannot fail
        }
    }

private:
    std::shared_ptr<Faults> faults_;
};

class FaultInjectingWriter final : public DurableWriter {
public:
    FaultInjectingWriter(std::shared_ptr<Faults> faults, std::unique_ptr<DurableWriter> underlying)
        : gate_(std::move(faults)), underlying_(std::move(underlying)) {}

    void write(std::span<const std::uint8_t> bytes) override {
        // Entered before any byte is passed on, so the underlying writer never sees the bytes of a
        // failed write.
        gate_.enter(Operation::write, *underlying_);
        underlying_->write(bytes);
    }
    void commit() override {
        gate_.enter(Operation::commit, *underlying_);
        underlying_->commit();
    }
    void prepare(std::span<const std::uint8_t, 32> sha256) override {
        underlying_->prepare(sha256);
    }
    void allowRepeats() override { underlying_->allowRepeats(); }
    void cancel() noexcept override {
        gate_.countCancel();
        underlying_->cancel();
    }

private:
    FaultGate gate_;
    std::unique_ptr<DurableWriter> underlying_;
};

class FaultInjectingStagingWriter final : public StagingWriter {
public:
    FaultInjectingStagingWriter(std::shared_ptr<Faults> faults,
                                std::unique_ptr<StagingWriter> underlying)
        : gate_(std::move(faults)), underlying_(std::move(underlying)) {}

    void write(std::span<const std::uint8_t> bytes) override {
        gate_.enter(Operation::write, *underlying_);
        underlying_->write(bytes);
    }
    void commitAs(const RepoPath& path) override {
        gate_.enter(Operation::commit, *underlying_);
        underlying_->commitAs(path);
    }
    void prepareAs(const RepoPath& path, std::span<const std::uint8_t, 32> sha256) override {
        underlying_->prepareAs(path, sha256);
    }
    bool holdsWholeFile() const override { return underlying_->holdsWholeFile(); }
    void cancel() noexcept override {
        gate_.countCancel();
        underlying_->cancel();
    }

private:
    FaultGate gate_;
    std::unique_ptr<StagingWriter> underlying_;
};

}  // namespace

FaultInjectingDestination::FaultInjectingDestination(std::shared_ptr<Destination> underlying)
    : ForwardingDestination(std::move(underlying)), faults_(std::make_shared<Faults>()) {}

void FaultInjectingDestination::failCallWith(Operation operation, std::size_t nth,
                                             std::exception_ptr error, std::size_t times) {
    const std::lock_guard lock(faults_->mutex);
    // With nth 2 and times 3 the range is 2 to 4, both included, so calls 2, 3 and 4 fail. Numbers
    // already used do not come again: planned after five calls, this entry has no effect.
    faults_->failures.emplace(operation, Faults::Failure{nth, nth + times - 1, std::move(error)});
}

void FaultInjectingDestination::flipByteOnRead(std::size_t nth, std::size_t index,
                                               std::uint8_t mask) {
    const std::lock_guard lock(faults_->mutex);
    faults_->flips.push_back(Faults::Flip{nth, index, mask});
}

void FaultInjectingDestination::delayCalls(Operation operation, std::chrono::milliseconds delay) {
    const std::lock_guard lock(faults_->mutex);
    // A new delay replaces the old one, while planned failures add up.
    faults_->delays[operation] = delay;
}

void FaultInjectingDestination::answerAvailability(std::optional<Availability> availability) {
    const std::lock_guard lock(faults_->mutex);
    faults_->availabilityAnswer = std::move(availability);
}

std::size_t FaultInjectingDestination::callCount(Operation operation) const {
    const std::lock_guard lock(faults_->mutex);
    const auto found = faults_->counts.find(operation);
    return found == faults_->counts.end() ? 0 : found->second;
}

DestinationCapabilities FaultInjectingDestination::capabilities() {
    faults_->enter(Operation::capabilities);
    return underlying()->capabilities();
}

Availability FaultInjectingDestination::availability() noexcept {
    // A failure planned for availability is dropped, and the answer is given as usual.
    try {
        faults_->enter(Operation::availability);
    } catch (...) {  // availability never fails; answerAvailability stands in for faults
    }
    {
        const std::lock_guard lock(faults_->mutex);
        if (faults_->availabilityAnswer) return *faults_->availabilityAnswer;
    }
    return underlying()->availability();
}

bool FaultInjectingDestination::exists(const RepoPath& path) {
    faults_->enter(Operation::exists);
    return underlying()->exists(path);
}

std::optional<std::int64_t> FaultInjectingDestination::size(const RepoPath& of) {
    faults_->enter(Operation::size);
    return underlying()->size(of);
}

void FaultInjectingDestination::readInto(const RepoPath& path, std::optional<ByteRange> range,
                                         std::vector<std::uint8_t>& into) {
    // The number is kept for the flip, so reads running at once cannot take each other's
    // corruption. A read that the storage itself fails has used up its number too.
    const std::size_t number = faults_->enter(Operation::read);
    underlying()->readInto(path, range, into);
    flipBytes(number, into);
}

std::vector<std::uint8_t> FaultInjectingDestination::readAtMost(const RepoPath& path,
                                                                std::int64_t most) {
    const std::size_t number = faults_->enter(Operation::read);
    std::vector<std::uint8_t> bytes = underlying()->readAtMost(path, most);
    flipBytes(number, bytes);
    return bytes;
}

void FaultInjectingDestination::flipBytes(std::size_t readNumber,
                                          std::vector<std::uint8_t>& bytes) const {
    const std::lock_guard lock(faults_->mutex);
    for (const Faults::Flip& flip : faults_->flips) {
        // An empty read is left alone, as size() - 1 would wrap around. With index 10 and 4 bytes
        // read, byte 3 is changed. Two equal flips of one read undo each other.
        if (flip.nth == readNumber && !bytes.empty()) {
            bytes[std::min(flip.index, bytes.size() - 1)] ^= flip.mask;
        }
    }
}

std::unique_ptr<DurableWriter> FaultInjectingDestination::openWrite(const RepoPath& path) {
    // Entered first, so a planned failure opens no underlying writer. openStaging draws on the
    // same numbers: after one openWrite, the next openStaging is call 2.
    faults_->enter(Operation::openWrite);
    return std::make_unique<FaultInjectingWriter>(faults_, underlying()->openWrite(path));
}

std::unique_ptr<StagingWriter> FaultInjectingDestination::openStaging() {
    faults_->enter(Operation::openWrite);
    return std::make_unique<FaultInjectingStagingWriter>(faults_, underlying()->openStaging());
}

std::vector<RepoPath> FaultInjectingDestination::list(const RepoPath& path) {
    faults_->enter(Operation::list);
    return underlying()->list(path);
}

void FaultInjectingDestination::remove(const RepoPath& path) {
    faults_->enter(Operation::remove);
    underlying()->remove(path);
}

std::optional<std::int64_t> FaultInjectingDestination::freeSpace() {
    faults_->enter(Operation::freeSpace);
    return underlying()->freeSpace();
}

}  // namespace tandrel
