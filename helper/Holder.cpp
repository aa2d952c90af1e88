/*
 * Identifies a process by its id, its start time and the current boot, all read from /proc, and
 * later tells whether that same process still runs. Holder::of takes the identity, and isGone
 * takes it afresh for the same id and compares the two, so an id given to a newer process does not
 * pass for the old one.
 */
#include "helper/Holder.hpp"

#include "platform/files/SystemCalls.hpp"

#include <fcntl.h>

#include <charconv>
#include <vector>

namespace tandrel {
namespace {

std::optional<std::string> readSmallFile(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (SystemCalls::readFile(path.c_str(), bytes, 4096) != 0) return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

// Empty when the id cannot be read; two empty ids compare equal, leaving the pid and start time to
// decide.
std::string thisBoot() {
    std::string boot = readSmallFile("/proc/sys/kernel/random/boot_id").value_or("");
    while (!boot.empty() && (boot.back() == '\n' || boot.back() == ' '))
        boot.pop_back();
    return boot;
}

}  // namespace

std::optional<HolderDetail::Stat> HolderDetail::parseStat(const std::string& text) {
    // "pid (name) state ppid ...": the name may hold anything, spaces and parentheses
    // too, so the fields are counted from the last ")".
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::vector<std::string_view> fields;
    std::string_view rest = std::string_view(text).substr(close + 1);
    while (!rest.empty()) {
        const auto start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos) break;
        rest = rest.substr(start);
        // Without a further separator `end` is npos: substr then takes all that remains, and the
        // loop ends.
        const auto end = rest.find_first_of(" \n");
        fields.push_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    // State is the first field after the name, the start time the 20th.
    if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
    std::uint64_t started = 0;
    const auto [end, error] =
        std::from_chars(fields[19].data(), fields[19].data() + fields[19].size(), started);
    // The whole field must be digits: "512x" stops at the x and is refused, not read as 512.
    if (error != std::errc() || end != fields[19].data() + fields[19].size()) return std::nullopt;
    const char state = fields[0][0];
    return Stat{started, state == 'Z' || state == 'X' || state == 'x'};
}

std::optional<Holder> Holder::of(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const auto text = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
    const auto stat = text ? HolderDetail::parseStat(*text) : std::nullopt;
    if (!stat || stat->ended) return std::nullopt;
    return Holder{pid, stat->started, thisBoot()};
}

bool Holder::isGone() const {
    const auto now = of(pid);
    // A stat that cannot be read or parsed also counts as gone, as does a zombie.
    return !now || now->started != started || now->boot != boot;
}

}  // namespace tandrel
