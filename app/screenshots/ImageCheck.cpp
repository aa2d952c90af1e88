/*
 * Gathers the picture names of a folder in sorted order, then reads each file whole and pairs it
 * with the first one that held the same bytes. The two line builders only format what of()
 * gathered and read no disk. Filesystem errors shorten the result instead of throwing.
 */
#include "app/screenshots/ImageCheck.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <system_error>

namespace tandrel::screenshots {
namespace {

// An empty file gives an empty string, not nullopt, so two empty pictures count as identical.
std::optional<std::string> wholeFile(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

}  // namespace

ImageCheck ImageCheck::of(const std::filesystem::path& folder) {
    ImageCheck check;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.ends_with(".png")) check.names.push_back(name);
    }
    // A listing that fails halfway has already added names, so the partial list is dropped.
    if (error) check.names.clear();
    // Directory order is unspecified; sorting first fixes which picture of a pair counts as the
    // earlier.
    std::sort(check.names.begin(), check.names.end());

    // The whole bytes are the key: only equal contents pair up, never equal hashes alone.
    std::map<std::string, std::string> firstWithBytes;
    for (const std::string& name : check.names) {
        auto bytes = wholeFile(folder / name);
        if (!bytes) continue;
        // When the bytes are known, the map keeps its first name: equal a, b and c give "a and b"
        // and "a and c".
        const auto [it, added] = firstWithBytes.try_emplace(std::move(*bytes), name);
        if (!added) check.identicalPairs.push_back(it->second + " and " + name);
    }
    return check;
}

std::string ImageCheck::summaryLine(const std::string& folder) const {
    return "qvshot: wrote " + std::to_string(names.size()) + " screenshots to " + folder;
}

std::string ImageCheck::identicalLine() const {
    std::string line = "qvshot: identical images, so one of each pair shows nothing: ";
    for (std::size_t i = 0; i < identicalPairs.size(); ++i)
        line += (i ? ", " : "") + identicalPairs[i];
    return line;
}

}  // namespace tandrel::screenshots
