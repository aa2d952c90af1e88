// Feeds every file of the given corpus folders (or single files) to the fuzz target
// linked with it, once each, in name order: the test build's regression run of the
// corpora without libFuzzer or a second compiler. A finding shows as a sanitizer
// report or an uncaught exception, as it would under the fuzzer.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputsOf(const fs::path& path) {
    if (!fs::is_directory(path)) return {path};
    std::vector<fs::path> inputs;
    for (const auto& entry : fs::directory_iterator(path)) {
        if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        for (const fs::path& input : inputsOf(argv[i])) {
            std::ifstream file(input, std::ios::binary);
            if (!file) {
                std::cerr << "Could not read the corpus file " << input << ".\n";
                return 1;
            }
            const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                                  std::istreambuf_iterator<char>()};
            // An owned copy of exactly the input's size, as the fuzzer gives, so a read
            // past its end is caught.
            auto owned = std::make_unique<std::uint8_t[]>(bytes.size());
            std::copy(bytes.begin(), bytes.end(), owned.get());
            LLVMFuzzerTestOneInput(owned.get(), bytes.size());
            ++replayed;
        }
    }
    if (replayed == 0) {
        std::cerr << "The corpus holds no input to replay.\n";
        return 1;
    }
    std::cout << "Replayed " << replayed << " inputs.\n";
    return 0;
}
