// Throughput of our LZFSE codec on one core: 64 MiB of text (the 2 MiB reference text
// 32 times over), of random bytes and of zeros, each encoded and decoded. Reports
// bytes per second of plaintext and the compressed size as a fraction of the input.

#include "platform/compression/LZFSE.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t inputSize = std::size_t{64} << 20;

Bytes text() {
    std::ifstream file(
        std::string(TANDREL_SOURCE_DIR) + "/platform/tests/fixtures/lzfse/text-2MiB.bin",
        std::ios::binary);
    const Bytes piece((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (piece.empty()) throw std::runtime_error("text-2MiB.bin is missing");
    Bytes bytes;
    bytes.reserve(inputSize);
    while (bytes.size() < inputSize)
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    bytes.resize(inputSize);
    return bytes;
}

Bytes random() {
    Bytes bytes(inputSize);
    std::uint64_t state = 0x243F6A8885A308D3ULL;
    for (std::size_t at = 0; at < bytes.size(); at += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(bytes.data() + at, &state, 8);
    }
    return bytes;
}

Bytes zeros() {
    return Bytes(inputSize, 0);
}

const Bytes& input(int kind) {
    static const Bytes inputs[] = {text(), random(), zeros()};
    return inputs[kind];
}

// Room for streams that do not shrink, so every input is coded in full.
Bytes encoded(const Bytes& plain) {
    Bytes stream(plain.size() + plain.size() / 8 + 4096);
    stream.resize(tandrel::LZFSE::encode(plain, stream));
    return stream;
}

void encode(benchmark::State& state) {
    const Bytes& plain = input(static_cast<int>(state.range(0)));
    Bytes stream(plain.size() + plain.size() / 8 + 4096);
    std::size_t size = 0;
    for (auto _ : state) {
        size = tandrel::LZFSE::encode(plain, stream);
        benchmark::DoNotOptimize(size);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
    state.counters["ratio"] = static_cast<double>(size) / static_cast<double>(plain.size());
}

void decode(benchmark::State& state) {
    const Bytes& plain = input(static_cast<int>(state.range(0)));
    const Bytes stream = encoded(plain);
    Bytes out(plain.size());
    for (auto _ : state) {
        const bool ok = tandrel::LZFSE::decode(stream, out);
        if (!ok) state.SkipWithError("stream did not decode");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
    state.counters["ratio"] =
        static_cast<double>(stream.size()) / static_cast<double>(plain.size());
}

// 0: text, 1: random, 2: zeros.
BENCHMARK(encode)->ArgName("text|random|zeros")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(decode)->ArgName("text|random|zeros")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
