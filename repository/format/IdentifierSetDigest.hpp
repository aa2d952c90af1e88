#pragma once
// The SHA-256 of a set of byte identifiers, sorted and laid back to back: one stable
// fingerprint of "which blobs" or "which packs", whatever order the set holds them in.

#include "platform/crypto/SHA256.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <unordered_set>
#include <vector>

namespace tandrel {

template <class Identifier>
std::vector<std::uint8_t> identifierSetDigest(const std::unordered_set<Identifier>& of) {
    // std::array orders its unsigned bytes as their hexadecimal texts order, and the
    // sorted identifiers lie in one block, so they are hashed in one call.
    std::vector<typename Identifier::Bytes> sorted;
    sorted.reserve(of.size());
    for (const Identifier& id : of)
        sorted.push_back(id.bytes());
    std::sort(sorted.begin(), sorted.end());
    static_assert(sizeof(typename Identifier::Bytes) == Identifier::length);
    const auto hash = SHA256::hash(std::span(reinterpret_cast<const std::uint8_t*>(sorted.data()),
                                             sorted.size() * Identifier::length));
    return std::vector<std::uint8_t>(hash.begin(), hash.end());
}

}  // namespace tandrel
