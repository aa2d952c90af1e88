#include "platform/compression/FiniteStateEntropy.hpp"
#include "platform/compression/LZFSE.hpp"
#include "platform/compression/LZFSEFormat.hpp"
#include "platform/compression/LZVN.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

namespace tandrel::LZFSE {

namespace {

using namespace lzfse;

// Inputs below this size go into one LZVN block.
constexpr std::size_t smallestLZFSEInput = 4096;

// Match finder: buckets of the most recent positions with the same 4-byte hash, fewer
// buckets for small inputs so that clearing them stays cheap.
constexpr int maxHashBits = 14;
constexpr int minHashBits = 10;
constexpr std::size_t hashWays = 4;
constexpr std::uint32_t minMatch = 4;
// A match this long is taken without looking one byte further.
constexpr std::uint32_t goodMatch = 40;
// Positions inside a match are indexed only up to this length, to keep long runs fast.
constexpr std::uint32_t indexedMatchPrefix = 64;
// Matches never cross a segment, so positions fit 32 bits.
constexpr std::size_t segmentSize = std::size_t{1} << 30;
constexpr std::int32_t emptyPosition = -(1 << 29);

// Worst case of one block's encoding: header, both bit streams (the second with its
// 8-byte lead), and room for the word-wide writes.
constexpr std::size_t worstHeader = packedHeaderFixedSize + (frequencyCount * 14 + 7) / 8;
constexpr std::size_t worstLiteralStream = 8 + (literalsPerBlock * 10 + 7) / 8 + 16;
constexpr std::size_t worstCommandStream = 8 + (matchesPerBlock * 54 + 7) / 8 + 16;
constexpr std::size_t worstBlock = worstHeader + worstLiteralStream + worstCommandStream;

struct Bucket {
    std::int32_t position[hashWays];
    std::uint32_t value[hashWays];
};

// Length of the common prefix of a and b, b's side ending at `end`.
std::uint32_t commonLength(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* end) {
    const std::uint8_t* start = b;
    while (end - b >= 8) {
        const std::uint64_t diff = load64(a) ^ load64(b);
        if (diff != 0) {
            b += std::countr_zero(diff) >> 3;
            return static_cast<std::uint32_t>(b - start);
        }
        a += 8;
        b += 8;
    }
    while (b < end && *a == *b) {
        ++a;
        ++b;
    }
    return static_cast<std::uint32_t>(b - start);
}

struct Match {
    std::uint32_t length = 0;
    std::uint32_t distance = 0;
};

// The symbol frequencies and encoding of one block in the making.
struct Block {
    std::array<std::uint8_t, literalsPerBlock + 4> literals;
    std::array<std::uint16_t, matchesPerBlock> l;
    std::array<std::uint16_t, matchesPerBlock> m;
    std::array<std::uint32_t, matchesPerBlock> d;
    std::uint32_t literalCount = 0;
    std::uint32_t matchCount = 0;
    std::uint32_t rawBytes = 0;
    std::uint32_t previousDistance = 0;

    std::array<std::uint16_t, frequencyCount> frequencies;
    std::array<EncoderEntry, literalSymbols> literalCodes;
    std::array<EncoderEntry, lSymbols> lCodes;
    std::array<EncoderEntry, mSymbols> mCodes;
    std::array<EncoderEntry, dSymbols> dCodes;
};

class StreamEncoder {
public:
    StreamEncoder(std::span<const std::uint8_t> input, std::span<std::uint8_t> output)
        : input_(input), out_(output) {}

    std::size_t run() {
        if (input_.empty()) return finish();
        if (input_.size() < smallestLZFSEInput) return lzvnStream();
        block_.reset(new Block);
        hashBits_ = std::clamp(static_cast<int>(std::bit_width(input_.size())) - 3, minHashBits, maxHashBits);
        table_.reset(new Bucket[std::size_t{1} << hashBits_]);
        buckets_ = table_.get();
        for (std::size_t offset = 0; offset < input_.size() && !failed_; offset += segmentSize) {
            parseSegment(input_.subspan(offset, std::min(segmentSize, input_.size() - offset)));
        }
        flushBlock();
        return finish();
    }

private:
    std::size_t room() const { return out_.size() - written_; }

    std::size_t lzvnStream() {
        if (out_.size() < 16) return 0;
        const std::size_t payload = lzvn::encode(input_, out_.subspan(12, out_.size() - 16));
        if (payload == 0) return 0;
        store32(out_.data(), magicLZVN);
        store32(out_.data() + 4, static_cast<std::uint32_t>(input_.size()));
        store32(out_.data() + 8, static_cast<std::uint32_t>(payload));
        written_ = 12 + payload;
        return finish();
    }

    std::size_t finish() {
        if (failed_ || room() < 4) return 0;
        store32(out_.data() + written_, magicEnd);
        return written_ + 4;
    }

    // Greedy parse with one step of lazy matching: a match is put off by one byte when
    // the next position starts a longer one.
    void parseSegment(std::span<const std::uint8_t> segment) {
        for (std::size_t b = 0; b < (std::size_t{1} << hashBits_); ++b) {
            std::fill_n(buckets_[b].position, hashWays, emptyPosition);
            std::fill_n(buckets_[b].value, hashWays, 0u);
        }
        const std::uint8_t* src = segment.data();
        const std::uint8_t* end = src + segment.size();
        const auto size = static_cast<std::int32_t>(segment.size());
        // Leave room for the word-wide reads of the match finder.
        const std::int32_t last = size - 8;
        std::int32_t i = 0;
        std::int32_t pending = 0;
        std::int32_t indexed = 0;  // positions below this are in the table
        while (i < last) {
            Match match = find(src, end, i);
            indexed = i + 1;
            if (match.length < minMatch) {
                // Step faster through data that does not match.
                i += 1 + ((i - pending) >> 7);
                continue;
            }
            if (match.length < goodMatch && i + 1 < last) {
                const Match next = find(src, end, i + 1);
                indexed = i + 2;
                if (next.length > match.length) {
                    match = next;
                    ++i;
                }
            }
            // Take back literals the match also covers.
            while (i > pending && match.distance < static_cast<std::uint32_t>(i) &&
                   src[i - 1] == src[static_cast<std::uint32_t>(i) - match.distance - 1]) {
                --i;
                ++match.length;
            }
            addCommand(src + pending, static_cast<std::uint32_t>(i - pending), match.length, match.distance);
            if (failed_) return;
            const std::int32_t matchEnd = i + static_cast<std::int32_t>(match.length);
            const std::int32_t indexEnd = std::min({matchEnd, last, i + static_cast<std::int32_t>(indexedMatchPrefix)});
            for (std::int32_t k = std::max(indexed, i + 1); k < indexEnd; ++k) insert(src, k);
            i = matchEnd;
            pending = i;
        }
        addCommand(src + pending, static_cast<std::uint32_t>(size - pending), 0, 0);
    }

    Match find(const std::uint8_t* src, const std::uint8_t* end, std::int32_t i) {
        const std::uint32_t value = load32(src + i);
        Bucket& bucket = buckets_[hashOf(value)];
        Match best;
        for (std::size_t w = 0; w < hashWays; ++w) {
            const std::int32_t candidate = bucket.position[w];
            const auto distance = static_cast<std::uint32_t>(i - candidate);
            if (bucket.value[w] != value || distance > maxD || distance == 0) continue;
            const std::uint32_t length = minMatch + commonLength(src + candidate + minMatch, src + i + minMatch, end);
            if (length > best.length) best = Match{length, distance};
        }
        remember(bucket, i, value);
        return best;
    }

    std::uint32_t hashOf(std::uint32_t value) const { return (value * 2654435761u) >> (32 - hashBits_); }

    void insert(const std::uint8_t* src, std::int32_t i) {
        const std::uint32_t value = load32(src + i);
        remember(buckets_[hashOf(value)], i, value);
    }

    // The newest position goes first; the oldest drops out.
    static void remember(Bucket& bucket, std::int32_t i, std::uint32_t value) {
        for (std::size_t w = hashWays - 1; w > 0; --w) {
            bucket.position[w] = bucket.position[w - 1];
            bucket.value[w] = bucket.value[w - 1];
        }
        bucket.position[0] = i;
        bucket.value[0] = value;
    }

    // Literals then a match, cut into the format's (L, M, D) triples.
    void addCommand(const std::uint8_t* literals, std::uint32_t count, std::uint32_t length,
                    std::uint32_t distance) {
        while (count > maxL) {
            addTriple(literals, maxL, 0, 0);
            literals += maxL;
            count -= maxL;
        }
        std::uint32_t part = std::min(length, maxM);
        if (count > 0 || part > 0) addTriple(literals, count, part, distance);
        length -= part;
        while (length > 0) {
            part = std::min(length, maxM);
            addTriple(nullptr, 0, part, distance);
            length -= part;
        }
    }

    void addTriple(const std::uint8_t* literals, std::uint32_t l, std::uint32_t m, std::uint32_t distance) {
        Block& b = *block_;
        if (b.matchCount == matchesPerBlock || b.literalCount + l > literalsPerBlock) flushBlock();
        if (l > 0) std::memcpy(b.literals.data() + b.literalCount, literals, l);
        b.literalCount += l;
        std::uint32_t d = 0;  // repeats the previous distance
        if (m > 0 && distance != b.previousDistance) {
            d = distance;
            b.previousDistance = distance;
        }
        b.l[b.matchCount] = static_cast<std::uint16_t>(l);
        b.m[b.matchCount] = static_cast<std::uint16_t>(m);
        b.d[b.matchCount] = d;
        ++b.matchCount;
        b.rawBytes += l + m;
    }

    void flushBlock() {
        Block& b = *block_;
        if (b.matchCount == 0 || failed_) return;
        std::uint8_t* dst;
        if (room() >= worstBlock) {
            dst = out_.data() + written_;
        } else {
            if (scratch_.empty()) scratch_.resize(worstBlock);
            dst = scratch_.data();
        }
        const std::size_t size = encodeBlock(b, dst);
        if (dst == scratch_.data()) {
            if (size > room()) {
                failed_ = true;
                return;
            }
            std::memcpy(out_.data() + written_, dst, size);
        }
        written_ += size;
        b.literalCount = 0;
        b.matchCount = 0;
        b.rawBytes = 0;
        b.previousDistance = 0;
    }

    static std::size_t encodeBlock(Block& b, std::uint8_t* dst) {
        while (b.literalCount % 4 != 0) b.literals[b.literalCount++] = 0;

        std::array<std::uint32_t, literalSymbols> literalCounts{};
        std::array<std::uint32_t, lSymbols> lCounts{};
        std::array<std::uint32_t, mSymbols> mCounts{};
        std::array<std::uint32_t, dSymbols> dCounts{};
        for (std::uint32_t i = 0; i < b.literalCount; ++i) ++literalCounts[b.literals[i]];
        for (std::uint32_t i = 0; i < b.matchCount; ++i) {
            ++lCounts[lSymbol(b.l[i])];
            ++mCounts[mSymbol(b.m[i])];
            ++dCounts[dSymbol(b.d[i])];
        }
        auto freq = std::span<std::uint16_t>(b.frequencies);
        const auto lFreq = freq.subspan(0, lSymbols);
        const auto mFreq = freq.subspan(lSymbols, mSymbols);
        const auto dFreq = freq.subspan(lSymbols + mSymbols, dSymbols);
        const auto literalFreq = freq.subspan(lSymbols + mSymbols + dSymbols, literalSymbols);
        normalizeFrequencies(lCounts, lStates, lFreq);
        normalizeFrequencies(mCounts, mStates, mFreq);
        normalizeFrequencies(dCounts, dStates, dFreq);
        normalizeFrequencies(literalCounts, literalStates, literalFreq);
        buildEncoderTable(lFreq, lStates, b.lCodes.data());
        buildEncoderTable(mFreq, mStates, b.mCodes.data());
        buildEncoderTable(dFreq, dStates, b.dCodes.data());
        buildEncoderTable(literalFreq, literalStates, b.literalCodes.data());

        const std::size_t headerSize = writeFrequencies(b.frequencies, dst + packedHeaderFixedSize) + packedHeaderFixedSize;

        // Literals, last to first over four interleaved states. Readers look ahead into
        // the header before them, so this stream needs no lead of its own; the command
        // stream starts with 8 zero bytes, as other encoders write it.
        std::uint8_t* literalStart = dst + headerSize;
        BitWriter literalWriter(literalStart);
        std::array<std::uint16_t, 4> state{};
        for (std::uint32_t i = b.literalCount; i > 0; i -= 4) {
            literalWriter.encode<literalStates>(state[3], b.literalCodes[b.literals[i - 1]]);
            literalWriter.encode<literalStates>(state[2], b.literalCodes[b.literals[i - 2]]);
            literalWriter.encode<literalStates>(state[1], b.literalCodes[b.literals[i - 3]]);
            literalWriter.encode<literalStates>(state[0], b.literalCodes[b.literals[i - 4]]);
            literalWriter.flush();
        }
        const int literalBits = literalWriter.finish();
        const auto literalBytes = static_cast<std::uint64_t>(literalWriter.position() - literalStart);

        // Triples, last to first; each is read back as L, M, D.
        std::uint8_t* commandStart = literalWriter.position();
        std::memset(commandStart, 0, 8);
        BitWriter commandWriter(commandStart + 8);
        std::uint16_t lState = 0;
        std::uint16_t mState = 0;
        std::uint16_t dState = 0;
        for (std::uint32_t i = b.matchCount; i-- > 0;) {
            const std::uint8_t ds = dSymbol(b.d[i]);
            const std::uint8_t ms = mSymbol(b.m[i]);
            const std::uint8_t ls = lSymbol(b.l[i]);
            commandWriter.encodeValue<dStates>(dState, b.dCodes[ds], b.d[i] - static_cast<std::uint32_t>(dBase[ds]), dExtraBits[ds]);
            commandWriter.encodeValue<mStates>(mState, b.mCodes[ms], b.m[i] - static_cast<std::uint32_t>(mBase[ms]), mExtraBits[ms]);
            commandWriter.encodeValue<lStates>(lState, b.lCodes[ls], b.l[i] - static_cast<std::uint32_t>(lBase[ls]), lExtraBits[ls]);
            commandWriter.flush();
        }
        const int commandBits = commandWriter.finish();
        const auto commandBytes = static_cast<std::uint64_t>(commandWriter.position() - commandStart);

        const std::uint64_t v0 = std::uint64_t{b.literalCount} | (literalBytes << 20) |
                                 (std::uint64_t{b.matchCount} << 40) |
                                 (static_cast<std::uint64_t>(literalBits + 7) << 60);
        const std::uint64_t v1 = std::uint64_t{state[0]} | (std::uint64_t{state[1]} << 10) |
                                 (std::uint64_t{state[2]} << 20) | (std::uint64_t{state[3]} << 30) |
                                 (commandBytes << 40) | (static_cast<std::uint64_t>(commandBits + 7) << 60);
        const std::uint64_t v2 = std::uint64_t{headerSize} | (std::uint64_t{lState} << 32) |
                                 (std::uint64_t{mState} << 42) | (std::uint64_t{dState} << 52);
        store32(dst, magicLZFSEPacked);
        store32(dst + 4, b.rawBytes);
        store64(dst + 8, v0);
        store64(dst + 16, v1);
        store64(dst + 24, v2);
        return static_cast<std::size_t>(commandWriter.position() - dst);
    }

    // The packed header's variable-length frequency codes; returns their size in bytes.
    static std::size_t writeFrequencies(const std::array<std::uint16_t, frequencyCount>& frequencies,
                                        std::uint8_t* out) {
        std::uint8_t* start = out;
        std::uint64_t accum = 0;
        int bits = 0;
        for (const std::uint16_t f : frequencies) {
            std::uint32_t code;
            int length;
            if (f == 0) {
                code = 0, length = 2;
            } else if (f == 1) {
                code = 2, length = 2;
            } else if (f == 2) {
                code = 1, length = 3;
            } else if (f == 3) {
                code = 5, length = 3;
            } else if (f < 8) {
                code = ((f - 4u) << 3) | 3u, length = 5;
            } else if (f < 24) {
                code = ((f - 8u) << 4) | 7u, length = 8;
            } else {
                code = ((f - 24u) << 4) | 15u, length = 14;
            }
            accum |= std::uint64_t{code} << bits;
            bits += length;
            while (bits >= 8) {
                *out++ = static_cast<std::uint8_t>(accum);
                accum >>= 8;
                bits -= 8;
            }
        }
        if (bits > 0) *out++ = static_cast<std::uint8_t>(accum);
        return static_cast<std::size_t>(out - start);
    }

    std::span<const std::uint8_t> input_;
    std::span<std::uint8_t> out_;
    std::size_t written_ = 0;
    bool failed_ = false;
    int hashBits_ = maxHashBits;
    std::unique_ptr<Block> block_;
    std::unique_ptr<Bucket[]> table_;
    Bucket* buckets_ = nullptr;
    std::vector<std::uint8_t> scratch_;
};

}  // namespace

std::size_t encode(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
    return StreamEncoder(input, output).run();
}

}  // namespace tandrel::LZFSE
