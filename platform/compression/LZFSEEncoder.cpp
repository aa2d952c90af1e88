#include "platform/compression/FiniteStateEntropy.hpp"
#include "platform/compression/LZFSE.hpp"
#include "platform/compression/LZFSEFormat.hpp"
#include "platform/compression/LZVN.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace tandrel::LZFSE {

namespace {

using namespace lzfse;

// Inputs below this size go into one block of whichever kind is smallest; larger ones
// into LZFSE blocks.
constexpr std::size_t smallestLZFSEInput = 4096;

// Match finder: a table of buckets, each holding the latest positions whose next few
// bytes share a hash, with the first four bytes at each position, so that a candidate
// that cannot match is passed over without reading the input there; fewer buckets for
// small inputs so that clearing them stays cheap. Large inputs get 2^15 buckets (and
// twice as many in the long table below): 768 KiB in all, which a core's second-level
// cache holds. Twice that encodes text and binaries a tenth or more slower, most of all
// while other work shares the cache, for about a percent of size on binaries.
constexpr int maxHashBits = 15;
constexpr int minHashBits = 10;
// How the table is searched and filled. Large inputs take one position per bucket
// under a hash of five bytes, plus one per bucket of a second, larger table under a
// hash of eight bytes: of the many places a short string was seen, that one tends to
// start the longest match, and it finds what the first table has forgotten. Both
// index every second position inside a match. This comes within a percent or so of
// four positions per bucket at well under their cost. Small inputs have fewer repeats
// to find, so they search four positions by four bytes and index every position.
// A match shorter than `goodMatch` is put off by one byte when the next position
// starts a longer one. Where there is a long table, that look one byte further asks
// only it: the match there has to beat one already found, and such matches are far
// more often named by eight-byte keys than by five-byte ones. That saves one of four
// table probes per match; looking further for matches up to 32 bytes rather than 20
// more than wins back the little size it costs.
struct Search {
    int ways;
    int hashedBytes;
    int indexStep;
    bool longTable;
    std::uint32_t goodMatch;
    // Buckets are 2^hashBits, the long table twice as many; fixed per instance of the
    // search, so that hashing shifts by a constant.
    int hashBits = 0;
};
constexpr Search fastSearch{1, 5, 2, true, 32};
constexpr Search thoroughSearch{4, 4, 1, false, 20};
constexpr int longHashedBytes = 8;
constexpr Search withHashBits(Search search, int bits) {
    search.hashBits = bits;
    return search;
}
// Inputs from this size on take the fast search.
constexpr std::size_t fastSearchInput = 65536;

constexpr std::uint32_t minMatch = 4;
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
// Least size of an LZFSE block: its fixed header, the shortest code of every frequency
// and the command stream's lead.
constexpr std::size_t smallestLZFSEBlock = packedHeaderFixedSize + frequencyCount * 2 / 8 + 8;

// Length of the common prefix of a and b, b's side ending at `end`.
inline std::uint32_t commonLength(const std::uint8_t* a, const std::uint8_t* b,
                                  const std::uint8_t* end) {
    const std::uint8_t* start = b;
    while (end - b >= 8) {
        const std::uint64_t diff = load64(a) ^ load64(b);
        if (diff != 0) {
            b += __builtin_ctzll(diff) >> 3;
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

// Equal leading bytes of two words from their difference, 0 to 8. Without a branch:
// the bit count of a zero difference is otherwise tested apart.
inline std::uint32_t equalBytes(std::uint64_t difference) {
    const auto bits =
        static_cast<std::uint32_t>(__builtin_ctzll(difference | (std::uint64_t{1} << 63)));
    return (bits >> 3) + static_cast<std::uint32_t>(difference == 0);
}

struct Match {
    std::uint32_t length = 0;
    std::uint32_t distance = 0;
};

// The buckets of one position in the table and in the long table.
struct Slots {
    std::int32_t* bucket = nullptr;
    std::int32_t* longSlot = nullptr;
};

// Room past the literals for copies a word at a time.
constexpr std::size_t literalSlack = 32;

// The triples and literals of one block in the making, and its coding tables.
struct Block {
    std::array<std::uint8_t, literalsPerBlock + literalSlack> literals;
    std::array<std::uint16_t, matchesPerBlock> l;
    std::array<std::uint16_t, matchesPerBlock> m;
    std::array<std::uint32_t, matchesPerBlock> d;
    std::array<std::uint8_t, matchesPerBlock> lCode;
    std::array<std::uint8_t, matchesPerBlock> mCode;
    std::array<std::uint8_t, matchesPerBlock> dCode;
    std::uint32_t literalCount = 0;
    std::uint32_t matchCount = 0;
    std::uint32_t rawBytes = 0;
    std::uint32_t previousDistance = 0;
    std::array<std::uint32_t, lSymbols> lCounts{};
    std::array<std::uint32_t, mSymbols> mCounts{};
    std::array<std::uint32_t, dSymbols> dCounts{};

    std::array<std::uint16_t, frequencyCount> frequencies;
    std::array<EncoderEntry, literalSymbols> literalCodes;
    std::array<EncoderEntry, lSymbols> lCodes;
    std::array<EncoderEntry, mSymbols> mCodes;
    std::array<EncoderEntry, dSymbols> dCodes;
};

// Everything a call needs, allocated once: the block, the match finder's buckets, and
// room to encode the last blocks when the output has little left.
class Workspace {
public:
    // Nothing is cleared here: the block starts empty and the table is filled per segment.
    // Each slot holds a position and the four bytes found there.
    explicit Workspace(std::size_t slots)
        : memory_(take(blockBytes + slots * slotBytes + worstBlock)),
          block_(new (memory_.bytes.get()) Block),
          table_(reinterpret_cast<std::int32_t*>(memory_.bytes.get() + blockBytes)),
          scratch_(memory_.bytes.get() + blockBytes + slots * slotBytes) {}
    ~Workspace() {
        // Block is trivially destructible: its memory is simply kept for the next call.
        if (memory_.size >= kept().size) kept() = std::move(memory_);
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    Block& block() { return *block_; }
    std::int32_t* table() { return table_; }
    std::uint8_t* scratch() { return scratch_; }

private:
    struct Memory {
        std::unique_ptr<std::uint8_t[]> bytes;
        std::size_t size = 0;
    };
    // The memory of the thread's largest workspace so far, kept for its next call: fresh
    // memory per call cost a page fault for each page of the match table, as much as a
    // short input's whole encoding. At most about a megabyte a thread.
    static Memory& kept() {
        thread_local Memory memory;
        return memory;
    }
    static Memory take(std::size_t bytes) {
        if (kept().size >= bytes) return std::exchange(kept(), Memory{});
        return {std::make_unique_for_overwrite<std::uint8_t[]>(bytes), bytes};
    }

    static constexpr std::size_t slotBytes = 2 * sizeof(std::int32_t);
    static constexpr std::size_t blockBytes = (sizeof(Block) + 63) & ~std::size_t{63};
    static_assert(alignof(Block) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    static_assert(std::is_trivially_destructible_v<Block>);
    Memory memory_;
    Block* block_;
    std::int32_t* table_;
    std::uint8_t* scratch_;
};

// Symbols of every literal and match length a triple can carry.
constexpr auto lSymbolOf = [] {
    std::array<std::uint8_t, maxL + 1> symbols{};
    for (std::uint32_t v = 0; v <= maxL; ++v)
        symbols[v] = lSymbol(v);
    return symbols;
}();
constexpr auto mSymbolOf = [] {
    std::array<std::uint8_t, maxM + 1> symbols{};
    for (std::uint32_t v = 0; v <= maxM; ++v)
        symbols[v] = mSymbol(v);
    return symbols;
}();

// Byte counts over four tables in turn, so that runs of one byte do not wait on the
// same counter; `count` is a multiple of 4.
void countLiterals(const std::uint8_t* literals, std::uint32_t count,
                   std::array<std::uint32_t, literalSymbols>& counts) {
    std::array<std::array<std::uint32_t, literalSymbols>, 4> partial{};
    for (std::uint32_t i = 0; i < count; i += 4) {
        const std::uint32_t word = load32(literals + i);
        ++partial[0][word & 0xFF];
        ++partial[1][(word >> 8) & 0xFF];
        ++partial[2][(word >> 16) & 0xFF];
        ++partial[3][word >> 24];
    }
    for (int s = 0; s < literalSymbols; ++s) {
        counts[static_cast<std::size_t>(s)] =
            partial[0][static_cast<std::size_t>(s)] + partial[1][static_cast<std::size_t>(s)] +
            partial[2][static_cast<std::size_t>(s)] + partial[3][static_cast<std::size_t>(s)];
    }
}

class StreamEncoder {
public:
    StreamEncoder(std::span<const std::uint8_t> input, std::span<std::uint8_t> output)
        : input_(input), out_(output) {}

    std::size_t run() {
        if (input_.empty()) return finish();
        if (input_.size() < smallestLZFSEInput) return smallStream();
        lzfseBlocks();
        return finish();
    }

private:
    // The input as LZFSE blocks, written from `written_` on (or `failed_` when they do not
    // fit).
    void lzfseBlocks() {
        const int hashBits = std::clamp(static_cast<int>(std::bit_width(input_.size())) - 3,
                                        minHashBits, maxHashBits);
        const int longBits = hashBits + 1;
        const bool fast = input_.size() >= fastSearchInput;
        const Search& search = fast ? fastSearch : thoroughSearch;
        const std::size_t slots =
            (std::size_t{1} << hashBits) * static_cast<std::size_t>(search.ways) +
            (search.longTable ? std::size_t{1} << longBits : 0);
        Workspace workspace(slots);
        workspace_ = &workspace;
        block_ = &workspace.block();
        table_ = workspace.table();
        longTable_ = table_ + (std::size_t{2} << hashBits) * static_cast<std::size_t>(search.ways);
        for (std::size_t offset = 0; offset < input_.size() && !failed_; offset += segmentSize) {
            const auto segment =
                input_.subspan(offset, std::min(segmentSize, input_.size() - offset));
            std::fill_n(table_, 2 * slots, emptyPosition);
            parseSegmentWith(fast, hashBits, segment);
        }
        flushBlock();
    }

    std::size_t room() const { return out_.size() - written_; }

    // Inputs from fastSearchInput on have 14 or 15 hash bits, smaller ones 10 to 13.
    void parseSegmentWith(bool fast, int hashBits, std::span<const std::uint8_t> segment) {
        static_assert(std::bit_width(fastSearchInput) - 3 == 14 && minHashBits == 10 &&
                      maxHashBits == 15);
        if (fast) {
            if (hashBits == 15) return parseSegment<withHashBits(fastSearch, 15)>(segment);
            return parseSegment<withHashBits(fastSearch, 14)>(segment);
        }
        switch (hashBits) {
            case 10:
                return parseSegment<withHashBits(thoroughSearch, 10)>(segment);
            case 11:
                return parseSegment<withHashBits(thoroughSearch, 11)>(segment);
            case 12:
                return parseSegment<withHashBits(thoroughSearch, 12)>(segment);
            default:
                return parseSegment<withHashBits(thoroughSearch, 13)>(segment);
        }
    }

    // A short input goes into whichever of a raw, an LZVN and an LZFSE block is smallest,
    // the simpler on a tie: the raw block for the shortest inputs and those that do not
    // shrink, else the LZVN block, or the LZFSE block where its entropy coding pays for
    // its header (text and sources from a kilobyte or two on).
    std::size_t smallStream() {
        const std::size_t n = input_.size();
        const std::size_t rawBlock = 8 + n;
        // Only an LZVN block smaller than the raw one (12 bytes of header) is of use.
        std::array<std::uint8_t, smallestLZFSEInput> payload;
        const std::size_t lzvnPayload =
            n <= 5 ? 0 : lzvn::encode(input_, std::span(payload).first(n - 5));
        const std::size_t best = lzvnPayload != 0 ? 12 + lzvnPayload : rawBlock;
        if (best > smallestLZFSEBlock) {
            // Tried in place, in room that takes only a smaller stream.
            const std::span<std::uint8_t> whole = out_;
            out_ = out_.first(std::min(out_.size(), best - 1 + 4));
            lzfseBlocks();
            if (!failed_ && room() >= 4) return finish();
            out_ = whole;
            written_ = 0;
            failed_ = false;
        }
        if (out_.size() < best + 4) return 0;
        if (lzvnPayload == 0) {
            store32(out_.data(), magicRaw);
            store32(out_.data() + 4, static_cast<std::uint32_t>(n));
            std::memcpy(out_.data() + 8, input_.data(), n);
        } else {
            store32(out_.data(), magicLZVN);
            store32(out_.data() + 4, static_cast<std::uint32_t>(n));
            store32(out_.data() + 8, static_cast<std::uint32_t>(lzvnPayload));
            std::memcpy(out_.data() + 12, payload.data(), lzvnPayload);
        }
        written_ = best;
        return finish();
    }

    std::size_t finish() {
        if (failed_ || room() < 4) return 0;
        store32(out_.data() + written_, magicEnd);
        return written_ + 4;
    }

    // Greedy parse with one step of lazy matching: a match is put off by one byte when
    // the next position starts a longer one.
    template <Search S>
    void parseSegment(std::span<const std::uint8_t> segment) {
        const std::uint8_t* src = segment.data();
        const std::uint8_t* end = src + segment.size();
        segmentEnd_ = end;
        const auto size = static_cast<std::int32_t>(segment.size());
        // Leave room for the word-wide reads of the match finder.
        const std::int32_t last = size - 16;
        std::int32_t i = 0;
        std::int32_t pending = 0;
        std::uint32_t previous = 0;  // distance of the last match
        // The buckets of position i; each search finds those of the position after
        // it, so that a key is hashed once where the search goes on byte by byte.
        Slots slots = slotsOf<S>(src);
        while (i < last) {
            Slots following;
            Match match = find<S>(src, end, i, previous, slots, following);
            if (match.length < minMatch) {
                // Step faster through data that does not match.
                const std::int32_t step = 1 + ((i - pending) >> 7);
                i += step;
                if (step == 1) {
                    slots = following;
                } else if (i < last) {
                    slots = slotsOf<S>(src + i);
                }
                continue;
            }
            std::int32_t indexed = i + 1;  // positions below this are in the table
            if (match.length < S.goodMatch && i + 1 < last) {
                Slots unused;
                const Match next = find<S, true>(src, end, i + 1, previous, following, unused);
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
            const std::int32_t matchEnd = i + static_cast<std::int32_t>(match.length);
            // The next search starts at the match's end: fetch its buckets while the
            // match is written out and indexed.
            if (matchEnd < last) {
                slots = slotsOf<S>(src + matchEnd);
                prefetch<S>(slots);
            }
            addCommand(src + pending, static_cast<std::uint32_t>(i - pending), match.length,
                       match.distance);
            if (failed_) return;
            previous = match.distance;
            const std::int32_t indexEnd =
                std::min({matchEnd, last, i + static_cast<std::int32_t>(indexedMatchPrefix)});
            for (std::int32_t k = std::max(indexed, i + 1); k < indexEnd; k += S.indexStep) {
                index<S>(src, k);
            }
            // The last position of a match often starts the next one.
            if (S.indexStep > 1 && matchEnd - 1 < last && matchEnd - 1 >= indexed) {
                index<S>(src, matchEnd - 1);
            }
            i = matchEnd;
            pending = i;
        }
        addCommand(src + pending, static_cast<std::uint32_t>(size - pending), 0, 0);
    }

    // The longest of the match at the previous distance and those the tables name
    // (only the long table when `lookahead`); records position i. Needs 16 readable
    // bytes at i.
    // `slots` are the buckets of position i; `following` receives those of i + 1.
    template <Search S, bool lookahead = false>
    Match find(const std::uint8_t* src, const std::uint8_t* end, std::int32_t i,
               std::uint32_t previous, const Slots& slots, Slots& following) {
        const std::uint8_t* here = src + i;
        const std::uint64_t word = load64(here);
        std::int32_t* bucket = slots.bucket;
        // The next byte is searched next when this one starts no match or a short one;
        // after a look one byte ahead, the search goes on at the end of a match.
        if constexpr (!lookahead) {
            following = slotsOf<S>(here + 1);
            prefetch<S>(following);
        }
        Match best;
        if (previous - 1 < static_cast<std::uint32_t>(i) &&
            load32(here - previous) == static_cast<std::uint32_t>(word)) {
            best = Match{matchLength(here - previous, here, word, end), previous};
        }
        const auto head = static_cast<std::uint32_t>(word);
        if (!(lookahead && S.longTable)) {
            for (int w = 0; w < S.ways; ++w)
                consider(bucket[w], bucket[S.ways + w], i, here, word, end, best);
        }
        remember<S>(bucket, i, head);
        if constexpr (S.longTable) {
            std::int32_t* slot = slots.longSlot;
            consider(slot[0], slot[1], i, here, word, end, best);
            remember<Search{1, longHashedBytes, 1, false, 0}>(slot, i, head);
        }
        if (best.length < minMatch) best.length = 0;
        return best;
    }

    // Takes the match at a remembered position when it is longer than `best`.
    static void consider(std::int32_t position, std::int32_t headThere, std::int32_t i,
                         const std::uint8_t* here, std::uint64_t word, const std::uint8_t* end,
                         Match& best) {
        const auto distance = static_cast<std::uint32_t>(i - position);
        if (static_cast<std::uint32_t>(headThere) != static_cast<std::uint32_t>(word) ||
            distance - 1 >= maxD || distance == best.distance)
            return;
        const std::uint32_t length = matchLength(here - distance, here, word, end);
        if (length > best.length) best = Match{length, distance};
    }

    template <Search S>
    Slots slotsOf(const std::uint8_t* p) const {
        if constexpr (S.longTable) return Slots{bucketOf<S>(p), longSlotOf<S>(p)};
        return Slots{bucketOf<S>(p), nullptr};
    }

    // Brings buckets into the cache ahead of their use.
    template <Search S>
    static void prefetch(const Slots& slots) {
        __builtin_prefetch(slots.bucket, 1);
        if constexpr (S.longTable) __builtin_prefetch(slots.longSlot, 1);
    }

    // Records position k in the tables without searching them.
    template <Search S>
    void index(const std::uint8_t* src, std::int32_t k) {
        const std::uint32_t head = load32(src + k);
        remember<S>(bucketOf<S>(src + k), k, head);
        if constexpr (S.longTable) {
            remember<Search{1, longHashedBytes, 1, false, 0}>(longSlotOf<S>(src + k), k, head);
        }
    }

    template <Search S>
    std::int32_t* longSlotOf(const std::uint8_t* p) const {
        const std::uint64_t key = load64(p);
        return longTable_ +
               2 * static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> (63 - S.hashBits));
    }

    template <Search S>
    std::int32_t* bucketOf(const std::uint8_t* p) const {
        const std::uint64_t key = load64(p) << (64 - 8 * S.hashedBytes);
        return table_ +
               static_cast<std::size_t>((key * 0xCF1BBCDCB7A56463ULL) >> (64 - S.hashBits)) * 2 *
                   S.ways;
    }

    // The newest position goes first; the oldest drops out. A bucket holds its
    // positions, then the four bytes at each.
    template <Search S>
    static void remember(std::int32_t* bucket, std::int32_t i, std::uint32_t head) {
        for (int w = S.ways - 1; w > 0; --w) {
            bucket[w] = bucket[w - 1];
            bucket[S.ways + w] = bucket[S.ways + w - 1];
        }
        bucket[0] = i;
        bucket[S.ways] = static_cast<std::int32_t>(head);
    }

    // Length of the match of `here` (whose first word is `word`) at `from`, or less
    // than minMatch when there is none. Needs 16 readable bytes at `here`; the first
    // 16 are compared without a branch, as most matches end within them.
    static std::uint32_t matchLength(const std::uint8_t* from, const std::uint8_t* here,
                                     std::uint64_t word, const std::uint8_t* end) {
        const std::uint32_t first = equalBytes(load64(from) ^ word);
        const std::uint32_t second = equalBytes(load64(from + 8) ^ load64(here + 8));
        const std::uint32_t length =
            first + (second & (0u - static_cast<std::uint32_t>(first == 8)));
        if (length < 16) return length;
        return 16 + commonLength(from + 16, here + 16, end);
    }

    // Literals then a match, cut into the format's (L, M, D) triples.
    [[gnu::always_inline]] void addCommand(const std::uint8_t* literals, std::uint32_t count,
                                           std::uint32_t length, std::uint32_t distance) {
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

    [[gnu::always_inline]] void addTriple(const std::uint8_t* literals, std::uint32_t l,
                                          std::uint32_t m, std::uint32_t distance) {
        Block& b = *block_;
        if (b.matchCount == matchesPerBlock || b.literalCount + l > literalsPerBlock) {
            flushBlock();
            // Out of room: the block stays full, and nothing more goes into it.
            if (failed_) return;
        }
        std::uint8_t* to = b.literals.data() + b.literalCount;
        if (l > 0) {
            if (l <= 16 && segmentEnd_ - literals >= 16) {
                std::memcpy(to, literals, 16);
            } else {
                std::memcpy(to, literals, l);
            }
        }
        b.literalCount += l;
        // 0 repeats the block's previous distance. A block starts without one, and
        // decoders refuse a 0 there even in a triple without a match, so such a triple
        // names distance 1 instead.
        std::uint32_t d = 0;
        if (m == 0) distance = b.previousDistance != 0 ? b.previousDistance : 1;
        if (distance != b.previousDistance) {
            d = distance;
            b.previousDistance = distance;
        }
        const std::uint8_t ls = lSymbolOf[l];
        const std::uint8_t ms = mSymbolOf[m];
        const std::uint8_t ds = dSymbol(d);
        ++b.lCounts[ls];
        ++b.mCounts[ms];
        ++b.dCounts[ds];
        b.lCode[b.matchCount] = ls;
        b.mCode[b.matchCount] = ms;
        b.dCode[b.matchCount] = ds;
        b.l[b.matchCount] = static_cast<std::uint16_t>(l);
        b.m[b.matchCount] = static_cast<std::uint16_t>(m);
        b.d[b.matchCount] = d;
        ++b.matchCount;
        b.rawBytes += l + m;
    }

    void flushBlock() {
        Block& b = *block_;
        if (b.matchCount == 0 || failed_) return;
        const bool direct = room() >= worstBlock;
        std::uint8_t* dst = direct ? out_.data() + written_ : workspace_->scratch();
        const std::size_t size = encodeBlockFor(b, dst);
        if (!direct) {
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
        b.lCounts.fill(0);
        b.mCounts.fill(0);
        b.dCounts.fill(0);
    }

    // The entropy coder shifts and masks by amounts known only at run time; processors
    // with BMI2 do each in one instruction, which saves an eighth of its instructions.
    static std::size_t encodeBlockFor(Block& b, std::uint8_t* dst) {
#if defined(__x86_64__) && defined(__GNUC__)
        static const bool bmi2 = __builtin_cpu_supports("bmi2");
        if (bmi2) return encodeBlockBMI2(b, dst);
#endif
        return encodeBlock(b, dst);
    }

#if defined(__x86_64__) && defined(__GNUC__)
    [[gnu::target("bmi,bmi2")]] static std::size_t encodeBlockBMI2(Block& b, std::uint8_t* dst) {
        return encodeBlock(b, dst);
    }
#endif

    [[gnu::always_inline]] static std::size_t encodeBlock(Block& b, std::uint8_t* dst) {
        while (b.literalCount % 4 != 0)
            b.literals[b.literalCount++] = 0;

        std::array<std::uint32_t, literalSymbols> literalCounts{};
        countLiterals(b.literals.data(), b.literalCount, literalCounts);
        auto freq = std::span<std::uint16_t>(b.frequencies);
        const auto lFreq = freq.subspan(0, lSymbols);
        const auto mFreq = freq.subspan(lSymbols, mSymbols);
        const auto dFreq = freq.subspan(lSymbols + mSymbols, dSymbols);
        const auto literalFreq = freq.subspan(lSymbols + mSymbols + dSymbols, literalSymbols);
        normalizeFrequencies(b.lCounts, lStates, lFreq);
        normalizeFrequencies(b.mCounts, mStates, mFreq);
        normalizeFrequencies(b.dCounts, dStates, dFreq);
        normalizeFrequencies(literalCounts, literalStates, literalFreq);
        buildEncoderTable(lFreq, lStates, b.lCodes.data());
        buildEncoderTable(mFreq, mStates, b.mCodes.data());
        buildEncoderTable(dFreq, dStates, b.dCodes.data());
        buildEncoderTable(literalFreq, literalStates, b.literalCodes.data());

        const std::size_t headerSize =
            writeFrequencies(b.frequencies, dst + packedHeaderFixedSize) + packedHeaderFixedSize;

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
        const auto literalBytes =
            static_cast<std::uint64_t>(literalWriter.position() - literalStart);

        // Triples, last to first; each is read back as L, M, D.
        std::uint8_t* commandStart = literalWriter.position();
        std::memset(commandStart, 0, 8);
        BitWriter commandWriter(commandStart + 8);
        std::uint16_t lState = 0;
        std::uint16_t mState = 0;
        std::uint16_t dState = 0;
        for (std::uint32_t i = b.matchCount; i-- > 0;) {
            const std::uint8_t ds = b.dCode[i];
            const std::uint8_t ms = b.mCode[i];
            const std::uint8_t ls = b.lCode[i];
            commandWriter.encodeValue<dStates>(dState, b.dCodes[ds],
                                               b.d[i] - static_cast<std::uint32_t>(dBase[ds]),
                                               dExtraBits[ds]);
            commandWriter.encodeValue<mStates>(mState, b.mCodes[ms],
                                               b.m[i] - static_cast<std::uint32_t>(mBase[ms]),
                                               mExtraBits[ms]);
            commandWriter.encodeValue<lStates>(lState, b.lCodes[ls],
                                               b.l[i] - static_cast<std::uint32_t>(lBase[ls]),
                                               lExtraBits[ls]);
            commandWriter.flush();
        }
        const int commandBits = commandWriter.finish();
        const auto commandBytes =
            static_cast<std::uint64_t>(commandWriter.position() - commandStart);

        const std::uint64_t v0 = std::uint64_t{b.literalCount} | (literalBytes << 20) |
                                 (std::uint64_t{b.matchCount} << 40) |
                                 (static_cast<std::uint64_t>(literalBits + 7) << 60);
        const std::uint64_t v1 = std::uint64_t{state[0]} | (std::uint64_t{state[1]} << 10) |
                                 (std::uint64_t{state[2]} << 20) | (std::uint64_t{state[3]} << 30) |
                                 (commandBytes << 40) |
                                 (static_cast<std::uint64_t>(commandBits + 7) << 60);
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
    static std::size_t writeFrequencies(
        const std::array<std::uint16_t, frequencyCount>& frequencies, std::uint8_t* out) {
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
    Workspace* workspace_ = nullptr;
    Block* block_ = nullptr;
    std::int32_t* table_ = nullptr;
    std::int32_t* longTable_ = nullptr;
    const std::uint8_t* segmentEnd_ = nullptr;
};

}  // namespace

std::size_t encode(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
    return StreamEncoder(input, output).run();
}

}  // namespace tandrel::LZFSE
