// Reading many blobs at once: neighbours in one pack come with one range read, so a
// restore of many small files, or the reading of a snapshot's many trees, does not
// open the pack once per blob.

#include "repository/store/RepositoryState.hpp"

#include "crypto/BlobCipherError.hpp"
#include "repository/format/RepositoryLayout.hpp"

#include <algorithm>
#include <limits>

namespace tandrel {

namespace {

using Location = RepositoryIndex::Location;

// Bytes between two neighbours that are read and thrown away rather than read apart,
// and the most read at once: many small blobs come with one read, while each of the
// threads reading side by side holds no more than this of sealed bytes. Where a read
// costs a round trip, fewer and larger reads save more than the memory they hold.
constexpr std::uint64_t largestGap = 256 * 1024;
constexpr std::uint64_t largestLocalRead = 2 * 1024 * 1024;
constexpr std::uint64_t largestRemoteRead = 8 * 1024 * 1024;
constexpr auto largestPosition =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Index entries come from outside: only a range that can be a file position joins a read.
bool isPlausible(const PackFile::Entry& entry) {
    return entry.offset <= largestPosition - entry.length;
}

}  // namespace

void Repository::blobs(std::span<const BlobID> requested, const BlobReceiver& receive) const {
    std::vector<std::optional<Location>> found;
    found.reserve(requested.size());
    {
        std::lock_guard lock(state_->mutex_);
        for (const BlobID& id : requested)
            found.push_back(state_->index_.location(id));
    }
    // Read in the order the blobs lie in their packs, so that neighbours asked for
    // apart (trees of folders written after their subfolders, say) still come with one
    // read; each is handed over with its place in the request.
    std::vector<std::size_t> order(requested.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const auto& x = found[a];
        const auto& y = found[b];
        if (!x || !y) return x.has_value() && !y.has_value();
        if (x->pack != y->pack) return x->pack.bytes() < y->pack.bytes();
        return x->entry.offset < y->entry.offset;
    });
    std::vector<BlobID> ids;
    std::vector<std::optional<Location>> locations;
    ids.reserve(order.size());
    locations.reserve(order.size());
    for (const std::size_t i : order) {
        ids.push_back(requested[i]);
        locations.push_back(std::move(found[i]));
    }
    // Bytes that are there and do not open are damage, known from now on; a read that
    // failed says nothing about the bytes.
    std::vector<DamagedBlob> damaged;
    const auto handOver = [&](std::size_t i, std::vector<std::uint8_t> plaintext,
                              const std::exception_ptr& error) {
        if (error && locations[i]) {
            try {
                std::rethrow_exception(error);
            } catch (const BlobCipherError&) {
                damaged.push_back({locations[i]->pack, ids[i]});
            } catch (...) {
            }
        }
        receive(order[i], std::move(plaintext), error);
    };
    const std::uint64_t largestRead =
        state_->destination_->readsWorthOverlapping() > 1 ? largestRemoteRead : largestLocalRead;
    std::size_t first = 0;
    while (first < ids.size()) {
        const auto& location = locations[first];
        std::size_t end = first + 1;
        if (location && isPlausible(location->entry)) {
            const std::uint64_t start = location->entry.offset;
            std::uint64_t stop = start + location->entry.length;
            while (end < ids.size() && locations[end] && locations[end]->pack == location->pack &&
                   isPlausible(locations[end]->entry) && locations[end]->entry.offset >= stop &&
                   locations[end]->entry.offset - stop <= largestGap &&
                   locations[end]->entry.offset + locations[end]->entry.length - start <=
                       largestRead) {
                stop = locations[end]->entry.offset + locations[end]->entry.length;
                ++end;
            }
        }
        if (end == first + 1) {
            std::vector<std::uint8_t> plaintext;
            std::exception_ptr error;
            try {
                if (!location) throw Error::blobNotFound(ids[first]);
                plaintext = state_->blob(ids[first], *location);
            } catch (...) {
                error = std::current_exception();
            }
            handOver(first, std::move(plaintext), error);
            first = end;
            continue;
        }
        const std::uint64_t start = location->entry.offset;
        const std::uint64_t stop =
            locations[end - 1]->entry.offset + locations[end - 1]->entry.length;
        std::vector<std::uint8_t> sealed = state_->readBuffers_.take();
        std::exception_ptr readError;
        try {
            state_->destination_->readInto(
                RepositoryLayout::pack(location->pack),
                ByteRange{static_cast<std::int64_t>(start), static_cast<std::int64_t>(stop)},
                sealed);
        } catch (...) {
            readError = std::current_exception();
        }
        for (std::size_t i = first; i < end; ++i) {
            std::vector<std::uint8_t> plaintext;
            std::exception_ptr error;
            if (readError) {
                // The range failed as a whole (a pack cut short, say): each blob is read
                // alone, so only those really touched fail.
                try {
                    plaintext = state_->blob(ids[i], *locations[i]);
                } catch (...) {
                    error = std::current_exception();
                }
            } else {
                // A pack shorter than its index says gives each blob what is there.
                const PackFile::Entry& entry = locations[i]->entry;
                const auto from = static_cast<std::size_t>(
                    std::min<std::uint64_t>(entry.offset - start, sealed.size()));
                const auto count = std::min<std::size_t>(entry.length, sealed.size() - from);
                plaintext = state_->plaintextBuffers_.take();
                try {
                    // Each blob's bytes are opened where they were read: the range is
                    // not read again.
                    state_->cipher_.openInPlace(std::span(sealed).subspan(from, count), ids[i],
                                                entry.type, plaintext);
                } catch (...) {
                    error = std::current_exception();
                    state_->plaintextBuffers_.give(std::move(plaintext));
                    plaintext = {};
                }
            }
            handOver(i, std::move(plaintext), error);
        }
        state_->readBuffers_.give(std::move(sealed));
        first = end;
    }
    if (!damaged.empty()) state_->learnDamage(damaged, {});
}

std::vector<std::uint8_t> Repository::State::blob(const BlobID& id,
                                                  const RepositoryIndex::Location& location) const {
    std::vector<std::uint8_t> sealed = readBuffers_.take();
    std::vector<std::uint8_t> plaintext = plaintextBuffers_.take();
    try {
        openAt(id, location, *destination_, cipher_, sealed, plaintext);
    } catch (...) {
        readBuffers_.give(std::move(sealed));
        plaintextBuffers_.give(std::move(plaintext));
        throw;
    }
    readBuffers_.give(std::move(sealed));
    return plaintext;
}

std::optional<std::uint32_t> Repository::storedSize(const BlobID& id) const {
    std::lock_guard lock(state_->mutex_);
    const auto location = state_->index_.location(id);
    if (!location) return std::nullopt;
    return location->entry.length;
}

void Repository::recycle(std::vector<std::uint8_t> plaintext) const {
    state_->plaintextBuffers_.give(std::move(plaintext));
}

}  // namespace tandrel
