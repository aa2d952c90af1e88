#pragma once
// Constants of the LZFSE stream format shared by the encoder and the decoder: block
// magics, per-block limits, and the symbol alphabets of literal lengths (L), match
// lengths (M) and match distances (D), each symbol a base value plus extra bits.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tandrel::lzfse {

inline constexpr std::uint32_t magicRaw = 0x2d787662;          // "bvx-"
inline constexpr std::uint32_t magicLZVN = 0x6e787662;         // "bvxn"
inline constexpr std::uint32_t magicLZFSEPlain = 0x31787662;   // "bvx1"
inline constexpr std::uint32_t magicLZFSEPacked = 0x32787662;  // "bvx2"
inline constexpr std::uint32_t magicEnd = 0x24787662;          // "bvx$"

inline constexpr std::uint32_t matchesPerBlock = 10000;
inline constexpr std::uint32_t literalsPerBlock = 4 * matchesPerBlock;

inline constexpr int literalStates = 1024;
inline constexpr int lStates = 64;
inline constexpr int mStates = 64;
inline constexpr int dStates = 256;
inline constexpr int literalSymbols = 256;
inline constexpr int lSymbols = 20;
inline constexpr int mSymbols = 20;
inline constexpr int dSymbols = 64;
inline constexpr int frequencyCount = lSymbols + mSymbols + dSymbols + literalSymbols;

inline constexpr std::uint32_t maxL = 315;
inline constexpr std::uint32_t maxM = 2359;
inline constexpr std::uint32_t maxD = 262139;

// Block header sizes: the fixed part of a packed header (magic, raw size, three packed
// words) and the whole plain header as its writers laid it out (with two bytes of
// alignment at the end).
inline constexpr std::size_t packedHeaderFixedSize = 32;
inline constexpr std::size_t plainHeaderSize = 772;

inline constexpr std::array<std::uint8_t, lSymbols> lExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                  0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
inline constexpr std::array<std::uint8_t, mSymbols> mExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                  0, 0, 0, 0, 0, 0, 3, 5, 8, 11};
inline constexpr std::array<std::uint8_t, dSymbols> dExtraBits = [] {
    std::array<std::uint8_t, dSymbols> bits{};
    for (std::size_t i = 0; i < bits.size(); ++i)
        bits[i] = static_cast<std::uint8_t>(i / 4);
    return bits;
}();

// Each symbol's base value follows the previous one's range.
template <std::size_t N>
constexpr std::array<std::int32_t, N> baseValues(const std::array<std::uint8_t, N>& extraBits) {
    std::array<std::int32_t, N> base{};
    std::int32_t next = 0;
    for (std::size_t i = 0; i < N; ++i) {
        base[i] = next;
        next += std::int32_t{1} << extraBits[i];
    }
    return base;
}
inline constexpr auto lBase = baseValues(lExtraBits);
inline constexpr auto mBase = baseValues(mExtraBits);
inline constexpr auto dBase = baseValues(dExtraBits);
static_assert(lBase[19] + 255 == maxL && mBase[19] + 2047 == maxM && dBase[63] + 32767 == maxD);

inline constexpr std::uint8_t lSymbol(std::uint32_t value) {
    if (value < 16) return static_cast<std::uint8_t>(value);
    if (value < 20) return 16;
    if (value < 28) return 17;
    if (value < 60) return 18;
    return 19;
}

inline constexpr std::uint8_t mSymbol(std::uint32_t value) {
    if (value < 16) return static_cast<std::uint8_t>(value);
    if (value < 24) return 16;
    if (value < 56) return 17;
    if (value < 312) return 18;
    return 19;
}

// Distances come in groups of four symbols sharing g extra bits, the group starting
// at 4·2^g − 4.
inline std::uint8_t dSymbol(std::uint32_t value) {
    const std::uint32_t shifted = value + 4;  // never zero
    const int group = 29 - __builtin_clz(shifted);
    return static_cast<std::uint8_t>(4 * group + static_cast<int>(shifted >> group) - 4);
}

inline std::uint32_t load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}
inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}
inline void store32(std::uint8_t* p, std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}
inline void store64(std::uint8_t* p, std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

}  // namespace tandrel::lzfse
