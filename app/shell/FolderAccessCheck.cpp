/*
 * Turns a folder into a bookmark kept as Base64 text in the settings, and in a later run decodes
 * that text and tests the folder with real file writes. The two phases share only the value under
 * bookmarkKey. Each gathers its lines in a vector and prints them together, so an exception
 * partway keeps the lines already gathered and adds a result line after them.
 */
#include "app/shell/FolderAccessCheck.hpp"

#include "core/util/Base64.hpp"
#include "storage/FolderAccess.hpp"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace tandrel::shell {
namespace {

void print(const std::vector<std::string>& lines, std::ostream& out) {
    for (const std::string& line : lines)
        out << line << '\n';
    out << std::flush;
}

bool writeFile(const std::string& path, std::string_view bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return false;
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so an error that shows only then, such as a full disk, still
    // makes the result false.
    file.close();
    return static_cast<bool>(file);
}

std::string describe(const std::exception& error) {
    if (const auto* access = dynamic_cast<const FolderAccess::Error*>(&error))
        return access->description();
    return error.what();
}

}  // namespace

void FolderAccessCheck::remember(const std::string& folder, UserDefaults& defaults,
                                 std::ostream& out) {
    std::vector<std::string> lines{"phase: remember", "folder: " + folder};
    try {
        const std::vector<std::uint8_t> bookmark = FolderAccess::remember(folder);
        // Reached only when the bookmark was made, so a failed attempt leaves an earlier stored
        // one in place.
        defaults.set(bookmarkKey, Base64::encode(bookmark));
        lines.push_back("bookmark: " + std::to_string(bookmark.size()) + " bytes stored");
        lines.push_back("result: remembered");
    } catch (const std::exception& error) {
        lines.push_back("result: could not remember: " + describe(error));
    }
    print(lines, out);
}

void FolderAccessCheck::resolveAndUse(const UserDefaults& defaults, std::ostream& out) {
    std::vector<std::string> lines{"phase: resolve"};
    std::optional<std::vector<std::uint8_t>> bookmark;
    // A missing key and a value that is not a string both leave the bookmark empty.
    if (const auto stored = defaults.value(bookmarkKey); stored && stored->is_string())
        bookmark = Base64::decode(stored->get<std::string>());
    if (!bookmark) {
        lines.push_back("result: nothing was remembered");
        print(lines, out);
        return;
    }
    try {
        const FolderAccess::Resolved resolved = FolderAccess::resolve(*bookmark);
        // Linux has no sandbox, so a write without the bookmark's access is allowed.
        const std::string unscoped = resolved.url + "/tandrel-unscoped-probe.txt";
        // This probe has to run before the ScopedFolder below exists, or it would no longer show
        // what a write can do without the bookmark's access.
        if (writeFile(unscoped, "should not be allowed\n")) {
            std::error_code ignored;
            std::filesystem::remove(unscoped, ignored);
            lines.push_back(
                "unscoped write: allowed, so the sandbox is not restricting this folder");
        } else {
            lines.push_back("unscoped write: refused, as it should be");
        }
        // Lives to the end of the try block, so the probe is written, read and removed while it
        // exists.
        const ScopedFolder folder(*bookmark);
        lines.push_back("folder: " + folder.url());
        lines.push_back(std::string("stale: ") + (folder.isStale() ? "true" : "false"));
        const std::string probe = folder.url() + "/tandrel-access-probe.txt";
        if (!writeFile(probe, "reached again after a relaunch\n"))
            throw std::runtime_error("The probe file could not be written in " + folder.url() +
                                     ".");
        std::ifstream reading(probe, std::ios::binary);
        const std::string readBack{std::istreambuf_iterator<char>(reading), {}};
        reading.close();
        std::error_code ignored;
        // The error_code overload does not throw, so a failed removal cannot turn a reachable
        // folder into a failure.
        std::filesystem::remove(probe, ignored);
        // A full round trip gives 31 bytes: 30 characters and the newline.
        lines.push_back("wrote and read back: " + std::to_string(readBack.size()) + " bytes");
        lines.push_back("result: reachable");
    } catch (const std::exception& error) {
        lines.push_back("result: not reachable: " + describe(error));
    }
    print(lines, out);
}

}  // namespace tandrel::shell
