/*
 * Puts the helper's log lines together and sends them to standard error; write escapes nothing, so
 * caller text has to go through quoted first.
 */
#include "helper/HelperLog.hpp"

#include "platform/files/SystemCalls.hpp"

#include <cstdint>
#include <cstdio>
#include <span>

namespace tandrel::HelperLog {

void write(std::string_view line) {
    std::string whole(line);
    whole += '\n';
    SystemCalls::writeAll(
        STDERR_FILENO,
        std::span(reinterpret_cast<const std::uint8_t*>(whole.data()), whole.size()));
}

std::string who(const PeerCredentials& caller) {
    return "user " + std::to_string(caller.uid) + " (process " + std::to_string(caller.pid) + ")";
}

std::string quoted(std::string_view text) {
    constexpr std::size_t longest = 200;
    std::string result = "\"";
    for (const char c : text.substr(0, longest)) {
        // A plain char may be signed: byte 0xC3 would then widen to a negative number and print as
        // FFFFFFC3, too long for the four characters and terminator that escape holds.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            result += '\\';
            result += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            result += escape;
        } else {
            result += c;
        }
    }
    // The mark of a cut stands outside the closing quote, so it can't pass for quoted text.
    result += text.size() > longest ? "\"…" : "\"";
    return result;
}

}  // namespace tandrel::HelperLog
