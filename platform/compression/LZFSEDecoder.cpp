#include "platform/compression/FiniteStateEntropy.hpp"
#include "platform/compression/LZFSE.hpp"
#include "platform/compression/LZFSEFormat.hpp"
#include "platform/compression/LZVN.hpp"

#include <array>
#include <cstring>
#include <memory>
#include <optional>

namespace tandrel::LZFSE {

namespace {

using namespace lzfse;

// A compressed block's header, from either header form.
struct BlockHeader {
    std::uint32_t rawBytes = 0;
    std::uint32_t literals = 0;
    std::uint32_t matches = 0;
    std::uint32_t literalPayloadBytes = 0;
    std::uint32_t lmdPayloadBytes = 0;
    int literalBits = 0;
    int lmdBits = 0;
    std::array<std::uint16_t, 4> literalState{};
    std::uint16_t lState = 0;
    std::uint16_t mState = 0;
    std::uint16_t dState = 0;
    std::array<std::uint16_t, frequencyCount> frequencies{};  // L, M, D, literal

    std::span<const std::uint16_t> lFrequencies() const { return {frequencies.data(), lSymbols}; }
    std::span<const std::uint16_t> mFrequencies() const {
        return {frequencies.data() + lSymbols, mSymbols};
    }
    std::span<const std::uint16_t> dFrequencies() const {
        return {frequencies.data() + lSymbols + mSymbols, dSymbols};
    }
    std::span<const std::uint16_t> literalFrequencies() const {
        return {frequencies.data() + lSymbols + mSymbols + dSymbols, literalSymbols};
    }
};

std::uint16_t field(std::uint64_t word, int shift, int bits) {
    return static_cast<std::uint16_t>((word >> shift) & ((std::uint64_t{1} << bits) - 1));
}
std::uint32_t field32(std::uint64_t word, int shift, int bits) {
    return static_cast<std::uint32_t>((word >> shift) & ((std::uint64_t{1} << bits) - 1));
}

// One frequency of the packed header's variable-length code, read from the low bits
// of `bits`; sets `length` to the code's length in bits.
std::uint16_t frequencyCode(std::uint32_t bits, int& length) {
    static constexpr std::array<std::uint8_t, 32> lengths = {2, 3, 2, 5, 2,  3, 2, 8, 2, 3, 2,
                                                             5, 2, 3, 2, 14, 2, 3, 2, 5, 2, 3,
                                                             2, 8, 2, 3, 2,  5, 2, 3, 2, 14};
    static constexpr std::array<std::uint8_t, 32> values = {0, 2, 1, 4, 0, 3, 1, 0, 0, 2, 1,
                                                            5, 0, 3, 1, 0, 0, 2, 1, 6, 0, 3,
                                                            1, 0, 0, 2, 1, 7, 0, 3, 1, 0};
    const std::uint32_t low = bits & 31u;
    length = lengths[low];
    if (length == 8) return static_cast<std::uint16_t>(8 + ((bits >> 4) & 0xFu));
    if (length == 14) return static_cast<std::uint16_t>(24 + ((bits >> 4) & 0x3FFu));
    return values[low];
}

// Parses a packed header at `block` (whole block available from there on); returns
// its size, or 0 when it is malformed.
std::size_t parsePackedHeader(std::span<const std::uint8_t> block, BlockHeader& header) {
    if (block.size() < packedHeaderFixedSize) return 0;
    const std::uint8_t* p = block.data();
    header.rawBytes = load32(p + 4);
    const std::uint64_t v0 = load64(p + 8);
    const std::uint64_t v1 = load64(p + 16);
    const std::uint64_t v2 = load64(p + 24);
    header.literals = field32(v0, 0, 20);
    header.literalPayloadBytes = field32(v0, 20, 20);
    header.matches = field32(v0, 40, 20);
    header.literalBits = static_cast<int>(field(v0, 60, 3)) - 7;
    for (int i = 0; i < 4; ++i)
        header.literalState[static_cast<std::size_t>(i)] = field(v1, 10 * i, 10);
    header.lmdPayloadBytes = field32(v1, 40, 20);
    header.lmdBits = static_cast<int>(field(v1, 60, 3)) - 7;
    const std::uint32_t headerSize = field32(v2, 0, 32);
    header.lState = field(v2, 32, 10);
    header.mState = field(v2, 42, 10);
    header.dState = field(v2, 52, 10);
    if (headerSize < packedHeaderFixedSize || headerSize > block.size()) return 0;

    const std::uint8_t* in = p + packedHeaderFixedSize;
    const std::uint8_t* inEnd = p + headerSize;
    std::uint32_t accum = 0;
    int accumBits = 0;
    for (auto& frequency : header.frequencies) {
        while (in < inEnd && accumBits + 8 <= 32) {
            accum |= static_cast<std::uint32_t>(*in++) << accumBits;
            accumBits += 8;
        }
        int length = 0;
        frequency = frequencyCode(accum, length);
        if (length > accumBits) return 0;
        accum >>= length;
        accumBits -= length;
    }
    // The table must fill the header exactly.
    if (accumBits >= 8 || in != inEnd) return 0;
    return headerSize;
}

std::size_t parsePlainHeader(std::span<const std::uint8_t> block, BlockHeader& header) {
    if (block.size() < plainHeaderSize) return 0;
    const std::uint8_t* p = block.data();
    auto u16 = [p](std::size_t offset) {
        return static_cast<std::uint16_t>(p[offset] | (p[offset + 1] << 8));
    };
    header.rawBytes = load32(p + 4);
    header.literals = load32(p + 12);
    header.matches = load32(p + 16);
    header.literalPayloadBytes = load32(p + 20);
    header.lmdPayloadBytes = load32(p + 24);
    const auto literalBits = static_cast<std::int32_t>(load32(p + 28));
    for (std::size_t i = 0; i < 4; ++i)
        header.literalState[i] = u16(32 + 2 * i);
    const auto lmdBits = static_cast<std::int32_t>(load32(p + 40));
    if (literalBits < -7 || literalBits > 0 || lmdBits < -7 || lmdBits > 0) return 0;
    header.literalBits = literalBits;
    header.lmdBits = lmdBits;
    header.lState = u16(44);
    header.mState = u16(46);
    header.dState = u16(48);
    for (std::size_t i = 0; i < header.frequencies.size(); ++i)
        header.frequencies[i] = u16(50 + 2 * i);
    return plainHeaderSize;
}

// Working space of one decode call: the decoding tables and one block's literals.
struct Workspace {
    std::array<SymbolEntry, literalStates> literalTable;
    std::array<ValueEntry, lStates> lTable;
    std::array<ValueEntry, mStates> mTable;
    std::array<ValueEntry, dStates> dTable;
    std::array<std::uint8_t, literalsPerBlock + 64> literals;
};

class StreamDecoder {
public:
    StreamDecoder(std::span<const std::uint8_t> stream, std::span<std::uint8_t> output)
        : stream_(stream), out_(output) {}

    bool run() {
        std::size_t in = 0;
        while (true) {
            if (stream_.size() - in < 4) return false;
            const std::uint32_t magic = load32(stream_.data() + in);
            const auto block = stream_.subspan(in);
            std::size_t used = 0;
            switch (magic) {
                case magicEnd:
                    return produced_ == out_.size();
                case magicRaw:
                    used = rawBlock(block);
                    break;
                case magicLZVN:
                    used = lzvnBlock(block);
                    break;
                case magicLZFSEPacked:
                case magicLZFSEPlain:
                    used = lzfseBlock(block, magic == magicLZFSEPacked);
                    break;
                default:
                    return false;
            }
            if (used == 0) return false;
            in += used;
        }
    }

private:
    std::size_t room() const { return out_.size() - produced_; }

    std::size_t rawBlock(std::span<const std::uint8_t> block) {
        if (block.size() < 8) return 0;
        const std::uint32_t size = load32(block.data() + 4);
        if (block.size() - 8 < size || room() < size) return 0;
        if (size > 0) std::memcpy(out_.data() + produced_, block.data() + 8, size);
        produced_ += size;
        return 8 + std::size_t{size};
    }

    std::size_t lzvnBlock(std::span<const std::uint8_t> block) {
        if (block.size() < 12) return 0;
        const std::uint32_t rawSize = load32(block.data() + 4);
        const std::uint32_t payloadSize = load32(block.data() + 8);
        // A block that produces nothing is refused, as other decoders do.
        if (rawSize == 0 || block.size() - 12 < payloadSize || room() < rawSize) return 0;
        if (!lzvn::decode(block.subspan(12, payloadSize), out_, produced_, rawSize)) return 0;
        produced_ += rawSize;
        return 12 + std::size_t{payloadSize};
    }

    std::size_t lzfseBlock(std::span<const std::uint8_t> block, bool packed) {
        BlockHeader header;
        const std::size_t headerSize =
            packed ? parsePackedHeader(block, header) : parsePlainHeader(block, header);
        if (headerSize == 0) return 0;
        if (header.literals > literalsPerBlock || header.matches > matchesPerBlock) return 0;
        for (const auto s : header.literalState) {
            if (s >= literalStates) return 0;
        }
        if (header.lState >= lStates || header.mState >= mStates || header.dState >= dStates)
            return 0;
        if (header.rawBytes > room()) return 0;
        const std::size_t payload =
            std::size_t{header.literalPayloadBytes} + header.lmdPayloadBytes;
        if (block.size() - headerSize < payload) return 0;

        if (!work_) work_ = std::make_unique<Workspace>();
        Workspace& w = *work_;
        if (!buildSymbolTable(header.literalFrequencies(), literalStates, w.literalTable.data()) ||
            !buildValueTable(header.lFrequencies(), lStates, lExtraBits.data(), lBase.data(),
                             w.lTable.data()) ||
            !buildValueTable(header.mFrequencies(), mStates, mExtraBits.data(), mBase.data(),
                             w.mTable.data()) ||
            !buildValueTable(header.dFrequencies(), dStates, dExtraBits.data(), dBase.data(),
                             w.dTable.data())) {
            return 0;
        }

        const std::uint8_t* literalPayload = block.data() + headerSize;
        const std::uint8_t* lmdPayload = literalPayload + header.literalPayloadBytes;
        // Bit reads may look ahead into the bytes before a payload (other encoders
        // rely on it for short streams), never before the block.
        if (!decodeLiterals(header, block.data(), lmdPayload)) return 0;
        if (!decodeCommands(header, block.data(), lmdPayload + header.lmdPayloadBytes)) return 0;
        return headerSize + payload;
    }

    // Reads the literal stream ending at `end`, not reading before `limit`.
    bool decodeLiterals(const BlockHeader& header, const std::uint8_t* limit,
                        const std::uint8_t* end) {
        BitReader reader;
        if (!reader.start(limit, end, header.literalBits)) return false;
        // Four interleaved states, each in a register of its own: their table reads
        // overlap, as only the bit count ties one decode to the next.
        std::uint16_t s0 = header.literalState[0];
        std::uint16_t s1 = header.literalState[1];
        std::uint16_t s2 = header.literalState[2];
        std::uint16_t s3 = header.literalState[3];
        const SymbolEntry* table = work_->literalTable.data();
        std::uint8_t* literals = work_->literals.data();
        // Literals come in fours, one per interleaved state; the count may end mid-group.
        for (std::uint32_t i = 0; i < header.literals; i += 4) {
            if (!reader.refill()) return false;
            literals[i + 0] = reader.decode(s0, table);
            literals[i + 1] = reader.decode(s1, table);
            literals[i + 2] = reader.decode(s2, table);
            literals[i + 3] = reader.decode(s3, table);
        }
        return true;
    }

    bool decodeCommands(const BlockHeader& header, const std::uint8_t* limit,
                        const std::uint8_t* end) {
        BitReader reader;
        if (!reader.start(limit, end, header.lmdBits)) return false;
        std::uint16_t lState = header.lState;
        std::uint16_t mState = header.mState;
        std::uint16_t dState = header.dState;
        const ValueEntry* lTable = work_->lTable.data();
        const ValueEntry* mTable = work_->mTable.data();
        const ValueEntry* dTable = work_->dTable.data();
        const std::uint8_t* literals = work_->literals.data();
        const std::uint8_t* literalsEnd = literals + header.literals;
        std::uint8_t* const out = out_.data();
        std::uint8_t* to = out + produced_;
        std::uint8_t* const blockEnd = to + header.rawBytes;
        std::uint8_t* const outEnd = out + out_.size();
        // Each block starts afresh: a 0 distance never reaches into an earlier block's.
        std::size_t previousDistance = 0;

        for (std::uint32_t n = 0; n < header.matches; ++n) {
            if (!reader.refill()) return false;
            const std::size_t l = reader.decode(lState, lTable);
            const std::size_t m = reader.decode(mState, mTable);
            const std::size_t d = reader.decode(dState, dTable);
            const std::size_t distance = d != 0 ? d : previousDistance;
            previousDistance = distance;

            if (l > static_cast<std::size_t>(literalsEnd - literals) ||
                l + m > static_cast<std::size_t>(blockEnd - to))
                return false;
            // Even a triple without a match must have a distance: other decoders refuse
            // a 0 where the block has no previous distance yet.
            if (distance == 0 || distance > static_cast<std::size_t>(to - out) + l) return false;

            if (static_cast<std::size_t>(outEnd - to) >= l + m + wideSlack) {
                // Room past the triple: whole words, overrunning into bytes that later
                // triples write anyway. The literals keep slack past their end too.
                copyWide(to, literals, l);
                to += l;
                literals += l;
                copyMatchWide(to, distance, m);
            } else {
                std::memcpy(to, literals, l);
                to += l;
                literals += l;
                const std::uint8_t* from = to - distance;
                for (std::size_t k = 0; k < m; ++k)
                    to[k] = from[k];
            }
            to += m;
        }
        if (to != blockEnd) return false;
        produced_ = static_cast<std::size_t>(to - out);
        return true;
    }

    // The most a wide copy writes past the bytes it was asked for, and then some.
    static constexpr std::size_t wideSlack = 32;

    // Copies `length` bytes in 16-byte steps; the source must not overlap the target's
    // first `length` bytes.
    static void copyWide(std::uint8_t* to, const std::uint8_t* from, std::size_t length) {
        std::memcpy(to, from, 16);
        for (std::size_t k = 16; k < length; k += 16)
            std::memcpy(to + k, from + k, 16);
    }

    // Copies a match from `distance` back, in steps that never read a byte before the
    // match has written it.
    static void copyMatchWide(std::uint8_t* to, std::size_t distance, std::size_t length) {
        const std::uint8_t* from = to - distance;
        if (distance >= 16) {
            copyWide(to, from, length);
            return;
        }
        if (distance >= 8) {
            std::memcpy(to, from, 8);
            for (std::size_t k = 8; k < length; k += 8)
                std::memcpy(to + k, from + k, 8);
            return;
        }
        // A run of one byte (long runs of zeros above all).
        if (distance == 1) {
            std::memset(to, *from, length);
            return;
        }
        // A short distance repeats a pattern: lay down whole periods up to 8 bytes or
        // more, then copy words from that far back.
        const std::size_t period = distance * ((8 + distance - 1) / distance);
        std::size_t k = 0;
        for (; k < period && k < length; ++k)
            to[k] = from[k];
        for (; k < length; k += 8)
            std::memcpy(to + k, to + k - period, 8);
    }

    std::span<const std::uint8_t> stream_;
    std::span<std::uint8_t> out_;
    std::size_t produced_ = 0;
    std::unique_ptr<Workspace> work_;
};

// The most a block's own bytes can decode to. An LZVN opcode of two bytes gives at most
// 271 bytes of match. An LZFSE match gives at most 15 bytes without extra bits and at
// most 215 bytes per extra bit beyond that (2359 from 11 bits), and its bits come from
// the block itself.
constexpr std::uint64_t lzvnBytesPerPayloadByte = 136;
constexpr std::uint64_t lzfseBytesPerFreeMatch = 15;
constexpr std::uint64_t lzfseBytesPerBit = 215;

// The raw size one block claims and the bytes it takes, or nothing when the block is
// cut short or claims more than its bytes can produce.
struct BlockClaim {
    std::uint64_t rawBytes = 0;
    std::size_t blockBytes = 0;
};

std::optional<BlockClaim> claimOf(std::span<const std::uint8_t> block, std::uint32_t magic) {
    switch (magic) {
        case magicRaw: {
            if (block.size() < 8) return std::nullopt;
            const std::uint32_t size = load32(block.data() + 4);
            if (block.size() - 8 < size) return std::nullopt;
            return BlockClaim{size, 8 + std::size_t{size}};
        }
        case magicLZVN: {
            if (block.size() < 12) return std::nullopt;
            const std::uint32_t rawSize = load32(block.data() + 4);
            const std::uint32_t payloadSize = load32(block.data() + 8);
            if (block.size() - 12 < payloadSize ||
                rawSize > lzvnBytesPerPayloadByte * payloadSize) {
                return std::nullopt;
            }
            return BlockClaim{rawSize, 12 + std::size_t{payloadSize}};
        }
        case magicLZFSEPacked:
        case magicLZFSEPlain: {
            BlockHeader header;
            const std::size_t headerSize = magic == magicLZFSEPacked
                                               ? parsePackedHeader(block, header)
                                               : parsePlainHeader(block, header);
            if (headerSize == 0 || header.literals > literalsPerBlock ||
                header.matches > matchesPerBlock) {
                return std::nullopt;
            }
            const std::size_t payload =
                std::size_t{header.literalPayloadBytes} + header.lmdPayloadBytes;
            if (block.size() - headerSize < payload) return std::nullopt;
            const std::size_t blockBytes = headerSize + payload;
            const std::uint64_t most = std::uint64_t{header.literals} +
                                       lzfseBytesPerFreeMatch * header.matches +
                                       lzfseBytesPerBit * 8 * blockBytes;
            if (header.rawBytes > most) return std::nullopt;
            return BlockClaim{header.rawBytes, blockBytes};
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

bool decode(std::span<const std::uint8_t> stream, std::span<std::uint8_t> output) {
    return StreamDecoder(stream, output).run();
}

std::optional<std::uint64_t> declaredSize(std::span<const std::uint8_t> stream) {
    std::uint64_t total = 0;
    std::size_t in = 0;
    while (stream.size() - in >= 4) {
        const std::uint32_t magic = load32(stream.data() + in);
        if (magic == magicEnd) return total;
        const auto claim = claimOf(stream.subspan(in), magic);
        if (!claim) return std::nullopt;
        total += claim->rawBytes;
        in += claim->blockBytes;
    }
    return std::nullopt;
}

}  // namespace tandrel::LZFSE
