/*
 * Describes the running system by reading /etc/os-release whole, picking out the distribution's
 * name and appending the kernel's version. Parsing is separate from reading, so prettyName works
 * on any text.
 */
#include "diagnostics/SystemVersion.hpp"

#include "platform/system/ProcessInfo.hpp"

#include <fstream>
#include <iterator>

namespace tandrel {

std::string SystemVersion::prettyName(std::string_view osRelease) {
    constexpr std::string_view key = "PRETTY_NAME=";
    std::size_t start = 0;
    while (start < osRelease.size()) {
        std::size_t end = osRelease.find('\n', start);
        if (end == std::string_view::npos) end = osRelease.size();
        std::string_view line = osRelease.substr(start, end - start);
        if (line.starts_with(key)) {
            line.remove_prefix(key.size());
            // Quotes go only as a matching pair; the size check keeps a lone quote from counting
            // as both ends.
            if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') &&
                line.back() == line.front())
                line = line.substr(1, line.size() - 2);
            return std::string(line);
        }
        start = end + 1;
    }
    return {};
}

std::string SystemVersion::text() {
    std::ifstream file("/etc/os-release");
    // A file that cannot be opened reads as empty text, which leaves only the kernel part.
    const std::string release((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
    const std::string name = prettyName(release);
    const std::string kernel = "Linux " + ProcessInfo::operatingSystemVersion().text();
    return name.empty() ? kernel : name + ", " + kernel;
}

}  // namespace tandrel
