/*
 * Asks the password database through the reentrant getpwuid_r, whose strings lie in a buffer owned
 * here, and falls back to the decimal uid.
 */
#include "platform/files/AccountName.hpp"

#include <pwd.h>

#include <cerrno>
#include <vector>

namespace tandrel {

std::string accountName(uid_t uid) {
    std::vector<char> buffer(1024);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        // Doubles from 1024 bytes up to 1 MiB; ERANGE at that size ends in the number.
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr || found->pw_name == nullptr) break;
        return found->pw_name;
    }
    return std::to_string(uid);
}

}  // namespace tandrel
