#pragma once
// The sample folders and files of the screenshot run. Each failure throws a sentence
// that names the path.

#include <filesystem>
#include <string>
#include <string_view>

namespace tandrel::screenshots::SampleFiles {

// Makes the folder and its missing parents; one that exists is used as it is.
void makeFolder(const std::filesystem::path& folder);
// Writes the bytes, replacing a file of that name.
void write(const std::filesystem::path& file, std::string_view bytes);
void remove(const std::filesystem::path& file);

// The letter of the second sample backup: ten lines, 280 bytes.
std::string letter();

}  // namespace tandrel::screenshots::SampleFiles
