#pragma once
// Fixed keys and small helpers for the repository format tests.

#include "crypto/BlobCipher.hpp"
#include "crypto/RepositoryKeys.hpp"
#include "platform/crypto/SymmetricKey.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tandrel::testing {

using Bytes = std::vector<std::uint8_t>;

// Keys derived from a master key of 32 bytes `seed`, seed + 1, ... and a repository
// ID of 32 bytes 0xA0 + seed: fixed, so sealed output is reproducible where the
// format makes it so.
inline RepositoryKeys fixedKeys(std::uint8_t seed = 1) {
    std::array<std::uint8_t, 32> master{};
    for (std::size_t i = 0; i < master.size(); ++i)
        master[i] = static_cast<std::uint8_t>(seed + i);
    RepositoryID::Bytes repository;
    repository.fill(static_cast<std::uint8_t>(0xA0 + seed));
    return RepositoryKeys(SymmetricKey(master), RepositoryID(repository));
}

inline BlobCipher fixedCipher(std::uint8_t seed = 1) {
    return BlobCipher(fixedKeys(seed), BlobCipher::Sealing::nonceFromStoredBytes);
}

inline Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

template <class ID>
ID filledID(std::uint8_t fill) {
    typename ID::Bytes bytes;
    bytes.fill(fill);
    return ID(bytes);
}

}  // namespace tandrel::testing
