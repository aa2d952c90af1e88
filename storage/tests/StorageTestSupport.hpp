#pragma once
// Small helpers shared by the storage tests.

#include "storage/RepoPath.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tandrel::testing {

// A path from components known to be valid.
RepoPath repoPath(std::vector<std::string> components);
std::vector<std::uint8_t> bytesOf(const std::string& text);
// Writes a file by its native path, creating nothing else.
void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
// The names in a native folder, sorted; empty when it is missing.
std::vector<std::string> namesIn(const std::string& folder);

}  // namespace tandrel::testing
