#include "platform/files/HomeFolder.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace tandrel::HomeFolder {
namespace {

// Calls the reentrant password lookup, growing its buffer while it asks for more.
template <class Lookup>
std::optional<std::string> homeFromPasswordDatabase(Lookup&& lookup) {
    std::vector<char> buffer(1024);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
        return std::string(found->pw_dir);
    }
}

}  // namespace

std::string current() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return home;
    const uid_t uid = getuid();
    const auto fromDatabase = homeFromPasswordDatabase(
        [uid](passwd* entry, char* buffer, std::size_t size, passwd** found) {
            return getpwuid_r(uid, entry, buffer, size, found);
        });
    return fromDatabase.value_or("/");
}

std::optional<std::string> ofUser(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string user(name);
    return homeFromPasswordDatabase(
        [&user](passwd* entry, char* buffer, std::size_t size, passwd** found) {
            return getpwnam_r(user.c_str(), entry, buffer, size, found);
        });
}

std::optional<std::string> sharedData() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && dataHome[0] == '/') return std::string(dataHome) + "/tandrel";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share/tandrel";
    return std::nullopt;
}

}  // namespace tandrel::HomeFolder
