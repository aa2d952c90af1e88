/*
 * Scales symbol counts to frequencies and turns frequencies into the tables that BitReader and
 * BitWriter step through. Both decoding tables come from one walk, forEachState, which hands out
 * states in symbol order. buildEncoderTable gives each symbol the same run of states, so the two
 * directions agree. It does not check the sum of its frequencies, whereas the decoding builders
 * do.
 */
#include "platform/compression/FiniteStateEntropy.hpp"

#include <algorithm>

namespace tandrel::lzfse {

namespace {

// The shift k that brings f into [N, 2N): f·2^k.
int shiftFor(int frequency, int states) {
    // Needs a frequency of at least 1 and a power of two for `states`. For 5 of 64 the leading
    // zeros are 29 and 25, so k = 4 and 5·2^4 = 80.
    return std::countl_zero(static_cast<std::uint32_t>(frequency)) -
           std::countl_zero(static_cast<std::uint32_t>(states));
}

// Calls `entry(symbol, bits, delta)` for each state in order; false unless the
// frequencies fill every state or none. A table that leaves states to no symbol is
// refused: other decoders give those states different meanings.
template <class Entry>
bool forEachState(std::span<const std::uint16_t> frequencies, int states, Entry&& entry) {
    int sum = 0;
    for (const int f : frequencies) {
        sum += f;
        if (sum > states) return false;
    }
    if (sum != 0 && sum != states) return false;
    for (std::size_t s = 0; s < frequencies.size(); ++s) {
        const int f = frequencies[s];
        if (f == 0) continue;
        const int k = shiftFor(f, states);
        // The first j0 states of a run read k bits and the rest k − 1, so that together they lead
        // to each state once. With f = 5 of 64, j0 = 3: three states reach 16 to 63 by 4 bits, two
        // reach 0 to 15 by 3 bits.
        const int j0 = ((2 * states) >> k) - f;
        for (int j = 0; j < f; ++j) {
            if (j < j0) {
                entry(s, k, ((f + j) << k) - states);
            } else {
                entry(s, k - 1, (j - j0) << (k - 1));
            }
        }
    }
    return true;
}

std::uint32_t lowBits(int count) {
    return static_cast<std::uint32_t>((std::uint64_t{1} << count) - 1);
}

}  // namespace

bool buildSymbolTable(std::span<const std::uint16_t> frequencies, int states, SymbolEntry* table) {
    // If the frequencies sum to 0, these entries stay: they read no bits and lead to state 0.
    std::fill(table, table + states, SymbolEntry{});
    SymbolEntry* next = table;
    return forEachState(frequencies, states, [&](std::size_t symbol, int bits, int delta) {
        *next++ = SymbolEntry{static_cast<std::int16_t>(delta), static_cast<std::uint8_t>(bits),
                              static_cast<std::uint8_t>(symbol), lowBits(bits)};
    });
}

bool buildValueTable(std::span<const std::uint16_t> frequencies, int states,
                     const std::uint8_t* extraBits, const std::int32_t* base, ValueEntry* table) {
    std::fill(table, table + states, ValueEntry{});
    ValueEntry* next = table;
    return forEachState(frequencies, states, [&](std::size_t symbol, int bits, int delta) {
        const int total = bits + extraBits[symbol];
        *next++ = ValueEntry{static_cast<std::uint8_t>(total),
                             extraBits[symbol],
                             static_cast<std::int16_t>(delta),
                             base[symbol],
                             lowBits(total),
                             lowBits(extraBits[symbol])};
    });
}

void buildEncoderTable(std::span<const std::uint16_t> frequencies, int states,
                       EncoderEntry* table) {
    int offset = 0;
    for (std::size_t s = 0; s < frequencies.size(); ++s) {
        const int f = frequencies[s];
        if (f == 0) {
            table[s] = EncoderEntry{};
            continue;
        }
        const int k = shiftFor(f, states);
        // With f = 5 of 64, the threshold is 16 and bitsOffset 4·65536 − 16: state 15 writes 3
        // bits, state 16 writes 4. The shifted state lies in f to 2f − 1, so subtracting f lands
        // it in the run starting at `offset`.
        table[s] =
            EncoderEntry{static_cast<std::uint32_t>((k << 16) - ((f << k) - states)), offset - f};
        offset += f;
    }
}

void normalizeFrequencies(std::span<const std::uint32_t> counts, int states,
                          std::span<std::uint16_t> frequencies) {
    std::uint64_t total = 0;
    for (const auto c : counts)
        total += c;
    std::fill(frequencies.begin(), frequencies.end(), std::uint16_t{0});
    if (total == 0) return;

    int sum = 0;
    std::size_t largest = 0;
    for (std::size_t s = 0; s < counts.size(); ++s) {
        if (counts[s] == 0) continue;
        const auto scaled =
            (static_cast<std::uint64_t>(counts[s]) * static_cast<std::uint64_t>(states) +
             total / 2) /
            total;
        const int f = std::max(1, static_cast<int>(scaled));
        frequencies[s] = static_cast<std::uint16_t>(f);
        sum += f;
        if (counts[s] > counts[largest]) largest = s;
    }
    int excess = sum - states;
    // Rounding can also fall short: counts 1, 1, 1 over 64 states give 21 each, and the missing 1
    // goes to `largest`.
    if (excess <= 0) {
        frequencies[largest] = static_cast<std::uint16_t>(frequencies[largest] - excess);
        return;
    }
    // Rounding up many rare symbols overshot: take it back from the most frequent ones.
    while (excess > 0) {
        std::size_t biggest = 0;
        for (std::size_t s = 1; s < frequencies.size(); ++s) {
            if (frequencies[s] > frequencies[biggest]) biggest = s;
        }
        // Taking at most a quarter at a time, then looking for the biggest again, spreads the
        // loss. No frequency drops to 0 as long as no more than `states` symbols were seen, since
        // an excess then means the biggest is at least 2.
        const int take = std::min(excess, std::max(1, (frequencies[biggest] - 1) / 4));
        frequencies[biggest] = static_cast<std::uint16_t>(frequencies[biggest] - take);
        excess -= take;
    }
}

}  // namespace tandrel::lzfse
