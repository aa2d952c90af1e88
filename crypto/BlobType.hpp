#pragma once
// What a blob holds. Its raw value is bound into the blob's seal, so a blob opened as
// another type fails to authenticate.

#include "core/util/JSONCoding.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace tandrel {

enum class BlobType : std::uint8_t { data = 1, tree = 2, meta = 3 };

inline constexpr std::array<BlobType, 3> allBlobTypes = {BlobType::data, BlobType::tree,
                                                         BlobType::meta};

// Nothing for 0 and 4 to 255.
constexpr std::optional<BlobType> blobType(std::uint8_t rawValue) {
    for (const BlobType type : allBlobTypes) {
        if (static_cast<std::uint8_t>(type) == rawValue) return type;
    }
    return std::nullopt;
}

// Stored as its raw number.
template <>
struct JSONCoding<BlobType> {
    static JSON encode(BlobType type, const JSONEncoding&) {
        return static_cast<std::uint8_t>(type);
    }
    static BlobType decode(const JSONDecoding& decoding) {
        const auto type = blobType(decoding.decode<std::uint8_t>());
        if (!type) decoding.dataCorrupted("Cannot initialize BlobType from an unknown raw value.");
        return *type;
    }
};

}  // namespace tandrel
