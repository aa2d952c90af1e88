#pragma once
// Reading back what a restore wrote, and holding it against the original.

#include "engine/fs/MetadataCapture.hpp"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace tandrel::testing {

// The folder's names, sorted, without "." and "..".
inline std::vector<std::string> names(const std::string& folder) {
    std::vector<std::string> result;
    DIR* stream = ::opendir(folder.c_str());
    if (stream == nullptr) return result;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string name(entry->d_name);
        if (name != "." && name != "..") result.push_back(name);
    }
    ::closedir(stream);
    std::sort(result.begin(), result.end());
    return result;
}

inline std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Each item below `restored` reads and looks like the same item below `original`:
// type, mode, owner, size, modification time, extended attributes, link target, link
// count, holes and, for files, every byte.
inline void expectSameItems(const std::string& original, const std::string& restored,
                            std::initializer_list<const char*> relativePaths) {
    for (const char* p : relativePaths) {
        const auto before = MetadataCapture::capture(original + p);
        const auto after = MetadataCapture::capture(restored + p);
        EXPECT_EQ(after.fileType, before.fileType) << p;
        EXPECT_EQ(after.mode, before.mode) << p;
        EXPECT_EQ(after.uid, before.uid) << p;
        EXPECT_EQ(after.gid, before.gid) << p;
        EXPECT_EQ(after.size, before.size) << p;
        EXPECT_EQ(after.modificationTime, before.modificationTime) << p;
        EXPECT_EQ(after.extendedAttributes, before.extendedAttributes) << p;
        EXPECT_EQ(after.symlinkTarget, before.symlinkTarget) << p;
        EXPECT_EQ(after.linkCount, before.linkCount) << p;
        EXPECT_EQ(after.sparseRanges, before.sparseRanges) << p;
        if (before.fileType == FileMetadata::FileType::regular) {
            EXPECT_EQ(contents(restored + p), contents(original + p)) << p;
        }
    }
}

}  // namespace tandrel::testing
