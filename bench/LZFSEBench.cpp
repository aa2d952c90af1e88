// Our LZFSE codec on one core. First a table of compressed sizes per kind of data,
// each set against the stream of an independent, widely used encoder (its streams of
// the shared inputs are in the test fixtures; for C headers and binaries its ratio on
// this machine's image is given); then encode and decode throughput in bytes of
// plaintext per second on 64 MiB of text (the 2 MiB reference text 32 times over), of
// random bytes and of zeros, and on 16 MiB of C headers and of binaries; last, encode
// throughput in 1 MiB calls, the size of the chunks a backup compresses, on prose of
// made-up words (as in large logs), on the reference text and on random bytes; and
// encode throughput on short files (C headers of 1 to 4 KiB) one call each.

#include "platform/compression/LZFSE.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t largeInput = std::size_t{64} << 20;
constexpr std::size_t systemInput = std::size_t{16} << 20;

Bytes readFile(const std::string& path, std::size_t limit = SIZE_MAX) {
    std::ifstream file(path, std::ios::binary);
    Bytes bytes;
    std::istreambuf_iterator<char> it(file), end;
    for (; it != end && bytes.size() < limit; ++it)
        bytes.push_back(static_cast<std::uint8_t>(*it));
    return bytes;
}

std::string fixture(const std::string& name) {
    return std::string(TANDREL_SOURCE_DIR) + "/platform/tests/fixtures/lzfse/" + name;
}

Bytes repeatedToSize(const Bytes& piece, std::size_t size) {
    if (piece.empty()) throw std::runtime_error("a benchmark input is missing");
    Bytes bytes;
    bytes.reserve(size);
    while (bytes.size() < size)
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    bytes.resize(size);
    return bytes;
}

void fillRandom(std::uint8_t* bytes, std::size_t size, std::uint64_t& state) {
    for (std::size_t at = 0; at < size; at += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(bytes + at, &state, std::min<std::size_t>(8, size - at));
    }
}

Bytes random(std::size_t size) {
    Bytes bytes(size);
    std::uint64_t state = 0x243F6A8885A308D3ULL;
    fillRandom(bytes.data(), bytes.size(), state);
    return bytes;
}

// Text with islands of 2000 random bytes every 30000 bytes.
Bytes textWithRandomIslands(std::size_t size) {
    Bytes bytes = repeatedToSize(readFile(fixture("text-2MiB.bin")), size);
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    for (std::size_t at = 10000; at + 2000 <= size; at += 30000)
        fillRandom(bytes.data() + at, 2000, state);
    return bytes;
}

// Prose of 4000 made-up words of 2 to 9 letters: short matches at every distance.
Bytes prose(std::size_t size) {
    std::uint64_t state = 0x5851F42D4C957F2DULL;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    std::vector<std::string> words(4000);
    for (auto& word : words) {
        const std::size_t length = 2 + next() % 8;
        for (std::size_t k = 0; k < length; ++k)
            word.push_back(static_cast<char>('a' + next() % 26));
    }
    Bytes bytes;
    bytes.reserve(size + 16);
    while (bytes.size() < size) {
        const std::string& word = words[next() % words.size()];
        bytes.insert(bytes.end(), word.begin(), word.end());
        bytes.push_back(' ');
    }
    bytes.resize(size);
    return bytes;
}

// The files under /usr/include in sorted path order.
Bytes headers(std::size_t size) {
    std::vector<std::string> paths;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it("/usr/include", error), end;
         !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error)) paths.push_back(it->path().string());
    }
    std::sort(paths.begin(), paths.end());
    Bytes bytes;
    for (const auto& path : paths) {
        if (bytes.size() >= size) break;
        const Bytes file = readFile(path, size - bytes.size());
        bytes.insert(bytes.end(), file.begin(), file.end());
    }
    return bytes;
}

// /usr/bin/cmake followed by /usr/bin/ctest.
Bytes binaries(std::size_t size) {
    Bytes bytes = readFile("/usr/bin/cmake", size);
    const Bytes more = readFile("/usr/bin/ctest", size - bytes.size());
    bytes.insert(bytes.end(), more.begin(), more.end());
    return bytes;
}

// Room for streams that do not shrink, so every input is coded in full.
Bytes encoded(const Bytes& plain) {
    Bytes stream(plain.size() + plain.size() / 8 + 4096);
    stream.resize(tandrel::LZFSE::encode(plain, stream));
    return stream;
}

struct Kind {
    const char* name;
    Bytes input;
    std::optional<double> referenceSize;  // bytes of the other encoder's stream
};

// Sizes per kind of data, against the other encoder's stream, from 64 KiB on.
void printSizeTable() {
    std::vector<Kind> kinds;
    for (const char* name : {"text-65536", "random-70000", "structured-300000", "mixed-500000",
                             "zeros-1MiB", "text-2MiB"}) {
        const Bytes reference = readFile(fixture(std::string(name) + ".lzfse"));
        kinds.push_back(
            {name, readFile(fixture(std::string(name) + ".bin")), double(reference.size())});
    }
    // Reference ratios of these two on this machine's image.
    Bytes headerBytes = headers(systemInput), binaryBytes = binaries(systemInput);
    const double headerReference = 0.138 * double(headerBytes.size());
    const double binaryReference = 0.419 * double(binaryBytes.size());
    kinds.push_back({"C headers, 16 MiB", std::move(headerBytes), headerReference});
    kinds.push_back({"binaries, 16 MiB", std::move(binaryBytes), binaryReference});
    kinds.push_back({"text with random islands, 4 MiB", textWithRandomIslands(std::size_t{4} << 20),
                     std::nullopt});
    kinds.push_back({"random, 64 MiB", random(largeInput), std::nullopt});

    std::printf("%-34s %12s %12s %12s %8s %9s\n", "kind", "input", "ours", "reference", "ratio",
                "ours/ref");
    for (const Kind& kind : kinds) {
        const Bytes stream = encoded(kind.input);
        Bytes back(kind.input.size());
        if (!tandrel::LZFSE::decode(stream, back) || back != kind.input)
            throw std::runtime_error(std::string("our stream of ") + kind.name + " did not decode");
        const double size = double(stream.size());
        std::printf("%-34s %12zu %12zu ", kind.name, kind.input.size(), stream.size());
        if (kind.referenceSize) {
            std::printf("%12.0f %8.4f %9.4f\n", *kind.referenceSize,
                        size / double(kind.input.size()), size / *kind.referenceSize);
        } else {
            std::printf("%12s %8.4f %9s\n", "-", size / double(kind.input.size()), "-");
        }
    }
    std::printf("\n");
}

const Bytes& input(int kind) {
    static const Bytes inputs[] = {repeatedToSize(readFile(fixture("text-2MiB.bin")), largeInput),
                                   random(largeInput), Bytes(largeInput, 0), headers(systemInput),
                                   binaries(systemInput)};
    return inputs[kind];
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
    if (out != plain) state.SkipWithError("stream decoded to other bytes");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
    state.counters["ratio"] =
        static_cast<double>(stream.size()) / static_cast<double>(plain.size());
}

const Bytes& chunkInput(int kind) {
    static const Bytes inputs[] = {prose(largeInput),
                                   repeatedToSize(readFile(fixture("text-2MiB.bin")), largeInput),
                                   random(largeInput)};
    return inputs[kind];
}

// The input one chunk of 1 MiB at a time, each into its own room of the chunk's size.
void encodeChunks(benchmark::State& state) {
    constexpr std::size_t chunk = std::size_t{1} << 20;
    const Bytes& plain = chunkInput(static_cast<int>(state.range(0)));
    Bytes stream(chunk);
    std::size_t total = 0;
    for (auto _ : state) {
        total = 0;
        for (std::size_t at = 0; at < plain.size(); at += chunk) {
            const std::size_t size =
                tandrel::LZFSE::encode(std::span(plain).subspan(at, chunk), stream);
            total += size == 0 ? chunk : size;
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
    state.counters["ratio"] = static_cast<double>(total) / static_cast<double>(plain.size());
}

// The first 2000 files under /usr/include of 1024 to 4095 bytes, in sorted path order:
// the short inputs a backup compresses one file at a time.
std::vector<Bytes> shortFiles() {
    std::vector<std::string> paths;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it("/usr/include", error), end;
         !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error)) continue;
        const auto size = it->file_size(error);
        if (!error && size >= 1024 && size < 4096) paths.push_back(it->path().string());
    }
    std::sort(paths.begin(), paths.end());
    paths.resize(std::min<std::size_t>(paths.size(), 2000));
    std::vector<Bytes> files;
    for (const auto& path : paths)
        files.push_back(readFile(path));
    return files;
}

// Each short file into its own room of the file's size, as a blob is compressed.
void encodeShort(benchmark::State& state) {
    static const std::vector<Bytes> files = shortFiles();
    Bytes stream(4096);
    std::size_t bytes = 0;
    std::size_t total = 0;
    for (auto _ : state) {
        bytes = 0;
        total = 0;
        for (const Bytes& file : files) {
            const std::size_t size =
                tandrel::LZFSE::encode(file, std::span(stream).first(file.size()));
            bytes += file.size();
            total += size == 0 ? file.size() : size;
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["ratio"] = static_cast<double>(total) / static_cast<double>(bytes);
}

// 0: text, 1: random, 2: zeros (64 MiB each), 3: C headers, 4: binaries (16 MiB each).
BENCHMARK(encode)
    ->ArgName("text|random|zeros|headers|binaries")
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(decode)
    ->ArgName("text|random|zeros|headers|binaries")
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond);

// 0: prose, 1: text, 2: random (64 MiB each, in 1 MiB chunks).
BENCHMARK(encodeChunks)
    ->ArgName("prose|text|random")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(encodeShort)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    printSizeTable();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
