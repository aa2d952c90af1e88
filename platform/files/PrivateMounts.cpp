#include "platform/files/PrivateMounts.hpp"

#include "platform/files/FileDescriptor.hpp"
#include "platform/files/SystemCalls.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tandrel::PrivateMounts {
namespace {

namespace fs = std::filesystem;

bool writeProcessFile(const char* path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    file.close();
    return static_cast<bool>(file);
}

// The new user namespace maps the process's own user and group onto themselves, so
// what it makes belongs to the person outside as well.
bool enterUserNamespace() {
    const uid_t user = ::getuid();
    const gid_t group = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    return writeProcessFile("/proc/self/setgroups", "deny") &&
           writeProcessFile("/proc/self/uid_map",
                            std::to_string(user) + " " + std::to_string(user) + " 1\n") &&
           writeProcessFile("/proc/self/gid_map",
                            std::to_string(group) + " " + std::to_string(group) + " 1\n");
}

struct Entry {
    std::string name;
    fs::file_type type;
};

// Every entry, or nothing when the folder cannot be read whole.
std::optional<std::vector<Entry>> entriesOf(const fs::path& folder) {
    std::vector<Entry> entries;
    std::error_code error;
    fs::directory_iterator entry(folder, error);
    for (; !error && entry != fs::directory_iterator(); entry.increment(error))
        entries.push_back({entry->path().filename().string(), entry->symlink_status().type()});
    if (error) return std::nullopt;
    return entries;
}

bool bind(const fs::path& source, const fs::path& target) {
    return ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
}

// Makes `target` (inside the fresh mount) stand for `original`: a folder or file bound
// over it, a symbolic link made again. Other kinds are left out.
bool standIn(const Entry& entry, const fs::path& original, const fs::path& target) {
    std::error_code error;
    switch (entry.type) {
        case fs::file_type::directory:
            return fs::create_directory(target, error) && bind(original, target);
        case fs::file_type::regular:
            std::ofstream(target).close();
            return fs::exists(target, error) && bind(original, target);
        case fs::file_type::symlink: {
            const fs::path link = fs::read_symlink(original, error);
            if (error) return false;
            fs::create_symlink(link, target, error);
            return !error;
        }
        default:
            return true;
    }
}

}  // namespace

bool enter() {
    if (::unshare(CLONE_NEWNS) != 0 && !enterUserNamespace()) return false;
    // Mounts made from here on stay in this namespace.
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool showAsHome(const fs::path& folder, const fs::path& homes, const std::string& name) {
    // The folder as it was, still reachable through this descriptor once covered.
    const FileDescriptor before = SystemCalls::open(homes.c_str(), O_PATH | O_DIRECTORY);
    if (!before.isOpen()) return false;
    const auto entries = entriesOf(homes);
    if (!entries) return false;
    // A real entry of that name is someone's: it is never covered.
    for (const Entry& entry : *entries)
        if (entry.name == name) return false;
    if (::mount("tmpfs", homes.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
        return false;
    const fs::path original = "/proc/self/fd/" + std::to_string(before.get());
    bool shown = true;
    for (const Entry& entry : *entries)
        shown = shown && standIn(entry, original / entry.name, homes / entry.name);
    std::error_code error;
    shown = shown && fs::create_directory(homes / name, error) && bind(folder, homes / name);
    if (!shown) ::umount2(homes.c_str(), MNT_DETACH);
    return shown;
}

}  // namespace tandrel::PrivateMounts
