#include "TandrelRepository/Replicator.hpp"

#include "platform/crypto/SHA256.hpp"

#include <algorithm>
#include <span>

namespace tandrel {

std::vector<std::uint8_t> Replicator::digest(const std::unordered_set<PackID>& of) {
    // Sorted back to back in one block and hashed in one call; std::array orders its
    // unsigned bytes as the hexadecimal texts order.
    std::vector<PackID::Bytes> sorted;
    sorted.reserve(of.size());
    for (const PackID& id : of)
        sorted.push_back(id.bytes());
    std::sort(sorted.begin(), sorted.end());
    static_assert(sizeof(PackID::Bytes) == PackID::length);
    const auto hash = SHA256::hash(std::span(reinterpret_cast<const std::uint8_t*>(sorted.data()),
                                             sorted.size() * PackID::length));
    return std::vector<std::uint8_t>(hash.begin(), hash.end());
}

}  // namespace tandrel
