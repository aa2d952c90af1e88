#pragma once
// Names of user and group IDs, remembered for one run: the C library rereads the
// account files on every lookup, which would cost more than the rest of a scan.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace tandrel {

// One owner at a time; not safe to share between threads.
class AccountNames {
public:
    // Nothing for an ID without an account (remembered too).
    const std::optional<std::string>& userName(std::uint32_t uid);
    const std::optional<std::string>& groupName(std::uint32_t gid);

private:
    std::unordered_map<std::uint32_t, std::optional<std::string>> users_;
    std::unordered_map<std::uint32_t, std::optional<std::string>> groups_;
};

}  // namespace tandrel
