/*
 * Turns the kernel's mountinfo text into a list of mounts, each marked by whether its disk can be
 * taken away. The text is read whole, cut into lines and then into space-separated fields, and
 * only then are escapes undone, so an escaped space cannot split a path. The removable check is
 * passed in as a function, which keeps the parsing itself away from devices; the default one
 * follows the device into sysfs.
 */
#include "platform/system/MountTable.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tandrel::MountTable {

std::string unescaped(std::string_view field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Three octal digits must follow the backslash, else it is copied as it stands. "\040"
        // gives 0, 4 and 0, so 4 << 3 = 32, a space.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string_view::npos) {
                text += static_cast<char>(((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) |
                                          (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        text += field[i];
    }
    return text;
}

namespace {

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(' ', at);
        if (start == std::string_view::npos) break;
        const std::size_t end = std::min(line.find(' ', start), line.size());
        parts.push_back(line.substr(start, end - start));
        at = end;
    }
    return parts;
}

bool readsOne(const std::filesystem::path& file) {
    std::ifstream stream(file);
    char flag = '0';
    return stream >> flag && flag == '1';
}

}  // namespace

bool removableDevice(std::string_view source) {
    if (!source.starts_with("/dev/")) return false;
    namespace fs = std::filesystem;
    std::error_code error;
    // "/dev/mapper/x" and "/dev/disk/by-uuid/y" are links to the device itself.
    const fs::path device = fs::canonical(fs::path(std::string(source)), error);
    if (error) return false;
    const fs::path entry = fs::path("/sys/class/block") / device.filename();
    // The entry is a link into the device tree, so only its resolved path shows the buses above
    // the disk.
    const fs::path inSysfs = fs::canonical(entry, error);
    if (error) return false;
    if (inSysfs.string().find("/usb") != std::string::npos) return true;
    // A partition has no flag of its own; its disk, one folder up, does.
    return readsOne(inSysfs / "removable") || readsOne(inSysfs.parent_path() / "removable");
}

std::vector<Mount> parse(std::string_view mountinfo, const RemovableDevice& removable) {
    std::vector<Mount> mounts;
    std::size_t at = 0;
    while (at < mountinfo.size()) {
        const std::size_t end = std::min(mountinfo.find('\n', at), mountinfo.size());
        const auto parts = fields(mountinfo.substr(at, end - at));
        at = end + 1;
        // id parent major:minor root mount-point options [optional fields...] - type source ...
        std::size_t separator = 6;
        // The optional fields may be none or several, so the "-" is searched for from index 6. In
        // "29 1 8:2 / / rw shared:1 - ext4 /dev/sda2 rw" it is at 7, the type at 8 and the source
        // at 9.
        while (separator < parts.size() && parts[separator] != "-")
            ++separator;
        // Without a "-" the search ends at or past the last field, so such a line is skipped here
        // too.
        if (parts.size() < 5 || separator + 2 >= parts.size()) continue;
        Mount mount{unescaped(parts[4]), unescaped(parts[separator + 1]),
                    unescaped(parts[separator + 2]), false};
        if (!mount.mountPoint.starts_with("/")) continue;
        mount.removable = removable && removable(mount.source);
        mounts.push_back(std::move(mount));
    }
    return mounts;
}

std::vector<Mount> current(const RemovableDevice& removable) {
    std::ifstream stream("/proc/self/mountinfo");
    if (!stream) return {};
    std::ostringstream text;
    text << stream.rdbuf();
    return parse(text.str(), removable);
}

}  // namespace tandrel::MountTable
