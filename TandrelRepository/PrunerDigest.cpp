#include "TandrelRepository/Pruner.hpp"

#include "platform/crypto/SHA256.hpp"

#include <algorithm>
#include <span>

namespace tandrel {

Pruner::Bytes Pruner::digest(const std::unordered_set<BlobID>& of) {
    // The identifiers lie back to back in one block, so the sorted list is hashed in
    // one call; std::array orders its unsigned bytes lexicographically.
    std::vector<BlobID::Bytes> sorted;
    sorted.reserve(of.size());
    for (const BlobID& id : of)
        sorted.push_back(id.bytes());
    std::sort(sorted.begin(), sorted.end());
    static_assert(sizeof(BlobID::Bytes) == BlobID::length);
    const auto digest = SHA256::hash(std::span(reinterpret_cast<const std::uint8_t*>(sorted.data()),
                                               sorted.size() * BlobID::length));
    return Bytes(digest.begin(), digest.end());
}

}  // namespace tandrel
