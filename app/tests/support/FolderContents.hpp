#pragma once
// What a folder holds, file by file, to compare a restored folder or a location's
// files with what they were.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace tandrel::testing {

// Every file below `folder`, by its path inside it, to its bytes.
using Contents = std::map<std::string, std::string>;

inline Contents contentsOf(const std::filesystem::path& folder) {
    Contents contents;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        contents[std::filesystem::relative(entry.path(), folder).string()] =
            std::string(std::istreambuf_iterator<char>(file), {});
    }
    return contents;
}

}  // namespace tandrel::testing
