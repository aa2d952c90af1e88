/*
 * Lets a restore read straight from a Repository by forwarding each RestoreSource call to it,
 * keeping no state but the reference.
 */
#pragma once
// The repository object as what a restore reads.

#include "repository/Repository.hpp"
#include "restore/RestoreSource.hpp"

namespace tandrel {

class RepositoryRestoreSource final : public RestoreSource {
public:
    explicit RepositoryRestoreSource(const Repository& repository) : repository_(repository) {}
    SnapshotRecord snapshot(const SnapshotID& id) override { return repository_.snapshot(id); }
    std::vector<std::uint8_t> blob(const BlobID& id) override { return repository_.blob(id); }
    void blobs(std::span<const BlobID> ids, const BlobReceiver& receive) override {
        repository_.blobs(ids, receive);
    }
    std::optional<std::uint64_t> storedSize(const BlobID& id) const override {
        return repository_.storedSize(id);
    }
    void recycle(std::vector<std::uint8_t> plaintext) override {
        repository_.recycle(std::move(plaintext));
    }
    // Asked of the destination, where the reads happen. ReadAhead takes 1 or less as local and
    // keeps a small window; a higher number raises its threads and batch sizes.
    std::size_t readsWorthOverlapping() const override {
        return repository_.destination().readsWorthOverlapping();
    }

private:
    // Not owned: the repository must outlive this adapter.
    const Repository& repository_;
};

}  // namespace tandrel
