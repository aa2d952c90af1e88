/*
 * Helpers that stop a test with an exception when a path is invalid or a write fails, but give an
 * empty result for a file or folder that cannot be opened.
 */
#include "storage/tests/StorageTestSupport.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tandrel::testing {

RepoPath repoPath(std::vector<std::string> components) {
    auto path = RepoPath::make(std::move(components));
    if (!path) throw std::invalid_argument("invalid test path");
    return *path;
}

std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
    // A failed open leaves the stream in a failed state that the insertion keeps, so this one
    // check covers both.
    if (!file) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // With an error code, a folder that cannot be opened yields no entries instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace tandrel::testing
