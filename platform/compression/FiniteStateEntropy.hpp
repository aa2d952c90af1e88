#pragma once
// Finite-state entropy coding as LZFSE uses it. A table of N states is built from
// normalised frequencies (summing to N): symbol s owns a run of f(s)
// consecutive states, and each state names how many bits to read and what to add to
// them to reach the next state. Decoding walks the table forwards; encoding walks it
// backwards, so symbols are encoded last to first and the bits are read back from
// the end of the stream.

#include "platform/compression/LZFSEFormat.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tandrel::lzfse {

// Decoding table entry of a plain symbol (the literal bytes).
struct SymbolEntry {
    std::int16_t delta = 0;
    std::uint8_t bits = 0;
    std::uint8_t symbol = 0;
    std::uint32_t mask = 0;  // the low `bits` bits set
};

// Decoding table entry of a value symbol (L, M, D): state bits and extra value bits
// are read together, state bits high.
struct ValueEntry {
    std::uint8_t totalBits = 0;
    std::uint8_t valueBits = 0;
    std::int16_t delta = 0;
    std::int32_t base = 0;
    std::uint32_t totalMask = 0;  // the low `totalBits` bits set
    std::uint32_t valueMask = 0;  // the low `valueBits` bits set
};

// Encoding of one symbol, derived from its frequency f: a state at or above
// threshold = f·2^k − N writes k bits, one below it k − 1, and either way the state
// before the symbol is delta + ((state + N) >> bits). The bit count is found without a
// branch as (state + bitsOffset) >> 16, bitsOffset being k·2^16 − threshold.
struct EncoderEntry {
    std::uint32_t bitsOffset = 0;
    std::int32_t delta = 0;
};

// Fills `table` (`states` entries). False unless the frequencies sum to `states`, or
// to 0 for a table no symbol is read from (its states then decode as symbol 0).
bool buildSymbolTable(std::span<const std::uint16_t> frequencies, int states, SymbolEntry* table);
bool buildValueTable(std::span<const std::uint16_t> frequencies, int states,
                     const std::uint8_t* extraBits, const std::int32_t* base, ValueEntry* table);
// Frequencies must sum to exactly `states`.
void buildEncoderTable(std::span<const std::uint16_t> frequencies, int states, EncoderEntry* table);

// Scales `counts` to frequencies summing to exactly `states`, every symbol seen at
// least once keeping a frequency of at least 1. All zero when nothing was counted.
void normalizeFrequencies(std::span<const std::uint32_t> counts, int states,
                          std::span<std::uint16_t> frequencies);

// Reads bits backwards from the end of [begin, end). `finalBits` (−7…0) tells how many
// high bits of the last byte are unused.
class BitReader {
public:
    bool start(const std::uint8_t* begin, const std::uint8_t* end, int finalBits) {
        if (finalBits < -7 || finalBits > 0) return false;
        begin_ = begin;
        if (finalBits != 0) {
            if (end - begin < 8) return false;
            next_ = end - 8;
            accum_ = load64(next_);
            count_ = 64 + finalBits;
        } else {
            if (end - begin < 7) return false;
            next_ = end - 7;
            std::uint8_t bytes[8] = {};
            std::memcpy(bytes, next_, 7);
            accum_ = load64(bytes);
            count_ = 56;
        }
        return (accum_ >> count_) == 0;
    }

    // Tops the accumulator up to at least 56 bits; false when that runs past the start.
    // Bits above the count are left over from earlier reads and never looked at, so
    // that a read depends on the count alone and reads overlap.
    bool refill() {
        const int bits = (63 - count_) & ~7;
        const std::ptrdiff_t bytes = bits >> 3;
        if (next_ - begin_ < bytes) return false;
        next_ -= bytes;
        accum_ = (accum_ << bits) | (load64(next_) & ((std::uint64_t{1} << bits) - 1));
        count_ += bits;
        return true;
    }

    // One symbol and the state after it; at most 56 bits may be read after a refill.
    std::uint8_t decode(std::uint16_t& state, const SymbolEntry* table) {
        const SymbolEntry e = table[state];
        count_ -= e.bits;
        const auto bits = static_cast<std::uint32_t>(accum_ >> count_) & e.mask;
        state = static_cast<std::uint16_t>(e.delta + static_cast<int>(bits));
        return e.symbol;
    }

    std::uint32_t decode(std::uint16_t& state, const ValueEntry* table) {
        const ValueEntry e = table[state];
        count_ -= e.totalBits;
        const auto bits = static_cast<std::uint32_t>(accum_ >> count_) & e.totalMask;
        state = static_cast<std::uint16_t>(e.delta + static_cast<int>(bits >> e.valueBits));
        return static_cast<std::uint32_t>(e.base) + (bits & e.valueMask);
    }

private:
    const std::uint8_t* begin_ = nullptr;
    const std::uint8_t* next_ = nullptr;
    std::uint64_t accum_ = 0;
    int count_ = 0;
};

// Writes bits forwards, low bits first. Needs 8 bytes of room past every byte it
// completes; the caller flushes before 64 bits are pending.
class BitWriter {
public:
    explicit BitWriter(std::uint8_t* out) : out_(out) {}

    void push(std::uint64_t value, int bits) {
        accum_ |= value << count_;
        count_ += bits;
    }

    void flush() {
        store64(out_, accum_);
        const int bytes = count_ >> 3;
        out_ += bytes;
        accum_ = bytes == 8 ? 0 : accum_ >> (bytes * 8);
        count_ &= 7;
    }

    // Writes the last partial byte; returns the stream's final-bits value (−7…0).
    int finish() {
        store64(out_, accum_);
        const int bytes = (count_ + 7) >> 3;
        out_ += bytes;
        const int finalBits = count_ - 8 * bytes;
        accum_ = 0;
        count_ = 0;
        return finalBits;
    }

    std::uint8_t* position() const { return out_; }

    // Moves `state` back over a symbol, writing the bits the decoder will read.
    template <int States>
    void encode(std::uint16_t& state, const EncoderEntry& e) {
        std::uint32_t bits;
        const int count = step<States>(state, e, bits);
        push(bits, count);
    }

    // The same for a value symbol, whose extra bits are read with the state bits.
    template <int States>
    void encodeValue(std::uint16_t& state, const EncoderEntry& e, std::uint32_t extra,
                     int extraBits) {
        std::uint32_t bits;
        const int count = step<States>(state, e, bits);
        push((std::uint64_t{bits} << extraBits) | extra, count + extraBits);
    }

private:
    // The state before the symbol, and the low bits of `state` that lead back to it.
    template <int States>
    static int step(std::uint16_t& state, const EncoderEntry& e, std::uint32_t& bits) {
        const int count = static_cast<int>((state + e.bitsOffset) >> 16);
        bits = state & ((1u << count) - 1);
        state = static_cast<std::uint16_t>(e.delta + ((state + States) >> count));
        return count;
    }

    std::uint8_t* out_;
    std::uint64_t accum_ = 0;
    int count_ = 0;
};

}  // namespace tandrel::lzfse
