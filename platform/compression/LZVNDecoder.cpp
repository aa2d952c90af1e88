/*
 * Turns LZVN opcodes back into bytes in one forward pass. A table built at compile time sorts the
 * 256 opcode bytes into kinds, and the decode loop uses the kind to derive a literal count, a
 * match length and a distance. Literals are then copied from the payload, followed by the match
 * from earlier output. Malformed or truncated input makes decode return false, and bytes already
 * written stay in the output.
 */
#include "platform/compression/LZVN.hpp"

#include <array>
#include <cstring>

namespace tandrel::lzvn {

namespace {

enum class Opcode : std::uint8_t {
    smallDistance,     // LLMMMDDD DDDDDDDD
    mediumDistance,    // 101LLMMM DDDDDDMM DDDDDDDD
    largeDistance,     // LLMMM111 DDDDDDDD DDDDDDDD
    previousDistance,  // LLMMM110
    smallLiteral,      // 1110LLLL
    largeLiteral,      // 11100000 LLLLLLLL
    smallMatch,        // 1111MMMM
    largeMatch,        // 11110000 MMMMMMMM
    nop,
    end,
    undefined,
};

// The order of the tests matters because the bit patterns overlap. 0x06, 0x0E and 0x16 would
// otherwise fall into the undefined group, and 0xA0 to 0xBF must be claimed before the low three
// bits are examined. Low bits 6 below 0x40 do not mean a previous distance, so that form needs at
// least one literal.
constexpr std::array<Opcode, 256> opcodeKinds = [] {
    std::array<Opcode, 256> kinds{};
    for (unsigned op = 0; op < 256; ++op) {
        Opcode kind;
        if (op == 0x06) {
            kind = Opcode::end;
        } else if (op == 0x0E || op == 0x16) {
            kind = Opcode::nop;
        } else if ((op < 0x40 && (op & 7) == 6) || (op >= 0x70 && op <= 0x7F) ||
                   (op >= 0xD0 && op <= 0xDF)) {
            kind = Opcode::undefined;
        } else if (op >= 0xA0 && op <= 0xBF) {
            kind = Opcode::mediumDistance;
        } else if (op == 0xE0) {
            kind = Opcode::largeLiteral;
        } else if (op > 0xE0 && op <= 0xEF) {
            kind = Opcode::smallLiteral;
        } else if (op == 0xF0) {
            kind = Opcode::largeMatch;
        } else if (op > 0xF0) {
            kind = Opcode::smallMatch;
        } else if ((op & 7) == 6) {
            kind = Opcode::previousDistance;
        } else if ((op & 7) == 7) {
            kind = Opcode::largeDistance;
        } else {
            kind = Opcode::smallDistance;
        }
        kinds[op] = kind;
    }
    return kinds;
}();

// Length of the end opcode with its padding.
constexpr std::size_t endLength = 8;

}  // namespace

bool decode(std::span<const std::uint8_t> payload, std::span<std::uint8_t> output,
            std::size_t position, std::size_t rawSize) {
    const std::uint8_t* in = payload.data();
    const std::size_t inSize = payload.size();
    std::uint8_t* out = output.data();
    // Comparing by subtraction keeps position + rawSize from wrapping around.
    if (position > output.size() || rawSize > output.size() - position) return false;
    const std::size_t end = position + rawSize;
    std::size_t i = 0;
    std::size_t pos = position;
    // Zero means that no distance is set yet, so a match opcode that relies on an earlier distance
    // is rejected below.
    std::size_t previous = 0;

    while (i < inSize) {
        const std::uint8_t op = in[i];
        std::size_t literals = 0;
        std::size_t match = 0;
        std::size_t distance = previous;
        switch (opcodeKinds[op]) {
            case Opcode::smallDistance:
                if (inSize - i < 2) return false;
                literals = op >> 6;
                match = ((op >> 3) & 7u) + 3;
                distance = (static_cast<std::size_t>(op & 7u) << 8) | in[i + 1];
                i += 2;
                break;
            case Opcode::mediumDistance: {
                if (inSize - i < 3) return false;
                // The two low bits of the word finish the match length and the rest is the
                // distance. Bytes AC 41 1F give word 0x1F41, so one literal, a match of ((4 << 2)
                // | 1) + 3 = 20 and a distance of 0x1F41 >> 2 = 2000.
                const std::size_t word = in[i + 1] | (static_cast<std::size_t>(in[i + 2]) << 8);
                literals = (op >> 3) & 3u;
                match = (((op & 7u) << 2) | (word & 3u)) + 3;
                distance = word >> 2;
                i += 3;
                break;
            }
            case Opcode::largeDistance:
                if (inSize - i < 3) return false;
                literals = op >> 6;
                match = ((op >> 3) & 7u) + 3;
                distance = in[i + 1] | (static_cast<std::size_t>(in[i + 2]) << 8);
                i += 3;
                break;
            case Opcode::previousDistance:
                literals = op >> 6;
                match = ((op >> 3) & 7u) + 3;
                i += 1;
                break;
            case Opcode::smallLiteral:
                literals = op & 15u;
                i += 1;
                break;
            case Opcode::largeLiteral:
                if (inSize - i < 2) return false;
                literals = in[i + 1] + 16u;
                i += 2;
                break;
            case Opcode::smallMatch:
                match = op & 15u;
                i += 1;
                break;
            case Opcode::largeMatch:
                if (inSize - i < 2) return false;
                match = in[i + 1] + 16u;
                i += 2;
                break;
            case Opcode::nop:
                i += 1;
                continue;
            case Opcode::end:
                // The payload ends with the end opcode's padding; nothing may follow.
                return inSize - i == endLength && pos == end;
            case Opcode::undefined:
                return false;
        }
        if (literals > 0) {
            if (inSize - i < literals || end - pos < literals) return false;
            std::memcpy(out + pos, in + i, literals);
            i += literals;
            pos += literals;
        }
        if (match > 0) {
            // Checked after the literals have advanced pos, because the match may start inside
            // them.
            if (distance == 0 || distance > pos || end - pos < match) return false;
            const std::uint8_t* from = out + pos - distance;
            std::uint8_t* to = out + pos;
            // Source and target may overlap, so bytes are copied singly in ascending order:
            // distance 1 repeats the last byte match times. A memcpy would be undefined there.
            for (std::size_t k = 0; k < match; ++k)
                to[k] = from[k];
            pos += match;
            previous = distance;
        }
    }
    // The payload ran out before an end opcode appeared.
    return false;
}

}  // namespace tandrel::lzvn
