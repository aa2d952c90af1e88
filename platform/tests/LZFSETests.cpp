#include "platform/compression/LZFSE.hpp"
#include "platform/compression/LZVN.hpp"
#include "platform/crypto/SHA256.hpp"
#include "platform/testing/BuildPaths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace tandrel::lZFSETests {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes readFixture(const std::string& name) {
    std::ifstream file(std::string(TANDREL_TEST_DATA_DIR) + "/tests/fixtures/lzfse/" + name,
                       std::ios::binary);
    EXPECT_TRUE(file.good()) << name;
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::uint32_t le32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint64_t le64(const Bytes& b, std::size_t at) {
    return le32(b, at) | (static_cast<std::uint64_t>(le32(b, at + 4)) << 32);
}

// Decodes `stream` into exactly `size` bytes, or nothing.
std::optional<Bytes> decode(const Bytes& stream, std::size_t size) {
    Bytes out(size);
    if (!LZFSE::decode(stream, out)) return std::nullopt;
    return out;
}

Bytes encode(const Bytes& input) {
    Bytes out(input.size() + input.size() / 2 + 1024);
    const std::size_t size = LZFSE::encode(input, out);
    EXPECT_NE(size, 0u);
    out.resize(size);
    return out;
}

struct BlockInfo {
    std::string magic;
    std::uint32_t literals = 0;
    std::uint32_t matches = 0;
};

// Walks the blocks of a stream our encoder wrote.
std::vector<BlockInfo> blocksOf(const Bytes& stream) {
    std::vector<BlockInfo> blocks;
    std::size_t at = 0;
    while (at + 4 <= stream.size()) {
        BlockInfo block;
        block.magic.assign(stream.begin() + static_cast<std::ptrdiff_t>(at),
                           stream.begin() + static_cast<std::ptrdiff_t>(at + 4));
        blocks.push_back(block);
        if (block.magic == "bvx$") break;
        if (block.magic == "bvxn") {
            at += 12 + le32(stream, at + 8);
        } else if (block.magic == "bvx-") {
            at += 8 + le32(stream, at + 4);
        } else if (block.magic == "bvx2") {
            const std::uint64_t v0 = le64(stream, at + 8);
            const std::uint64_t v1 = le64(stream, at + 16);
            const std::uint64_t v2 = le64(stream, at + 24);
            blocks.back().literals = static_cast<std::uint32_t>(v0 & 0xFFFFF);
            blocks.back().matches = static_cast<std::uint32_t>((v0 >> 40) & 0xFFFFF);
            at += (v2 & 0xFFFFFFFF) + ((v0 >> 20) & 0xFFFFF) + ((v1 >> 40) & 0xFFFFF);
        } else {
            ADD_FAILURE() << "unexpected block " << block.magic;
            break;
        }
    }
    return blocks;
}

enum class Kind { zeros, text, random, mixed };
constexpr Kind allKinds[] = {Kind::zeros, Kind::text, Kind::random, Kind::mixed};

// Under sanitizers the size sweep takes each size with one kind in turn instead of all
// four, to stay within a few seconds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sparseSweeps = true;
#else
constexpr bool sparseSweeps = false;
#endif

// A quick deterministic generator; the standard engines are slow in unoptimised builds.
struct SplitMix {
    std::uint64_t state;
    std::uint64_t operator()() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
};

void fillRandom(std::uint8_t* bytes, std::size_t size, SplitMix& random) {
    for (std::size_t at = 0; at < size; at += 8) {
        const std::uint64_t word = random();
        std::memcpy(bytes + at, &word, std::min<std::size_t>(8, size - at));
    }
}

Bytes makeInput(Kind kind, std::size_t size, std::uint32_t seed = 1) {
    Bytes bytes(size);
    SplitMix random{seed};
    static const std::string words[] = {"backup ",     "chunk ", "the ",   "snapshot ",
                                        "of ",         "a ",     "pack ",  "index\n",
                                        "repository ", "blob ",  "seal, ", "restore. "};
    switch (kind) {
        case Kind::zeros:
            break;
        case Kind::text: {
            std::size_t at = 0;
            while (at < size) {
                const std::string& word = words[random() % std::size(words)];
                const std::size_t count = std::min(word.size(), size - at);
                std::memcpy(bytes.data() + at, word.data(), count);
                at += count;
            }
            break;
        }
        case Kind::random:
            fillRandom(bytes.data(), size, random);
            break;
        case Kind::mixed:
            // Random, repeated and zero regions of 3000 bytes in turn.
            for (std::size_t at = 0; at < size; at += 3000) {
                const std::size_t count = std::min<std::size_t>(3000, size - at);
                const std::size_t region = (at / 3000) % 3;
                if (region == 0) fillRandom(bytes.data() + at, count, random);
                if (region == 1) {
                    for (std::size_t k = 0; k < count; ++k)
                        bytes[at + k] = static_cast<std::uint8_t>("mixed content "[k % 14]);
                }
            }
            break;
    }
    return bytes;
}

const char* const referenceNames[] = {
    "bytes-cycle-10000", "mixed-500000", "one-byte",          "random-3000", "random-70000",
    "seven-bytes",       "short-text",   "structured-300000", "text-1999",   "text-2MiB",
    "text-4095",         "text-4096",    "text-65536",        "zeros-1MiB"};

TEST(LZFSE, DecodesEveryReferenceStreamExactlyAndOnlyAtItsSize) {
    for (const std::string name : referenceNames) {
        SCOPED_TRACE(name);
        const Bytes expected = readFixture(name + ".bin");
        const Bytes stream = readFixture(name + ".lzfse");
        const auto decoded = decode(stream, expected.size());
        ASSERT_TRUE(decoded.has_value());
        EXPECT_TRUE(*decoded == expected);
        EXPECT_FALSE(decode(stream, expected.size() + 1).has_value());
        if (!expected.empty()) {
            EXPECT_FALSE(decode(stream, expected.size() - 1).has_value());
        }
    }
}

TEST(LZFSE, DeclaredSizeOfEveryStreamIsWhatItDecodesTo) {
    for (const std::string name : referenceNames) {
        SCOPED_TRACE(name);
        const std::size_t size = readFixture(name + ".bin").size();
        EXPECT_EQ(LZFSE::declaredSize(readFixture(name + ".lzfse")), size);
        EXPECT_EQ(LZFSE::declaredSize(readFixture(name + ".ours.lzfse")), size);
    }
    // Bytes after the end marker are ignored, as the decoder ignores them.
    EXPECT_EQ(LZFSE::declaredSize(Bytes{'b', 'v', 'x', '$', 1, 2}), 0u);
}

// The header words of an LZVN block claiming `rawSize` from `payload` bytes of
// payload, each a one-byte match of 15 at the previous distance.
Bytes lzvnBlockClaiming(std::uint32_t rawSize, std::uint32_t payload) {
    Bytes block{'b', 'v', 'x', 'n'};
    for (const std::uint32_t word : {rawSize, payload}) {
        for (int i = 0; i < 4; ++i)
            block.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    }
    block.insert(block.end(), payload, 0xFF);
    block.insert(block.end(), {'b', 'v', 'x', '$'});
    return block;
}

TEST(LZFSE, DeclaredSizeRefusesClaimsTheBytesCannotBear) {
    struct Case {
        const char* what;
        Bytes stream;
    };
    const Case cases[] = {
        {"nothing", Bytes{}},
        {"no end marker", Bytes{'b', 'v', 'x', '-', 1, 0, 0, 0, 42}},
        {"raw block past the input", Bytes{'b', 'v', 'x', '-', 2, 0, 0, 0, 42, 'b', 'v', 'x', '$'}},
        {"unknown magic", Bytes{'b', 'v', 'x', '3', 0, 0, 0, 0, 'b', 'v', 'x', '$'}},
        {"lzvn of 10 bytes claiming 256 MiB", lzvnBlockClaiming(256u << 20, 10)},
        {"lzvn claiming more than its largest matches give", lzvnBlockClaiming(1361, 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LZFSE::declaredSize(c.stream), std::nullopt);
    }
    EXPECT_EQ(LZFSE::declaredSize(lzvnBlockClaiming(1360, 10)), 1360u);
}

TEST(LZFSE, RoundTripsEverySizeUpTo8192) {
    for (const Kind kind : allKinds) {
        const Bytes source = makeInput(kind, 8192, 7);
        for (std::size_t size = 0; size <= 8192; ++size) {
            const bool nearSwitch = size >= 4090 && size <= 4100;
            if (sparseSweeps && !nearSwitch && size % 4 != static_cast<std::size_t>(kind)) continue;
            const Bytes input(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(size));
            const Bytes stream = encode(input);
            const auto decoded = decode(stream, size);
            ASSERT_TRUE(decoded.has_value())
                << "kind " << static_cast<int>(kind) << " size " << size;
            ASSERT_TRUE(*decoded == input) << "kind " << static_cast<int>(kind) << " size " << size;
            const std::string first = blocksOf(stream).front().magic;
            if (size == 0 || size >= 4096) {
                ASSERT_EQ(first, size == 0 ? "bvx$" : "bvx2") << size;
                continue;
            }
            // The smallest of a raw, an LZVN and an LZFSE block: never more than the
            // input and a raw block's 12 bytes, nor than the LZVN block.
            ASSERT_LE(stream.size(), size + 12) << size;
            if (stream.size() == size + 12) {
                ASSERT_EQ(first, "bvx-") << size;
            } else {
                ASSERT_TRUE(first == "bvxn" || first == "bvx2") << size;
            }
            Bytes payload(size + 64);
            const std::size_t lzvnPayload = lzvn::encode(input, payload);
            ASSERT_NE(lzvnPayload, 0u);
            ASSERT_LE(stream.size(), 12 + lzvnPayload + 4) << size;
            if (kind == Kind::random) {
                ASSERT_EQ(first, "bvx-") << size;
            }
        }
    }
}

TEST(LZFSE, RoundTripsLargeInputsAcrossSeveralBlocksWithinTheBlockLimits) {
    for (const std::size_t mebibytes : {1, 4, 16}) {
        for (const Kind kind : allKinds) {
            SCOPED_TRACE(std::to_string(mebibytes) + " MiB of kind " +
                         std::to_string(static_cast<int>(kind)));
            const Bytes input = makeInput(kind, mebibytes << 20, 3);
            const Bytes stream = encode(input);
            const auto decoded = decode(stream, input.size());
            ASSERT_TRUE(decoded.has_value());
            ASSERT_TRUE(*decoded == input);
            std::uint64_t literals = 0, matches = 0;
            const auto blocks = blocksOf(stream);
            for (const auto& block : blocks) {
                EXPECT_LE(block.literals, 40000u);
                EXPECT_EQ(block.literals % 4, 0u);
                EXPECT_LE(block.matches, 10000u);
                literals += block.literals;
                matches += block.matches;
            }
            if (literals > 40000 || matches > 10000) {
                EXPECT_GT(blocks.size(), 2u);
            }
        }
    }
}

TEST(LZFSE, OurStreamsForTheReferenceInputsAreStableAndDecode) {
    for (const std::string name : referenceNames) {
        SCOPED_TRACE(name);
        const Bytes input = readFixture(name + ".bin");
        const Bytes stream = encode(input);
        EXPECT_TRUE(stream == readFixture(name + ".ours.lzfse")) << "our encoder's output changed";
        const auto decoded = decode(stream, input.size());
        ASSERT_TRUE(decoded.has_value());
        EXPECT_TRUE(*decoded == input);
        EXPECT_TRUE(encode(input) == stream);
        const Bytes reference = readFixture(name + ".lzfse");
        // From 64 KiB on, no larger than a hundredth over the other encoder's stream.
        if (input.size() >= 65536) {
            EXPECT_LE(static_cast<double>(stream.size()),
                      1.01 * static_cast<double>(reference.size()));
        }
    }
}

// Our stream of each shared input against the other encoder's: at most a hundredth
// larger, the inputs under 4096 bytes included (where that encoder writes an LZVN block
// and ours the smallest of a raw, an LZVN and an LZFSE block).
TEST(LZFSE, StreamsAreWithinAHundredthOfTheReferenceSizes) {
    for (const std::string name : referenceNames) {
        const Bytes input = readFixture(name + ".bin");
        const double ours = static_cast<double>(encode(input).size());
        const double reference = static_cast<double>(readFixture(name + ".lzfse").size());
        EXPECT_LE(ours, 1.01 * reference)
            << name << ": " << ours << " bytes, " << ours / reference << " of the reference";
    }
}

// 100 random bytes, then runs of 100 fresh random bytes, each followed by a copy of 20
// bytes from the run before. The first triple carries 200 literals and every later one
// 100, so the first block fills to exactly the 40000 literals a block may hold.
Bytes hundredLiteralRuns(std::size_t runs) {
    SplitMix random{17};
    Bytes bytes(100);
    fillRandom(bytes.data(), bytes.size(), random);
    std::size_t source = 0;          // what this run's copy repeats
    std::size_t previousSource = 0;  // what the run before repeated
    for (std::size_t run = 0; run < runs; ++run) {
        const std::size_t start = bytes.size();
        std::uint8_t fresh[100];
        fillRandom(fresh, sizeof fresh, random);
        // Neither end of a copy may extend its match by chance.
        if (run > 0) fresh[0] = static_cast<std::uint8_t>(bytes[previousSource + 20] ^ 0x55);
        if (source > 0) fresh[99] = static_cast<std::uint8_t>(bytes[source - 1] ^ 0x55);
        bytes.insert(bytes.end(), std::begin(fresh), std::end(fresh));
        for (std::size_t k = 0; k < 20; ++k)
            bytes.push_back(bytes[source + k]);
        previousSource = source;
        source = start;
    }
    return bytes;
}

// Text with islands of 2000 random bytes every 30000 bytes.
Bytes textWithRandomIslands(std::size_t size) {
    Bytes bytes = makeInput(Kind::text, size, 21);
    SplitMix random{22};
    for (std::size_t at = 10000; at + 2000 <= size; at += 30000)
        fillRandom(bytes.data() + at, 2000, random);
    return bytes;
}

// The first `size` bytes of the files under `folder`, in sorted path order.
Bytes concatenatedFiles(const std::string& folder, std::size_t size) {
    std::vector<std::filesystem::path> paths;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file(error)) paths.push_back(it->path());
    }
    std::sort(paths.begin(), paths.end());
    Bytes bytes;
    for (const auto& path : paths) {
        if (bytes.size() >= size) break;
        std::ifstream file(path, std::ios::binary);
        bytes.insert(bytes.end(), std::istreambuf_iterator<char>(file),
                     std::istreambuf_iterator<char>());
    }
    bytes.resize(std::min(bytes.size(), size));
    return bytes;
}

Bytes prefixOfFile(const std::string& path, std::size_t size) {
    std::ifstream file(path, std::ios::binary);
    Bytes bytes(size);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    return bytes;
}

// Inputs whose streams other decoders once refused: blocks opening with a run of
// literals and no match, blocks of only such runs, and the kinds of data they came
// from. Our decoder refuses what those decoders refuse, so a round trip shows the
// stream is one they read.
TEST(LZFSE, RoundTripsTheShapesOtherDecodersOnceRefused) {
    struct Case {
        const char* what;
        Bytes input;
    };
    const Case cases[] = {
        {"random, 4096 bytes", makeInput(Kind::random, 4096, 31)},
        {"random, 70000 bytes", makeInput(Kind::random, 70000, 32)},
        {"random, 64 MiB", makeInput(Kind::random, std::size_t{64} << 20, 33)},
        {"text with random islands, 2 MiB", textWithRandomIslands(std::size_t{2} << 20)},
        {"C headers, 2 MiB", concatenatedFiles("/usr/include", std::size_t{2} << 20)},
        {"this program, 8 MiB", prefixOfFile("/proc/self/exe", std::size_t{8} << 20)},
        {"a block of 40000 literals", hundredLiteralRuns(450)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GE(c.input.size(), 4096u);
        const Bytes stream = encode(c.input);
        const auto decoded = decode(stream, c.input.size());
        ASSERT_TRUE(decoded.has_value());
        EXPECT_TRUE(*decoded == c.input);
    }
    // The largest block our encoder writes is one the decoder takes.
    const auto blocks = blocksOf(encode(cases[6].input));
    ASSERT_GE(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].literals, 40000u);
}

// Rewrites the `.ours.lzfse` fixtures after a deliberate change of the encoder's output:
// --gtest_also_run_disabled_tests --gtest_filter=LZFSE.DISABLED_WriteOurStreams
TEST(LZFSE, DISABLED_WriteOurStreams) {
    for (const std::string name : referenceNames) {
        const Bytes stream = encode(readFixture(name + ".bin"));
        std::ofstream file(
            std::string(TANDREL_TEST_DATA_DIR) + "/tests/fixtures/lzfse/" + name + ".ours.lzfse",
            std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(stream.data()),
                   static_cast<std::streamsize>(stream.size()));
        EXPECT_TRUE(file.good()) << name;
    }
}

// Inputs of a random shape: each is built from pieces of one kind, chosen and sized by
// the seed, so that matches, literals and repeats of the previous distance meet in
// ever other orders.
Bytes randomShape(std::size_t size, SplitMix& random) {
    Bytes bytes;
    bytes.reserve(size);
    const std::uint64_t style = random() % 5;
    while (bytes.size() < size) {
        const std::size_t room = size - bytes.size();
        // One draw per variable: the order of two draws in one expression is unspecified.
        const bool shortPiece = random() % 2 != 0;
        const std::uint64_t draw = random();
        const std::size_t count = std::min<std::size_t>(room, 1 + draw % (shortPiece ? 64 : 4000));
        const std::uint64_t piece = style == 4 ? random() % 4 : style;
        switch (piece) {
            case 0:  // near-incompressible: random bytes, now and then a short copy
                for (std::size_t k = 0; k < count; ++k) {
                    if (bytes.size() > 100 && random() % 64 == 0) {
                        const std::size_t from = bytes.size() - 1 - random() % 100;
                        bytes.push_back(bytes[from]);
                    } else {
                        bytes.push_back(static_cast<std::uint8_t>(random()));
                    }
                }
                break;
            case 1:  // runs of one byte
                bytes.insert(bytes.end(), count, static_cast<std::uint8_t>(random() % 3));
                break;
            case 2: {  // a short pattern repeated, with rare changes
                std::uint8_t pattern[16];
                const std::size_t period = 1 + random() % 16;
                for (auto& b : pattern)
                    b = static_cast<std::uint8_t>(random());
                for (std::size_t k = 0; k < count; ++k) {
                    bytes.push_back(random() % 200 == 0 ? static_cast<std::uint8_t>(random())
                                                        : pattern[k % period]);
                }
                break;
            }
            case 3:  // a copy of earlier input, near or far
                if (bytes.empty()) {
                    bytes.push_back(0);
                    break;
                }
                for (std::size_t k = 0, from = random() % bytes.size(); k < count; ++k)
                    bytes.push_back(bytes[from + k]);
                break;
        }
    }
    return bytes;
}

// Prose of a fixed vocabulary of made-up words, as in the larger logs users back up:
// many short matches at every distance, the encoder's heaviest case per byte.
Bytes prose(std::size_t size, std::uint64_t seed) {
    SplitMix random{seed};
    std::vector<std::string> vocabulary(4000);
    for (auto& word : vocabulary) {
        const std::size_t length = 2 + random() % 8;
        for (std::size_t k = 0; k < length; ++k)
            word.push_back(static_cast<char>('a' + random() % 16));
    }
    Bytes bytes;
    bytes.reserve(size + 16);
    while (bytes.size() < size) {
        const std::string& word = vocabulary[random() % vocabulary.size()];
        bytes.insert(bytes.end(), word.begin(), word.end());
        bytes.push_back(random() % 13 == 0 ? '\n' : ' ');
    }
    bytes.resize(size);
    return bytes;
}

std::string hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (const std::uint8_t b : bytes) {
        text.push_back("0123456789abcdef"[b >> 4]);
        text.push_back("0123456789abcdef"[b & 15]);
    }
    return text;
}

// The exact streams we write, pinned by size and digest over inputs of every kind and
// of sizes around each limit the encoder knows (the switch to LZFSE blocks, the faster
// search, the sampling size, chunk sizes and beyond): work on the encoder's speed must
// leave every byte as it was. Each input is also encoded into room of exactly its
// stream's size, where the last blocks go through the encoder's own scratch space.
TEST(LZFSE, WritesTheSameStreamsAsBefore) {
    struct Case {
        const char* name;
        std::function<Bytes()> input;
        std::size_t size;
        const char* digest;
    };
    const std::vector<Case> cases = {
        {"empty", [] { return Bytes(); }, 4,
         "7796dd8e9925a824fae68d0be46f7c9b6778fecf5203acf6e27eb7caa7f2d575"},
        {"one byte", [] { return Bytes{0x5a}; }, 13,
         "96025ec313d6bf6b7c0b4892d70b2fc8b03482e866c37a1720140c049acbb547"},
        {"text 4095", [] { return makeInput(Kind::text, 4095, 11); }, 987,
         "2f41af09c685c8db1df7a1dd7700dbc6e52c1b9fb7a65b5c8f7f2ab5c3b4d896"},
        {"text 4096", [] { return makeInput(Kind::text, 4096, 11); }, 987,
         "dc48db58b22e1512ad4a8271a67c00753cdba66a5e13bd245d08603d05b96ba1"},
        {"prose 65535", [] { return prose(65535, 1); }, 29345,
         "c226744e0f9e22a4f6c64fa4bb390bff57874f76bdc5a712539f2e40675ea9b7"},
        {"prose 65536", [] { return prose(65536, 1); }, 28145,
         "fb2fcafb3ac7393742bbe2e0ebf77af429198aa56df952bb05e0827311d67794"},
        {"random 65536", [] { return makeInput(Kind::random, 65536, 2); }, 66303,
         "cf3909ce5bd728c5d9e12cce63b3e4753ba70db9afe38c4079f9b24fa48f33a5"},
        {"mixed 262144", [] { return makeInput(Kind::mixed, 262144, 3); }, 89520,
         "f7a17a4518b2a8db11b9ecba1b12f09a76c199878ac2cef05ba235ffcbb1018b"},
        {"prose 1 MiB", [] { return prose(std::size_t{1} << 20, 2); }, 397369,
         "4658f2ec200e8d154e77dad36c4ae558d2b784f93db1f3bc0729c92aad9d366a"},
        {"prose 4 MiB", [] { return prose(std::size_t{4} << 20, 3); }, 1568690,
         "e5e3a5ed6bbe4df4f3dd74816f75f0481b3e20b52818d8dac2ad7965f33a05d1"},
        {"prose 9 MiB + 7", [] { return prose((std::size_t{9} << 20) + 7, 4); }, 3543687,
         "25510c9182706655f1bb516a7d8711b2cf56e22b45e13a94ba3674bf21f56048"},
        {"text 1 MiB + 1", [] { return makeInput(Kind::text, (std::size_t{1} << 20) + 1, 5); },
         167733, "a5a8182c0f7a1c007271cf875f2a4683d9f63a01e5fccc782955eeb751131b3a"},
        {"zeros 2 MiB", [] { return Bytes(std::size_t{2} << 20, 0); }, 1367,
         "b62f344340f7f9718afd68c2db93830aa50222e629447b428025b656a165688b"},
        {"random 1 MiB", [] { return makeInput(Kind::random, std::size_t{1} << 20, 6); }, 1059019,
         "f291b7f075b86bdf72715cea8953643bedebc8d627388a4b7f68c777507db217"},
        {"shapes 700000",
         [] {
             SplitMix random{7};
             return randomShape(700000, random);
         },
         22067, "650b1b5a3c3e0d2341571f77b39a47c96f8fc76ac0ef422ec66166379f1cbb5f"},
        {"shapes 3 MiB",
         [] {
             SplitMix random{8};
             return randomShape(std::size_t{3} << 20, random);
         },
         98046, "091da952f77be3eddf3ed183c70ca545800812f50d9fd1c744d50c600fd95e29"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes input = c.input();
        const Bytes stream = encode(input);
        EXPECT_EQ(stream.size(), c.size);
        EXPECT_EQ(hex(SHA256::hash(stream)), c.digest);
        Bytes exact(stream.size());
        EXPECT_EQ(LZFSE::encode(input, exact), stream.size());
        EXPECT_TRUE(exact == stream);
        const auto decoded = decode(stream, input.size());
        ASSERT_TRUE(decoded.has_value());
        EXPECT_TRUE(*decoded == input);
    }
}

TEST(LZFSE, RoundTripsRandomShapesIntoExactlySizedOutput) {
    // Sizes around the LZVN switch, the block limits and the change of search depth,
    // then random ones.
    std::vector<std::size_t> sizes = {1,     15,    16,    17,    4095,  4096,  4097,  4111,  39999,
                                      40000, 40001, 65535, 65536, 65537, 80000, 80004, 300000};
    SplitMix random{99};
    while (sizes.size() < 60)
        sizes.push_back(4096 + random() % 150000);
    for (std::size_t n = 0; n < sizes.size(); ++n) {
        const Bytes input = randomShape(sizes[n], random);
        SCOPED_TRACE("case " + std::to_string(n) + ", " + std::to_string(input.size()) + " bytes");
        const Bytes stream = encode(input);
        const auto decoded = decode(stream, input.size());
        ASSERT_TRUE(decoded.has_value());
        ASSERT_TRUE(*decoded == input);
        // The stream fits exactly the room it needs, and not one byte less.
        Bytes exact(stream.size());
        ASSERT_EQ(LZFSE::encode(input, exact), stream.size());
        EXPECT_TRUE(exact == stream);
        Bytes tooSmall(stream.size() - 1);
        EXPECT_EQ(LZFSE::encode(input, tooSmall), 0u);
    }
}

TEST(LZFSE, ReachesBackTheLongestDistanceAndNoFurther) {
    // 1000 random bytes, zeros, then the same 1000 bytes again at a chosen distance.
    const Bytes pattern = makeInput(Kind::random, 1000, 4);
    auto withRepeatAt = [&](std::size_t distance) {
        Bytes input(distance + pattern.size(), 0);
        std::copy(pattern.begin(), pattern.end(), input.begin());
        std::copy(pattern.begin(), pattern.end(),
                  input.begin() + static_cast<std::ptrdiff_t>(distance));
        return input;
    };
    const Bytes farthest = withRepeatAt(262139);
    const Bytes tooFar = withRepeatAt(262140);
    const Bytes reached = encode(farthest);
    const Bytes missed = encode(tooFar);
    EXPECT_LT(reached.size() + 800, missed.size());
    EXPECT_TRUE(decode(reached, farthest.size()) == farthest);
    EXPECT_TRUE(decode(missed, tooFar.size()) == tooFar);
}

TEST(LZFSE, WritesOnlyWhenTheWholeStreamFits) {
    for (const std::size_t size : {std::size_t{2000}, std::size_t{100000}}) {
        SCOPED_TRACE(size);
        const Bytes text = makeInput(Kind::text, size);
        const Bytes stream = encode(text);
        Bytes exact(stream.size());
        EXPECT_EQ(LZFSE::encode(text, exact), stream.size());
        EXPECT_TRUE(exact == stream);
        Bytes tooSmall(stream.size() - 1);
        EXPECT_EQ(LZFSE::encode(text, tooSmall), 0u);

        const Bytes random = makeInput(Kind::random, size);
        Bytes sameSize(size);
        EXPECT_EQ(LZFSE::encode(random, sameSize), 0u);
    }
    Bytes none;
    EXPECT_EQ(LZFSE::encode({}, none), 0u);
    Bytes room(4);
    ASSERT_EQ(LZFSE::encode({}, room), 4u);
    EXPECT_TRUE(room == Bytes({'b', 'v', 'x', '$'}));
}

TEST(LZFSE, RefusesOutputThatRunsOutMidStreamWithoutWritingPastIt) {
    // Each output is allocated at exactly its size, so that a write past it is caught.
    const Bytes inputs[] = {makeInput(Kind::random, 1 << 20, 5), makeInput(Kind::mixed, 600000, 6),
                            makeInput(Kind::text, 300000, 7)};
    for (const Bytes& input : inputs) {
        const std::size_t needed = encode(input).size();
        for (const std::size_t size : {std::size_t{0}, std::size_t{16}, std::size_t{5000},
                                       needed / 4, needed / 2, needed - 1}) {
            SCOPED_TRACE(std::to_string(input.size()) + " bytes into " + std::to_string(size));
            Bytes output(size);
            EXPECT_EQ(LZFSE::encode(input, output), 0u);
        }
    }
}

// Rewrites the first block of a stream of ours from the packed header into the plain
// one (fixed fields and raw 16-bit frequencies).
Bytes withPlainHeader(const Bytes& stream) {
    const std::uint64_t v0 = le64(stream, 8), v1 = le64(stream, 16), v2 = le64(stream, 24);
    const std::size_t headerSize = v2 & 0xFFFFFFFF;
    // Frequencies through the decoder's own view: decode the packed code again.
    std::vector<std::uint16_t> frequencies;
    std::uint64_t accum = 0;
    int bits = 0;
    std::size_t at = 32;
    for (int i = 0; i < 360; ++i) {
        while (bits <= 48 && at < headerSize) {
            accum |= static_cast<std::uint64_t>(stream[at++]) << bits;
            bits += 8;
        }
        int length;
        std::uint16_t value;
        const auto low = accum & 31;
        if ((low & 3) == 0) {
            value = 0, length = 2;
        } else if ((low & 3) == 2) {
            value = 1, length = 2;
        } else if ((low & 7) == 1) {
            value = 2, length = 3;
        } else if ((low & 7) == 5) {
            value = 3, length = 3;
        } else if ((low & 7) == 3) {
            value = static_cast<std::uint16_t>(4 + ((accum >> 3) & 3)), length = 5;
        } else if ((low & 15) == 7) {
            value = static_cast<std::uint16_t>(8 + ((accum >> 4) & 15)), length = 8;
        } else {
            value = static_cast<std::uint16_t>(24 + ((accum >> 4) & 0x3FF)), length = 14;
        }
        frequencies.push_back(value);
        accum >>= length;
        bits -= length;
    }
    Bytes plain(772, 0);
    auto put32 = [&](std::size_t offset, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            plain[offset + static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(value >> (8 * i));
    };
    auto put16 = [&](std::size_t offset, std::uint64_t value) {
        plain[offset] = static_cast<std::uint8_t>(value);
        plain[offset + 1] = static_cast<std::uint8_t>(value >> 8);
    };
    const auto field = [](std::uint64_t word, int shift, int width) {
        return static_cast<std::uint32_t>((word >> shift) & ((std::uint64_t{1} << width) - 1));
    };
    const std::uint32_t literalPayload = field(v0, 20, 20), lmdPayload = field(v1, 40, 20);
    put32(0, 0x31787662);
    put32(4, le32(stream, 4));
    put32(8, literalPayload + lmdPayload);
    put32(12, field(v0, 0, 20));
    put32(16, field(v0, 40, 20));
    put32(20, literalPayload);
    put32(24, lmdPayload);
    put32(28, static_cast<std::uint32_t>(static_cast<std::int32_t>(field(v0, 60, 3)) - 7));
    for (int i = 0; i < 4; ++i)
        put16(32 + 2 * static_cast<std::size_t>(i), field(v1, 10 * i, 10));
    put32(40, static_cast<std::uint32_t>(static_cast<std::int32_t>(field(v1, 60, 3)) - 7));
    put16(44, field(v2, 32, 10));
    put16(46, field(v2, 42, 10));
    put16(48, field(v2, 52, 10));
    for (std::size_t i = 0; i < frequencies.size(); ++i)
        put16(50 + 2 * i, frequencies[i]);
    plain.insert(plain.end(), stream.begin() + static_cast<std::ptrdiff_t>(headerSize),
                 stream.end());
    return plain;
}

TEST(LZFSE, DecodesPlainFrequencyHeadersAndChecksTheirFields) {
    const Bytes input = makeInput(Kind::text, 20000);
    const Bytes plain = withPlainHeader(encode(input));
    ASSERT_EQ(blocksOf(encode(input)).size(), 2u);  // one block, then the end
    const auto decoded = decode(plain, input.size());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(*decoded == input);

    struct Fault {
        const char* what;
        std::size_t offset;
        std::uint16_t value;
    };
    const Fault faults[] = {
        {"literal state past its table", 32, 1024},
        {"L state past its table", 44, 64},
        {"D state past its table", 48, 256},
        {"L frequencies over their state count", 50, 65},
        {"literal frequencies over their state count", 50 + 2 * 104, 1025},
        {"more literals than a block holds", 12, 40004},
        {"more matches than a block holds", 16, 10001},
        {"final bits out of range", 28, 1},
        {"literal payload past the input", 22, 0x10},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.what);
        Bytes bad = plain;
        bad[fault.offset] = static_cast<std::uint8_t>(fault.value);
        bad[fault.offset + 1] = static_cast<std::uint8_t>(fault.value >> 8);
        EXPECT_FALSE(decode(bad, input.size()).has_value());
    }
}

// One (literal length, match length, distance) triple of a block; distance 0 repeats
// the previous one.
struct Triple {
    std::uint32_t l = 0;
    std::uint32_t m = 0;
    std::uint32_t d = 0;
};

// A block written by hand with the plain header. Each table gives one symbol all its
// states, so decoding needs no state bits and the command payload holds only each
// value's extra bits: all triples of a block must share their three symbols. Its
// literals are `literals` times the letter 'a'.
struct HandBlock {
    std::uint32_t rawBytes = 0;
    std::uint32_t literals = 0;
    std::vector<Triple> triples;
    std::uint16_t literalFrequency = 1024;  // of 'a', out of 1024 states
    std::uint16_t lFrequency = 64;          // of the L symbol, out of 64 states
};

// The symbol of `value` and its extra bits, from the widths of each symbol's range.
struct ValueCode {
    std::uint16_t symbol = 0;
    int bits = 0;
    std::uint32_t extra = 0;
};
ValueCode valueCode(std::uint32_t value, const std::vector<int>& extraBits) {
    std::uint32_t base = 0;
    for (std::size_t s = 0; s < extraBits.size(); ++s) {
        const std::uint32_t next = base + (1u << extraBits[s]);
        if (value < next) return {static_cast<std::uint16_t>(s), extraBits[s], value - base};
        base = next;
    }
    ADD_FAILURE() << "no symbol for " << value;
    return {};
}

Bytes handStream(const std::vector<HandBlock>& blocks) {
    const std::vector<int> lBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
    const std::vector<int> mBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 5, 8, 11};
    std::vector<int> dBits;
    for (int s = 0; s < 64; ++s)
        dBits.push_back(s / 4);
    Bytes stream;
    auto put = [&](std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            stream.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    for (const HandBlock& block : blocks) {
        // Extra bits in reading order; written last first, so the first read comes last.
        std::vector<ValueCode> codes;
        for (const Triple& t : block.triples) {
            codes.push_back(valueCode(t.l, lBits));
            codes.push_back(valueCode(t.m, mBits));
            codes.push_back(valueCode(t.d, dBits));
        }
        for (std::size_t k = 3; k < codes.size(); ++k)
            EXPECT_EQ(codes[k].symbol, codes[k % 3].symbol) << "triples of one block differ";
        Bytes bits;
        std::uint64_t accum = 0;
        int pending = 0, total = 0;
        for (auto code = codes.rbegin(); code != codes.rend(); ++code) {
            accum |= std::uint64_t{code->extra} << pending;
            pending += code->bits;
            total += code->bits;
            for (; pending >= 8; pending -= 8, accum >>= 8)
                bits.push_back(static_cast<std::uint8_t>(accum));
        }
        if (pending > 0) bits.push_back(static_cast<std::uint8_t>(accum));
        const auto finalBits = static_cast<std::int32_t>(total - 8 * static_cast<int>(bits.size()));
        const std::uint64_t commandBytes = 8 + bits.size();

        put(0x31787662, 4);  // "bvx1"
        put(block.rawBytes, 4);
        put(commandBytes, 4);  // literal payload (none: its symbol needs no bits) + commands
        put(block.literals, 4);
        put(block.triples.size(), 4);
        put(0, 4);
        put(commandBytes, 4);
        put(0, 4);  // literal final bits
        put(0, 8);  // literal states
        put(static_cast<std::uint32_t>(finalBits), 4);
        put(0, 6);  // L, M and D states
        std::vector<std::uint16_t> frequencies(360, 0);
        if (!block.triples.empty()) {
            frequencies[codes[0].symbol] = block.lFrequency;
            frequencies[20 + codes[1].symbol] = 64;
            frequencies[40 + codes[2].symbol] = 256;
        }
        if (block.literals > 0) frequencies[104 + 'a'] = block.literalFrequency;
        for (const std::uint16_t f : frequencies)
            put(f, 2);
        put(0, 2);
        put(0, 8);  // the command stream's lead
        stream.insert(stream.end(), bits.begin(), bits.end());
    }
    put(0x24787662, 4);  // "bvx$"
    return stream;
}

// A block of `count` literals in runs of up to 315, the most one triple carries.
HandBlock mostLiterals(std::uint32_t count) {
    HandBlock block{count, count, {}};
    for (std::uint32_t left = count; left > 0; left -= std::min<std::uint32_t>(left, 315))
        block.triples.push_back({std::min<std::uint32_t>(left, 315), 0, 1});
    return block;
}

TEST(LZFSE, RefusesMalformedBlocks) {
    auto stream = [](std::initializer_list<std::uint8_t> bytes) { return Bytes(bytes); };
    struct Case {
        const char* what;
        Bytes stream;
        std::size_t size;
        bool decodes;
    };
    const Case cases[] = {
        {"end marker only", stream({'b', 'v', 'x', '$'}), 0, true},
        {"nothing", Bytes{}, 0, false},
        {"no end marker", stream({'b', 'v', 'x', '-', 1, 0, 0, 0, 42}), 1, false},
        {"raw block", stream({'b', 'v', 'x', '-', 1, 0, 0, 0, 42, 'b', 'v', 'x', '$'}), 1, true},
        {"raw block past the input",
         stream({'b', 'v', 'x', '-', 2, 0, 0, 0, 42, 'b', 'v', 'x', '$'}), 2, false},
        {"unknown magic", stream({'b', 'v', 'x', '3', 0, 0, 0, 0, 'b', 'v', 'x', '$'}), 0, false},
        // LZVN: two literals, then a match of 3 at distance 1.
        {"lzvn match without a distance",
         stream({'b', 'v',  'x',  'n', 5, 0, 0, 0, 12, 0, 0,   0,   0xE2, 'a',
                 'b', 0xF3, 0x06, 0,   0, 0, 0, 0, 0,  0, 'b', 'v', 'x',  '$'}),
         5, false},
        {"lzvn distance",
         stream({'b',  'v',  'x',  'n', 5, 0, 0, 0, 13, 0, 0,   0,   0xE2, 'a', 'b',
                 0x00, 0x01, 0x06, 0,   0, 0, 0, 0, 0,  0, 'b', 'v', 'x',  '$'}),
         5, true},
        {"lzvn distance past the output",
         stream({'b',  'v',  'x',  'n', 5, 0, 0, 0, 13, 0, 0,   0,   0xE2, 'a', 'b',
                 0x00, 0x03, 0x06, 0,   0, 0, 0, 0, 0,  0, 'b', 'v', 'x',  '$'}),
         5, false},
        {"lzvn zero distance",
         stream({'b',  'v',  'x',  'n', 5, 0, 0, 0, 13, 0, 0,   0,   0xE2, 'a', 'b',
                 0x00, 0x00, 0x06, 0,   0, 0, 0, 0, 0,  0, 'b', 'v', 'x',  '$'}),
         5, false},
        {"lzvn undefined opcode",
         stream({'b', 'v',  'x',  'n', 2, 0, 0, 0, 12, 0, 0,   0,   0xE2, 'a',
                 'b', 0x1E, 0x06, 0,   0, 0, 0, 0, 0,  0, 'b', 'v', 'x',  '$'}),
         2, false},
        {"lzvn short end", stream({'b',  'v', 'x', 'n',  2, 0, 0, 0,   7,   0,   0,  0,
                                   0xE2, 'a', 'b', 0x06, 0, 0, 0, 'b', 'v', 'x', '$'}),
         2, false},
        {"lzvn more than declared",
         stream({'b', 'v',  'x', 'n', 1, 0, 0, 0, 11, 0,   0,   0,   0xE2, 'a',
                 'b', 0x06, 0,   0,   0, 0, 0, 0, 0,  'b', 'v', 'x', '$'}),
         2, false},
        {"lzvn payload past the input",
         stream({'b', 'v',  'x', 'n', 2, 0, 0, 0, 40, 0,   0,   0,   0xE2, 'a',
                 'b', 0x06, 0,   0,   0, 0, 0, 0, 0,  'b', 'v', 'x', '$'}),
         2, false},
        {"lzvn literals", stream({'b', 'v',  'x', 'n', 2, 0, 0, 0, 11, 0,   0,   0,   0xE2, 'a',
                                  'b', 0x06, 0,   0,   0, 0, 0, 0, 0,  'b', 'v', 'x', '$'}),
         2, true},
        {"lzvn byte after the end's padding",
         stream({'b', 'v',  'x', 'n', 2, 0, 0, 0, 12, 0, 0,   0,   0xE2, 'a',
                 'b', 0x06, 0,   0,   0, 0, 0, 0, 0,  0, 'b', 'v', 'x',  '$'}),
         2, false},
        {"lzvn block of no bytes", stream({'b',  'v', 'x', 'n', 0, 0, 0, 0, 8,   0,   0,   0,
                                           0x06, 0,   0,   0,   0, 0, 0, 0, 'b', 'v', 'x', '$'}),
         0, false},
        // LZFSE blocks of the letter 'a'.
        {"lzfse literals with distance 1", handStream({{4, 4, {{4, 0, 1}}}}), 4, true},
        {"lzfse literals repeating a distance the block lacks", handStream({{4, 4, {{4, 0, 0}}}}),
         4, false},
        {"lzfse match at a distance of the block before",
         handStream({{4, 4, {{4, 0, 1}}}, {4, 0, {{0, 4, 1}}}}), 8, true},
        {"lzfse match repeating the block before's distance",
         handStream({{4, 4, {{4, 0, 1}}}, {4, 0, {{0, 4, 0}}}}), 8, false},
        {"lzfse match reaching back to the start", handStream({{8, 4, {{4, 4, 4}}}}), 8, true},
        {"lzfse match reaching before the start", handStream({{8, 4, {{4, 4, 5}}}}), 8, false},
        {"lzfse match before any output", handStream({{4, 0, {{0, 4, 1}}}}), 4, false},
        {"lzfse block short of its size, made up by the next",
         handStream({{8, 4, {{4, 0, 1}}}, {4, 4, {{4, 0, 1}}}}), 8, false},
        {"lzfse two blocks of their size", handStream({{4, 4, {{4, 0, 1}}}, {4, 4, {{4, 0, 1}}}}),
         8, true},
        {"lzfse literal frequencies short of the state count",
         handStream({{4, 4, {{4, 0, 1}}, 1023}}), 4, false},
        {"lzfse L frequencies short of the state count",
         handStream({{4, 4, {{4, 0, 1}}, 1024, 63}}), 4, false},
        {"lzfse block of the most literals", handStream({mostLiterals(40000)}), 40000, true},
        {"lzfse block of more literals", handStream({mostLiterals(40004)}), 40004, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decode(c.stream, c.size).has_value(), c.decodes);
    }
}

TEST(LZFSE, MutatedStreamsAreDecodedOrRefusedWithinBounds) {
    std::vector<std::pair<Bytes, std::size_t>> seeds;
    for (const std::string name : {"text-4096", "short-text", "random-3000", "bytes-cycle-10000"}) {
        seeds.emplace_back(readFixture(name + ".lzfse"), readFixture(name + ".bin").size());
    }
    for (const std::size_t size : {std::size_t{1500}, std::size_t{6000}, std::size_t{50000}}) {
        const Bytes input = makeInput(Kind::mixed, size, 11);
        seeds.emplace_back(encode(input), size);
    }
    std::mt19937 random(2024);
    std::size_t decoded = 0;
    for (int round = 0; round < 12000; ++round) {
        const auto& [seed, seedSize] = seeds[static_cast<std::size_t>(round) % seeds.size()];
        Bytes stream = seed;
        std::size_t size = seedSize;
        const int mutations = 1 + static_cast<int>(random() % 4);
        for (int k = 0; k < mutations; ++k) {
            switch (random() % 5) {
                case 0:
                case 1:  // flip a bit, mostly near the headers
                {
                    const std::size_t span =
                        random() % 2 ? std::min<std::size_t>(stream.size(), 200) : stream.size();
                    const std::size_t at = random();
                    const std::uint32_t bit = random() % 8;
                    if (span > 0) stream[at % span] ^= static_cast<std::uint8_t>(1u << bit);
                    break;
                }
                case 2:  // truncate
                    stream.resize(random() % (stream.size() + 1));
                    break;
                case 3: {  // another declared size
                    const std::size_t changed = size + (random() % 9) - 4;
                    size = changed > 1000000 ? 0 : changed;
                    break;
                }
                case 4: {  // a random byte
                    const std::size_t at = random();
                    const auto value = static_cast<std::uint8_t>(random());
                    if (!stream.empty()) stream[at % stream.size()] = value;
                    break;
                }
            }
        }
        if (decode(stream, size)) ++decoded;
    }
    // Some mutations keep a stream valid (a flipped literal), most are refused.
    EXPECT_GT(decoded, 0u);
}

}  // namespace
}  // namespace tandrel::lZFSETests
