// How fast one core names, seals and opens 1 MiB blobs, next to the primitives that
// bound it: incompressible content should cost about one HMAC-SHA256 plus one
// ChaCha20-Poly1305 pass over the body.

#include "crypto/BlobCipher.hpp"
#include "platform/crypto/ChaChaPoly.hpp"
#include "platform/crypto/HMACSHA256.hpp"
#include "platform/random/SecureRandom.hpp"

#include <benchmark/benchmark.h>

#include <string_view>
#include <vector>

namespace {

using tandrel::BlobCipher;
using tandrel::BlobType;

constexpr std::size_t kBlobBytes = 1 << 20;

// Built on the first call and shared by the benchmarks after that, so key setup isn't repeated in
// each iteration.
const BlobCipher& cipher() {
    static const BlobCipher value(
        tandrel::RepositoryKeys(
            tandrel::SymmetricKey(std::vector<std::uint8_t>(32, 7)),
            tandrel::RepositoryID::fromBytes(std::vector<std::uint8_t>(32, 9)).value()),
        BlobCipher::Sealing::nonceFromStoredBytes);
    return value;
}

// Random bytes leave compression nothing to gain, and they differ from run to run.
std::vector<std::uint8_t> incompressible() {
    return tandrel::SecureRandom::bytes(kBlobBytes);
}

// The generator starts from a fixed state, so each run gets the same compressible text. Its
// unsigned arithmetic wraps at 32 bits by design.
std::vector<std::uint8_t> text() {
    constexpr std::string_view words[] = {"backup ", "chunk ",    "repository ", "the ",
                                          "of ",     "snapshot ", "seal ",       "and ",
                                          "pack ",   "index ",    "\n"};
    std::vector<std::uint8_t> bytes;
    std::uint32_t state = 12345;
    while (bytes.size() < kBlobBytes) {
        state = state * 1103515245 + 12345;
        // The upper bits pick the word because the low bits of such a generator repeat after short
        // periods. The first step gives state 3554416254, whose upper half is 54236; modulo 11
        // that is 6, "seal ".
        const std::string_view word = words[(state >> 16) % std::size(words)];
        bytes.insert(bytes.end(), word.begin(), word.end());
    }
    // The last word may run past the end, and the cut makes the length match what countBytes
    // reports.
    bytes.resize(kBlobBytes);
    return bytes;
}

// Call it after the timed loop, when the iteration count is final. Each iteration is taken to
// handle exactly one blob of kBlobBytes, which turns the time into a throughput.
void countBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kBlobBytes));
}

void identity(benchmark::State& state) {
    const auto plaintext = incompressible();
    for (auto _ : state)
        benchmark::DoNotOptimize(cipher().identity(plaintext));
    countBytes(state);
}
BENCHMARK(identity);

// The content and its identity are made before the loop, so neither generating the input nor the
// separate identity call is timed.
void seal(benchmark::State& state, std::vector<std::uint8_t> (*content)()) {
    const auto plaintext = content();
    const auto id = cipher().identity(plaintext);
    for (auto _ : state)
        benchmark::DoNotOptimize(cipher().seal(plaintext, id, BlobType::data));
    countBytes(state);
}
// The first name after the function is the label in the report, the second the generator passed as
// content.
BENCHMARK_CAPTURE(seal, incompressible, incompressible);
BENCHMARK_CAPTURE(seal, text, text);

// Into one buffer kept across calls, as the repository's sealing threads do.
void sealReusing(benchmark::State& state, std::vector<std::uint8_t> (*content)()) {
    const auto plaintext = content();
    const auto id = cipher().identity(plaintext);
    std::vector<std::uint8_t> sealed;
    for (auto _ : state) {
        // Clearing a vector keeps its capacity, so later iterations can reuse the memory the first
        // one obtained.
        sealed.clear();
        benchmark::DoNotOptimize(cipher().seal(plaintext, id, BlobType::data, sealed));
    }
    countBytes(state);
}
BENCHMARK_CAPTURE(sealReusing, incompressible, incompressible);
BENCHMARK_CAPTURE(sealReusing, text, text);

void open(benchmark::State& state, std::vector<std::uint8_t> (*content)()) {
    const auto plaintext = content();
    const auto id = cipher().identity(plaintext);
    // Sealed once outside the loop; each iteration then opens the same bytes with the identity and
    // type they were sealed under.
    const auto sealed = cipher().seal(plaintext, id, BlobType::data);
    for (auto _ : state)
        benchmark::DoNotOptimize(cipher().open(sealed, id, BlobType::data));
    countBytes(state);
}
BENCHMARK_CAPTURE(open, incompressible, incompressible);
BENCHMARK_CAPTURE(open, text, text);

// The primitives alone, for comparison.
void hmacSHA256(benchmark::State& state) {
    const auto message = incompressible();
    const tandrel::SymmetricKey key(std::vector<std::uint8_t>(32, 1));
    for (auto _ : state)
        benchmark::DoNotOptimize(tandrel::HMACSHA256::authenticationCode(message, key));
    countBytes(state);
}
BENCHMARK(hmacSHA256);

void chaChaPoly(benchmark::State& state) {
    const auto message = incompressible();
    const tandrel::SymmetricKey key(std::vector<std::uint8_t>(32, 1));
    const std::vector<std::uint8_t> nonce(12, 2);
    // Allocated once with room for the body and the tag, so the loop measures the cipher without
    // an allocation for its output.
    std::vector<std::uint8_t> output(message.size() + tandrel::ChaChaPoly::tagSize);
    for (auto _ : state) {
        tandrel::ChaChaPoly::seal(message, key, nonce, {}, output);
        benchmark::DoNotOptimize(output.data());
    }
    countBytes(state);
}
BENCHMARK(chaChaPoly);

}  // namespace

BENCHMARK_MAIN();
