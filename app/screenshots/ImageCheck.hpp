#pragma once
// The end of the screenshot run: how many pictures the output folder holds, and which
// of them hold the same bytes (a picture equal to another shows nothing of its own).

#include <filesystem>
#include <string>
#include <vector>

namespace tandrel::screenshots {

struct ImageCheck {
    // The names directly inside the folder that end in ".png" (case-sensitive, any kind
    // of entry), in plain byte order; empty when the folder cannot be listed.
    std::vector<std::string> names;
    // "first.png and later.png" for each picture whose bytes an earlier one holds,
    // ordered by the later name; each names the earliest picture with those bytes.
    // A file that cannot be read takes no part.
    std::vector<std::string> identicalPairs;

    static ImageCheck of(const std::filesystem::path& folder);

    // "qvshot: wrote N screenshots to <folder>".
    std::string summaryLine(const std::string& folder) const;
    // "qvshot: identical images, so one of each pair shows nothing: ..."; only with pairs.
    std::string identicalLine() const;
};

}  // namespace tandrel::screenshots
