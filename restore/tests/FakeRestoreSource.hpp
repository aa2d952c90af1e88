#pragma once
// A snapshot held in memory: blobs by identifier, trees built from entries, and
// blobs that can be marked damaged.

#include "restore/RestoreSource.hpp"

#include "repository/format/TreeObject.hpp"
#include "restore/tests/OverlapLatch.hpp"

#include <atomic>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>

namespace tandrel::testing {

class FakeRestoreSource : public RestoreSource {
public:
    using Bytes = std::vector<std::uint8_t>;
    using Entry = TreeObject::Entry;

    BlobID put(Bytes bytes) {
        BlobID::Bytes id{};
        const auto n = ++counter_;
        for (std::size_t i = 0; i < 8; ++i)
            id[i] = static_cast<std::uint8_t>(n >> (8 * i));
        blobs_[BlobID(id)] = std::move(bytes);
        return BlobID(id);
    }
    BlobID put(std::string_view text) { return put(Bytes(text.begin(), text.end())); }
    BlobID tree(const std::vector<Entry>& entries) { return put(TreeObject::encode(entries)); }
    void damage(const BlobID& id) { damaged_.insert(id.bytes()); }
    void setRoot(const BlobID& id) { rootTree_.assign(id.bytes().begin(), id.bytes().end()); }
    void setRootBytes(Bytes bytes) { rootTree_ = std::move(bytes); }

    SnapshotRecord snapshot(const SnapshotID&) override {
        SnapshotRecord record;
        record.rootTree = rootTree_;
        return record;
    }
    Bytes blob(const BlobID& id) override {
        ++readsAlone;
        return fetch(id);
    }
    // Counts the batch's reads apart from those asked for alone.
    void blobs(std::span<const BlobID> ids, const BlobReceiver& receive) override {
        ++batches;
        const auto inFlight = batchesInFlight.enter();
        eachRead(
            ids, [this](const BlobID& id) { return fetch(id); }, receive);
    }
    std::size_t readsWorthOverlapping() const override { return worthOverlapping; }
    // As stored uncompressed, unless said otherwise.
    std::optional<std::uint64_t> storedSize(const BlobID& id) const override {
        if (const auto said = storedSizes_.find(id); said != storedSizes_.end())
            return said->second;
        const auto found = blobs_.find(id);
        if (found == blobs_.end()) return std::nullopt;
        return found->second.size();
    }
    // As a blob that compresses well: far fewer bytes stored than it opens to.
    void storeAs(const BlobID& id, std::uint64_t bytes) { storedSizes_[id] = bytes; }

    std::atomic<int> reads = 0;
    std::atomic<int> readsAlone = 0;
    std::atomic<int> batches = 0;
    // Batches being read; they may be held until several overlap, as reads that each
    // wait a round trip do.
    OverlapLatch batchesInFlight;
    std::size_t worthOverlapping = 1;

private:
    Bytes fetch(const BlobID& id) {
        ++reads;
        if (damaged_.contains(id.bytes()))
            throw std::runtime_error("The pack holding this data is damaged.");
        const auto found = blobs_.find(id);
        if (found == blobs_.end()) throw std::runtime_error("No such blob.");
        return found->second;
    }

    struct Less {
        bool operator()(const BlobID& a, const BlobID& b) const { return a.bytes() < b.bytes(); }
    };
    std::map<BlobID, Bytes, Less> blobs_;
    std::map<BlobID, std::uint64_t, Less> storedSizes_;
    std::set<BlobID::Bytes> damaged_;
    Bytes rootTree_;
    std::uint64_t counter_ = 0;
};

}  // namespace tandrel::testing
