// Feeds every file of the given corpus folders (or single files) to the named fuzz
// target, once each, in name order: the test build's regression run of the corpora
// without libFuzzer or a second compiler. A finding shows as a sanitizer report or an
// uncaught exception, as it would under the fuzzer.
//
//   TandrelFuzzReplays <Name> <corpus folder or file>...

#include "fuzz/replay/ReplayTargets.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <vector>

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
    using tandrel::fuzz::replayTargets;
    const std::string_view name = argc > 1 ? argv[1] : "";
    const auto target =
        std::find_if(replayTargets.begin(), replayTargets.end(),
                     [&](const tandrel::fuzz::ReplayTarget& each) { return each.name == name; });
    if (target == replayTargets.end()) {
        std::cerr << "There is no fuzz target named \"" << name << "\"; the targets are:";
        for (const auto& each : replayTargets)
            std::cerr << " " << each.name;
        std::cerr << ".\n";
        return 2;
    }
    std::size_t replayed = 0;
    for (int i = 2; i < argc; ++i) {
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
            target->testOneInput(owned.get(), bytes.size());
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
