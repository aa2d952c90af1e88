#pragma once
// The source folder a test backup process backs up in each of its runs: the same for
// every run of one device but for a file that grows and one of random bytes, so each
// run stores something new. The tests that start such processes rebuild the files of
// any run to compare a restore with.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

namespace tandrel::testing {

inline std::map<std::string, std::string> runFiles(int device, int run) {
    std::mt19937 random(static_cast<std::uint32_t>(device * 1000 + run));
    std::map<std::string, std::string> files;
    files["fixed.txt"] = "the same in every run of device " + std::to_string(device);
    std::string varying(20'000 + random() % 20'000, '\0');
    for (char& c : varying)
        c = static_cast<char>(random());
    files["inner/run.bin"] = varying;
    files["count.txt"] = std::to_string(run);
    return files;
}

// Replaces the folder's contents with the files of that run.
inline void writeRunFiles(const std::string& folder, int device, int run) {
    std::filesystem::remove_all(folder);
    for (const auto& [name, content] : runFiles(device, run)) {
        const std::filesystem::path path = std::filesystem::path(folder) / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
}

}  // namespace tandrel::testing
