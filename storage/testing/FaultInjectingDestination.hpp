#pragma once
// A destination for tests that passes every call to another one, and on request
// fails a chosen call, corrupts a chosen read or slows calls down, so that tests
// of whatever sits above a destination can meet the storage's faults on demand.
// Thread-safe.

#include "storage/ForwardingDestination.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace tandrel {

class FaultInjectingDestination final : public ForwardingDestination {
public:
    // The calls that can be counted, failed and delayed. write and commit count the
    // calls of every writer this destination opened; availability never fails (see
    // answerAvailability), cancel is only counted. A staging writer streams through
    // the underlying destination's own; it counts as openWrite when opened, and its
    // commitAs as a commit.
    enum class Operation {
        capabilities,
        availability,
        exists,
        size,
        read,
        openWrite,
        list,
        remove,
        freeSpace,
        write,
        commit,
        cancel
    };

    explicit FaultInjectingDestination(std::shared_ptr<Destination> underlying);

    // Calls number `nth` to `nth + times - 1` of `operation` (counting from 1 since
    // the destination was made) throw `error` instead of reaching the storage. A
    // failed write or commit also cancels the underlying writer, as a real failure
    // abandons it.
    template <class Error>
    void failCall(Operation operation, std::size_t nth, Error error, std::size_t times = 1) {
        failCallWith(operation, nth, std::make_exception_ptr(std::move(error)), times);
    }
    void failCallWith(Operation operation, std::size_t nth, std::exception_ptr error,
                      std::size_t times = 1);

    // Read number `nth` answers its bytes with the byte at `index` (or the last one
    // when fewer were read) XORed with `mask`.
    void flipByteOnRead(std::size_t nth, std::size_t index, std::uint8_t mask = 0x01);

    // Every later call of `operation` waits this long before it does anything.
    void delayCalls(Operation operation, std::chrono::milliseconds delay);

    // availability() answers this instead of asking the storage; nothing restores it.
    void answerAvailability(std::optional<Availability> availability);

    // How many calls of `operation` were made so far, failed ones included.
    std::size_t callCount(Operation operation) const;

    DestinationCapabilities capabilities() override;
    Availability availability() noexcept override;
    bool exists(const RepoPath& path) override;
    std::optional<std::int64_t> size(const RepoPath& of) override;
    // Every read comes here (read too): counted, failed, delayed and corrupted.
    void readInto(const RepoPath& path, std::optional<ByteRange> range,
                  std::vector<std::uint8_t>& into) override;
    std::vector<std::uint8_t> readAtMost(const RepoPath& path, std::int64_t most) override;
    std::unique_ptr<DurableWriter> openWrite(const RepoPath& path) override;
    std::unique_ptr<StagingWriter> openStaging() override;
    std::vector<RepoPath> list(const RepoPath& path) override;
    void remove(const RepoPath& path) override;
    std::optional<std::int64_t> freeSpace() override;

    // The plan and the counts, shared with the writers this destination opened.
    class Faults;

private:
    void flipBytes(std::size_t readNumber, std::vector<std::uint8_t>& bytes) const;

    std::shared_ptr<Faults> faults_;
};

}  // namespace tandrel
